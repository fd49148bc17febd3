// kroepsnormalize as a program: usage text and errors, the cost and delta checks,
// hand-checked results for the options, and for every option on inputs of several
// classes the exact bytes that the library calls write for the same loaded machine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/semiring.h"
#include "det/epsnormalize.h"
#include "lazy/project.h"
#include "lazy/reverse.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

const std::string usage =
    "KRO Version 4.0\n\nUsage: kroepsnormalize [-opts] [kro] \n    \nOptions:\n"
    " -c x           prune to threshold of cost x\n"
    " -n x           prune to threshold of x # of states\n"
    " -d delta       use (float) delta for approximation\n"
    " -1, -i         normalize input epsilons (default)\n"
    " -2, -o         normalize output epsilons\n"
    " -r             normalize in reverse direction\n"
    " -D             don't connect output\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

struct EpsNormalizeToolsTest : testing::Test {
  TestHandle h;
  std::string trans;     // tropical: input epsilons with and without output, a dead end
  std::string as_const;  // the same as const
  std::string cycle;     // an input-epsilon cycle that emits output
  std::string growing;   // output epsilons on a cycle that writes two labels per input
  std::string empty;     // no states
  void SetUp() override {
    KROPtr t(MakeBasic(h, 1, SMRTropical, 6, 0,
                       {{0, 0, 5, 0.5f, 1},
                        {0, 1, 1, 1, 2},
                        {1, 2, 2, 0.5f, 2},
                        {1, 0, 0, 1, 3},
                        {3, 3, 3, 2, 2},
                        {0, 4, 4, 1, 5}},
                       {{2, 0}}));
    trans = MachineBytes(t.get());
    KROPtr k(KROConvert(MachineFromBytes(trans, h), KROConstClass, SMRTropical));
    as_const = MachineBytes(k.get());
    KROPtr c(MakeBasic(h, 1, SMRReal, 3, 0, {{0, 1, 1, 1, 1}, {1, 0, 2, 1, 2}, {2, 0, 0, 1, 1}},
                       {{2, 1}}));
    cycle = MachineBytes(c.get());
    KROPtr g(MakeBasic(h, 1, SMRTropical, 4, 0,
                       {{0, 2, 0, 0.5f, 2}, {0, 0, 5, 1, 1}, {1, 0, 0, 0.25f, 2},
                        {2, 3, 4, 0, 3}, {3, 1, 0, 1, 1}},
                       {{3, 0.75f}, {2, 2}}));
    growing = MachineBytes(g.get());
    KROPtr e(MakeBasic(h, 1, SMRTropical, 0, -1, {}, {}));
    empty = MachineBytes(e.get());
  }
  CliFiles files() const {
    return {{"t", trans}, {"c", as_const}, {"y", cycle}, {"g", growing}, {"e", empty}};
  }
  std::string written(const std::vector<std::string>& argv, const std::string& input = "") {
    ChildResult r = RunCli(argv, input, files());
    if (r.status != 0 || !r.err.empty())
      return "status " + std::to_string(r.status) + ": " + r.err;
    KROPtr m(MachineFromBytes(r.out, h));
    return std::string(m->cls->name) + " " + Describe(m.get());
  }
};

TEST_F(EpsNormalizeToolsTest, UsageErrorsAndBadValues) {
  auto row = [&](std::string name, std::vector<std::string> args, std::string err) {
    args.insert(args.begin(), "kroepsnormalize");
    return CliCase{.name = name, .argv = args, .status = 1, .err = err, .files = files(),
                   .absent = {"out"}};
  };
  RunCliCases({
      row("-?", {"-?"}, usage),
      row("-? among valid options", {"-c", "1", "-o", "-F", "out", "-?", "t"}, usage),
      row("unknown letter", {"-z", "-F", "out", "t"},
          "kroepsnormalize: invalid option -- 'z'\n" + usage),
      row("-c without a cost", {"-F", "out", "t", "-c"},
          "kroepsnormalize: option requires an argument -- 'c'\n" + usage),
      row("-n without a number", {"-F", "out", "t", "-n"},
          "kroepsnormalize: option requires an argument -- 'n'\n" + usage),
      row("two machines", {"-F", "out", "t", "t"}, usage),
      row("missing file", {"-F", "out", "missing"},
          "kroepsnormalize: ERROR: open failed, file=\"missing\" -- KROLoad.\n"),
      row("bad cost", {"-c", "abc", "-F", "out", "t"},
          "kroepsnormalize: bad cost argument for tropical semiring: '-c abc'\n"),
      row("bad cost of the real semiring", {"-c", "1y", "-F", "out", "y"},
          "kroepsnormalize: bad cost argument for real semiring: '-c 1y'\n"),
      row("bad delta", {"-d", "0.5x", "-F", "out", "t"},
          "kroepsnormalize: bad float: '-d 0.5x'\n"),
      row("the cost is reported before the delta", {"-d", "x", "-c", "y", "-F", "out", "t"},
          "kroepsnormalize: bad cost argument for tropical semiring: '-c y'\n"),
      row("bad values with -r -o", {"-r", "-o", "-c", "y", "-F", "out", "t"},
          "kroepsnormalize: bad cost argument for tropical semiring: '-c y'\n"),
      row("an epsilon cycle emitting output", {"-F", "out", "y"},
          "kroepsnormalize: ERROR: epsilon cycle emitting output labels, state 2 -- "
          "KROEpsNormalize.\n"),
      row("a cycle writing more than it reads", {"-o", "-F", "out", "g"},
          "kroepsnormalize: ERROR: output owed without bound, state 3 -- KROEpsNormalize.\n"),
  });
  // The lazy result is expanded while it is written: the error ends the program with
  // the file begun.
  RunCliCases({{.name = "the cycle, lazily", .argv = {"kroepsnormalize", "-D", "-F", "out", "y"},
                .status = 1,
                .err = "kroepsnormalize: ERROR: epsilon cycle emitting output labels, state 2 -- "
                       "KROEpsNormalize.\n",
                .files = files()}},
              nullptr);
}

TEST_F(EpsNormalizeToolsTest, Results) {
  // From 0: 1:1 to 2; through the epsilon 0:5, 2:2 of 1 emits 5 and owes 2, 3:3 of 3
  // (one epsilon further) emits 5 and owes 3; the debts are paid after the end of the
  // input. The dead end 4:4 to 5 goes with the trimming.
  const std::string normalized =
      "basic type 1 start 0\n"
      "0 final=Infinity pot=0\n"
      "  1:1/1 -> 1\n"
      "  2:5/1 -> 2\n"
      "  3:5/3.5 -> 3\n"
      "1 final=0 pot=0\n"
      "2 final=Infinity pot=0\n"
      "  0:2/0 -> 4\n"
      "3 final=Infinity pot=0\n"
      "  0:3/0 -> 4\n"
      "4 final=0 pot=0\n";
  // Output epsilons: the arc 0:0 of 1 is the only one; 3:3 of 3 moves onto 1.
  const std::string output =
      "basic type 1 start 0\n"
      "0 final=Infinity pot=0\n"
      "  0:5/0.5 -> 1\n"
      "  1:1/1 -> 2\n"
      "1 final=Infinity pot=0\n"
      "  2:2/0.5 -> 2\n"
      "  3:3/3 -> 2\n"
      "2 final=0 pot=0\n";
  struct Row {
    std::vector<std::string> argv;
    std::string want;
    std::string input = "";
  };
  const std::vector<Row> rows = {
      {{"kroepsnormalize", "t"}, normalized},
      {{"kroepsnormalize", "-i", "t"}, normalized},
      {{"kroepsnormalize", "c"}, normalized},
      {{"kroepsnormalize", "-d", "", "t"}, normalized},
      {{"kroepsnormalize"}, normalized, trans},
      {{"kroepsnormalize", "-"}, normalized, as_const},
      // Without trimming the dead end stays.
      {{"kroepsnormalize", "-D", "t"},
       "basic type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:1/1 -> 1\n"
       "  4:4/1 -> 2\n"
       "  2:5/1 -> 3\n"
       "  3:5/3.5 -> 4\n"
       "1 final=0 pot=0\n"
       "2 final=Infinity pot=0\n"
       "3 final=Infinity pot=0\n"
       "  0:2/0 -> 5\n"
       "4 final=Infinity pot=0\n"
       "  0:3/0 -> 5\n"
       "5 final=0 pot=0\n"},
      // Output epsilons; -1 and -i change nothing, also after -2 or -o.
      {{"kroepsnormalize", "-o", "t"}, output},
      {{"kroepsnormalize", "-o", "-1", "t"}, output},
      {{"kroepsnormalize", "-2", "-i", "t"}, output},
      {{"kroepsnormalize", "-i", "-2", "t"}, output},
      // Best path 1 (1:1), ceiling 2: the path 3:5 (3.5) goes.
      {{"kroepsnormalize", "-c", "1", "t"},
       "basic type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:1/1 -> 1\n"
       "  2:5/1 -> 2\n"
       "1 final=0 pot=0\n"
       "2 final=Infinity pot=0\n"
       "  0:2/0 -> 3\n"
       "3 final=0 pot=0\n"},
      {{"kroepsnormalize", "-n", "2", "t"}, "basic type 1 start 0\n0 final=Infinity pot=0\n"},
      {{"kroepsnormalize", "-r", "t"}, normalized},
      {{"kroepsnormalize", "e"}, "basic type 1 start -1\n"},
  };
  for (const Row& r : rows) {
    std::string name;
    for (auto& a : r.argv) name += a + " ";
    SCOPED_TRACE(name);
    EXPECT_EQ(written(r.argv, r.input), r.want);
  }
}

// Every option on every input writes exactly what the library calls write for the same
// loaded machine; the result goes to -F when given.
TEST_F(EpsNormalizeToolsTest, SameAsLibrary) {
  using Op = std::function<KRO*(KRO*)>;
  auto en = [](const char* cost, int nstates, int mode, bool reverse, bool output) -> Op {
    return [=](KRO* m) {
      KROEpsNormalizeOptions o;
      KRODefaultEpsNormalizeOptions(&o, m->smr);
      o.mode = mode;
      o.nstates = nstates;
      if (cost) o.threshold = SMRAToCost(m->smr, cost, nullptr);
      if (reverse) m = KROReverse(m, 1);
      if (output) m = KROInvert(m, 1);
      KRO* r = KROOptEpsNormalize(m, &o);
      if (mode == 2) KRORelease(m);
      if (reverse) r = KROEpsNormalize(KROReverse(r, 1), 1);
      return output ? KROInvert(r, 1) : r;
    };
  };
  const std::vector<LibraryCase> ops = {
      {{"kroepsnormalize"}, en(nullptr, 0x7fffffff, 1, false, false)},
      {{"kroepsnormalize", "-d", "0.5"}, en(nullptr, 0x7fffffff, 1, false, false)},
      {{"kroepsnormalize", "-c", "1"}, en("1", 0x7fffffff, 1, false, false)},
      {{"kroepsnormalize", "-n", "3"}, en(nullptr, 3, 1, false, false)},
      {{"kroepsnormalize", "-D"}, en(nullptr, 0x7fffffff, 2, false, false)},
      {{"kroepsnormalize", "-D", "-c", "2"}, en("2", 0x7fffffff, 2, false, false)},
      {{"kroepsnormalize", "-r"}, en(nullptr, 0x7fffffff, 1, true, false)},
      {{"kroepsnormalize", "-2"}, en(nullptr, 0x7fffffff, 1, false, true)},
      {{"kroepsnormalize", "-r", "-o", "-D", "-c", "1"}, en("1", 0x7fffffff, 2, true, true)},
  };
  const CliFiles inputs = {{"t", trans}, {"c", as_const}};
  ExpectSameAsLibrary(ops, inputs, h);
  KROPtr want(en(nullptr, 0x7fffffff, 1, false, false)(MachineFromBytes(trans, h)));
  RunCliCases({
      {.name = "-F", .argv = {"kroepsnormalize", "-F", "out", "t"}, .files = inputs,
       .created = {{"out", MachineBytes(want.get())}}},
  });
}

}  // namespace
