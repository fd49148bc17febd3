// krormepsilon as a program: usage text and errors, the cost and delta checks,
// hand-checked results for every option, and for every option on inputs of several
// classes the exact bytes that the library calls write for the same loaded machine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/semiring.h"
#include "det/rmepsilon.h"
#include "lazy/reverse.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

const std::string usage =
    "KRO Version 4.0\n\nUsage: krormepsilon [-opts] [kro] \n    \nOptions:\n"
    " -c x           prune to threshold of cost x\n"
    " -n x           prune to threshold of x # of states\n"
    " -d delta       use (float) delta for approximation\n"
    " -1             rmepsilon/connect/prune in one pass\n"
    " -r             remove in reverse direction\n"
    " -D             don't connect output\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

struct RmEpsilonToolsTest : testing::Test {
  TestHandle h;
  std::string acceptor;  // tropical, an epsilon cycle 1 <-> 3, state 2 reached only by arcs
  std::string as_const;  // the same as const
  std::string trans;     // log transducer with an input epsilon carrying an output
  std::string empty;     // no states
  void SetUp() override {
    KROPtr a(MakeBasic(h, 0, SMRTropical, 5, 0,
                       {{0, 0, 0, 0.5f, 1},
                        {0, 1, 1, 1, 2},
                        {1, 2, 2, 0.25f, 2},
                        {1, 0, 0, 0.125f, 3},
                        {3, 0, 0, 1, 1},
                        {3, 3, 3, 2, 4}},
                       {{2, 0.5f}, {4, 0}, {3, 1}}));
    acceptor = MachineBytes(a.get());
    KROPtr k(KROConvert(MachineFromBytes(acceptor, h), KROConstClass, SMRTropical));
    as_const = MachineBytes(k.get());
    KROPtr t(MakeBasic(h, 1, SMRLog, 3, 0,
                       {{0, 0, 4, 1, 1}, {0, 0, 0, 0.5f, 1}, {1, 2, 0, 0.25f, 2}, {1, 0, 0, 2, 2},
                        {0, 0, 0, 1.5f, 2}},
                       {{2, 0}}));
    trans = MachineBytes(t.get());
    KROPtr e(MakeBasic(h, 0, SMRTropical, 0, -1, {}, {}));
    empty = MachineBytes(e.get());
  }
  CliFiles files() const {
    return {{"a", acceptor}, {"c", as_const}, {"t", trans}, {"e", empty}};
  }
  std::string written(const std::vector<std::string>& argv, const std::string& input = "") {
    ChildResult r = RunCli(argv, input, files());
    if (r.status != 0 || !r.err.empty())
      return "status " + std::to_string(r.status) + ": " + r.err;
    KROPtr m(MachineFromBytes(r.out, h));
    return std::string(m->cls->name) + " " + Describe(m.get());
  }
};

TEST_F(RmEpsilonToolsTest, UsageErrorsAndBadValues) {
  auto row = [&](std::string name, std::vector<std::string> args, std::string err) {
    args.insert(args.begin(), "krormepsilon");
    return CliCase{.name = name, .argv = args, .status = 1, .err = err, .files = files(),
                   .absent = {"out"}};
  };
  RunCliCases({
      row("-?", {"-?"}, usage),
      row("-? among valid options", {"-c", "1", "-F", "out", "-?", "a"}, usage),
      row("unknown letter", {"-z", "-F", "out", "a"},
          "krormepsilon: invalid option -- 'z'\n" + usage),
      row("-q is no option here", {"-q", "fifo", "-F", "out", "a"},
          "krormepsilon: invalid option -- 'q'\n" + usage),
      row("-c without a cost", {"-F", "out", "a", "-c"},
          "krormepsilon: option requires an argument -- 'c'\n" + usage),
      row("-n without a number", {"-F", "out", "a", "-n"},
          "krormepsilon: option requires an argument -- 'n'\n" + usage),
      row("two machines", {"-F", "out", "a", "a"}, usage),
      row("missing file", {"-F", "out", "missing"},
          "krormepsilon: ERROR: open failed, file=\"missing\" -- KROLoad.\n"),
      row("bad cost", {"-c", "abc", "-F", "out", "a"},
          "krormepsilon: bad cost argument for tropical semiring: '-c abc'\n"),
      row("bad cost of the log semiring", {"-c", "1y", "-F", "out", "t"},
          "krormepsilon: bad cost argument for log semiring: '-c 1y'\n"),
      row("bad delta", {"-d", "0.5x", "-F", "out", "a"}, "krormepsilon: bad float: '-d 0.5x'\n"),
      row("negative delta", {"-d", "-1", "-F", "out", "a"}, "krormepsilon: bad float: '-d -1'\n"),
      row("not-a-number delta", {"-d", "nan", "-F", "out", "a"},
          "krormepsilon: bad float: '-d nan'\n"),
      row("the cost is reported before the delta", {"-d", "x", "-c", "y", "-F", "out", "a"},
          "krormepsilon: bad cost argument for tropical semiring: '-c y'\n"),
      row("bad values with -r", {"-r", "-c", "y", "-F", "out", "a"},
          "krormepsilon: bad cost argument for tropical semiring: '-c y'\n"),
  });
}

TEST_F(RmEpsilonToolsTest, Results) {
  // Closure of 0: {0, 1 at 0.5, 3 at 0.625}; of 1: {1, 3 at 0.125}; of 3: {3, 1 at 1}.
  const std::string removed =
      "basic type 0 start 0\n"
      "0 final=1.625 pot=0\n"
      "  1:1/1 -> 1\n"
      "  2:2/0.75 -> 1\n"
      "  3:3/2.625 -> 2\n"
      "1 final=0.5 pot=0\n"
      "2 final=0 pot=0\n";
  struct Row {
    std::vector<std::string> argv;
    std::string want;
    std::string input = "";
  };
  const std::vector<Row> rows = {
      {{"krormepsilon", "a"}, removed},
      {{"krormepsilon", "-1", "a"}, removed},
      {{"krormepsilon", "c"}, removed},
      {{"krormepsilon", "-d", "", "a"}, removed},
      {{"krormepsilon"}, removed, acceptor},
      {{"krormepsilon", "-"}, removed, as_const},
      // Without trimming the lazy result keeps the input's ids, unreachable ones too.
      {{"krormepsilon", "-D", "a"},
       "basic type 0 start 0\n"
       "0 final=1.625 pot=0\n"
       "  1:1/1 -> 2\n"
       "  2:2/0.75 -> 2\n"
       "  3:3/2.625 -> 4\n"
       "1 final=1.125 pot=0\n"
       "  2:2/0.25 -> 2\n"
       "  3:3/2.125 -> 4\n"
       "2 final=0.5 pot=0\n"
       "3 final=1 pot=0\n"
       "  3:3/2 -> 4\n"
       "  2:2/1.25 -> 2\n"
       "4 final=0 pot=0\n"},
      // Best path 1.25 (label 2), ceiling 1.5: the label 1 path (1.5) stays, the label
      // 3 path (2.625) goes. In place the closures prune too: the final weight 1.625
      // goes with state 3. Mode 2 prunes the expanded machine by states and arcs,
      // which keeps the final weight of a kept state. Potentials stay.
      {{"krormepsilon", "-c", "0.25", "a"},
       "basic type 0 start 0\n"
       "0 final=Infinity pot=1.25\n"
       "  1:1/1 -> 1\n"
       "  2:2/0.75 -> 1\n"
       "1 final=0.5 pot=0.5\n"},
      {{"krormepsilon", "-D", "-c", "0.25", "a"},
       "basic type 0 start 0\n"
       "0 final=1.625 pot=1.25\n"
       "  1:1/1 -> 1\n"
       "  2:2/0.75 -> 1\n"
       "1 final=0.5 pot=0.5\n"},
      {{"krormepsilon", "-n", "2", "a"},
       "basic type 0 start 0\n0 final=1.625 pot=0\n"},
      {{"krormepsilon", "-n", "abc", "a"}, "basic type 0 start -1\n"},
      // The reversed machine's relation: the same four single-label strings.
      {{"krormepsilon", "-r", "a"},
       "basic type 0 start 0\n"
       "0 final=1.625 pot=0\n"
       "  1:1/1.5 -> 1\n"
       "  2:2/1.25 -> 1\n"
       "  3:3/2.625 -> 1\n"
       "1 final=0 pot=0\n"},
      // Log: the input epsilon with output 4 stays; the final weight of 0 sums its two
      // epsilon routes to 2 (0.5 + 2 and 1.5), -log(e^-2.5 + e^-1.5).
      {{"krormepsilon", "t"},
       "basic type 1 start 0\n"
       "0 final=1.18673837 pot=0\n"
       "  0:4/1 -> 1\n"
       "  2:0/0.75 -> 2\n"
       "1 final=2 pot=0\n"
       "  2:0/0.25 -> 2\n"
       "2 final=0 pot=0\n"},
      {{"krormepsilon", "-D", "e"}, "basic type 0 start -1\n"},
      {{"krormepsilon", "e"}, "basic type 0 start -1\n"},
      {{"krormepsilon", "-r", "e"}, "basic type 0 start -1\n"},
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
TEST_F(RmEpsilonToolsTest, SameAsLibrary) {
  using Op = std::function<KRO*(KRO*)>;
  auto rm = [](const char* cost, int nstates, float delta, int mode, bool reverse) -> Op {
    return [=](KRO* m) {
      if (reverse) m = KROReverse(m, 1);
      KRORmEpsilonOptions o;
      KRODefaultRmEpsilonOptions(&o, m->smr);
      o.mode = mode;
      o.nstates = nstates;
      if (cost) o.threshold = SMRAToCost(m->smr, cost, nullptr);
      if (delta >= 0) o.delta = delta;
      KRO* r = KROOptRmEpsilon(m, &o);
      if (mode == 2) KRORelease(m);
      return reverse ? KRORmEpsilon(KROReverse(r, 1), 1) : r;
    };
  };
  const std::vector<LibraryCase> ops = {
      {{"krormepsilon"}, rm(nullptr, 0x7fffffff, -1, 1, false)},
      {{"krormepsilon", "-d", "0.5"}, rm(nullptr, 0x7fffffff, 0.5f, 1, false)},
      {{"krormepsilon", "-c", "1"}, rm("1", 0x7fffffff, -1, 1, false)},
      {{"krormepsilon", "-n", "3"}, rm(nullptr, 3, -1, 1, false)},
      {{"krormepsilon", "-c", "0.5", "-n", "2"}, rm("0.5", 2, -1, 1, false)},
      {{"krormepsilon", "-D"}, rm(nullptr, 0x7fffffff, -1, 2, false)},
      {{"krormepsilon", "-D", "-c", "2"}, rm("2", 0x7fffffff, -1, 2, false)},
      {{"krormepsilon", "-r"}, rm(nullptr, 0x7fffffff, -1, 1, true)},
      {{"krormepsilon", "-r", "-D", "-c", "1"}, rm("1", 0x7fffffff, -1, 2, true)},
  };
  const CliFiles inputs = files();
  ExpectSameAsLibrary(ops, inputs, h);
  KROPtr want(rm(nullptr, 0x7fffffff, -1, 1, false)(MachineFromBytes(trans, h)));
  RunCliCases({
      {.name = "-F", .argv = {"krormepsilon", "-F", "out", "t"}, .files = inputs,
       .created = {{"out", MachineBytes(want.get())}}},
  });
}

}  // namespace
