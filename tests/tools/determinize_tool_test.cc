// krodeterminize as a program: usage text and errors, the cost, delta and label
// checks, a hand-checked result, and for every option on inputs of several classes the
// exact bytes that the library operation writes for the same loaded machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/semiring.h"
#include "det/determinize.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Printed alone for -? and for two machines, and after the getopt-style message for an unknown
// letter or a missing argument.
const std::string usage =
    "KRO Version 4.0\n\nUsage: krodeterminize [-opts] [kro] \n    \nOptions:\n"
    " -c x           prune to threshold of cost x\n"
    " -n x           prune to threshold of x # of states\n"
    " -d delta       use (float) delta for approximation\n"
    " -l lab         use lab, lab+1, ... as disambiguating symbols\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

// Fixture holding the serialized test machines; cases reach them through the names given in
// files().
struct DeterminizeToolTest : testing::Test {
  TestHandle h;
  std::string trans;     // tropical transducer: two outputs for one input, then a cycle
  std::string as_const;  // the same as const
  std::string acceptor;  // log acceptor, paths of different weights
  std::string empty;     // no states, no start
  void SetUp() override {
    // From state 0, input 1 gives output 3 at cost 1 into state 1 or output 4 at cost 2 into state
    // 2. Both then read 2 into state 3, which cycles with state 4 through inputs 5 and 6. State 1
    // is also final at 4.
    KROPtr t(MakeBasic(h, 1, SMRTropical, 5, 0,
                       {{0, 1, 3, 1, 1},
                        {0, 1, 4, 2, 2},
                        {1, 2, 0, 0, 3},
                        {2, 2, 0, 3, 3},
                        {3, 5, 0, 0.5f, 4},
                        {4, 6, 0, 0, 3}},
                       {{3, 0}, {1, 4}}));
    trans = MachineBytes(t.get());
    // The const copy is made by reloading trans's bytes and converting them, so the tool sees the
    // same machine in another class.
    KROPtr k(KROConvert(MachineFromBytes(trans, h), KROConstClass, SMRTropical));
    as_const = MachineBytes(k.get());
    // Label 1 leads from 0 to state 1 at weight 1 and to state 2 at weight 2. Label 2 then joins
    // both into the final state 3, and a third arc 0 -3-> 3 goes straight there.
    KROPtr a(MakeBasic(h, 0, SMRLog, 4, 0,
                       {{0, 1, 1, 1, 1}, {0, 1, 1, 2, 2}, {1, 2, 2, 0.5f, 3}, {2, 2, 2, 1, 3},
                        {0, 3, 3, 4, 3}},
                       {{3, 0.25f}}));
    acceptor = MachineBytes(a.get());
    KROPtr e(MakeBasic(h, 0, SMRTropical, 0, -1, {}, {}));
    empty = MachineBytes(e.get());
  }
  CliFiles files() const {
    return {{"m", trans}, {"c", as_const}, {"a", acceptor}, {"e", empty}};
  }
};

TEST_F(DeterminizeToolTest, UsageErrors) {
  std::vector<CliCase> cases;
  // Each row expects status 1, the given standard error, nothing on standard output and no out
  // file, even when -F out is among the arguments.
  auto row = [&](std::string name, std::vector<std::string> args, std::string err) {
    args.insert(args.begin(), "krodeterminize");
    cases.push_back(CliCase{.name = name, .argv = args, .status = 1, .err = err,
                            .files = files(), .absent = {"out"}});
  };
  row("-?", {"-?"}, usage);
  // -? gives the usage even among otherwise valid options, and no out file is created.
  row("-? among valid options", {"-l", "3", "-F", "out", "-?", "m"}, usage);
  row("unknown letter", {"-q", "fifo", "-F", "out", "m"},
      "krodeterminize: invalid option -- 'q'\n" + usage);
  // -l as the last argument has no value to take.
  row("-l without a label", {"m", "-l"},
      "krodeterminize: option requires an argument -- 'l'\n" + usage);
  row("two machines", {"-F", "out", "m", "m"}, usage);
  row("missing file", {"-F", "out", "missing"},
      "krodeterminize: ERROR: open failed, file=\"missing\" -- KROLoad.\n");
  RunCliCases(cases);
}

// Bad values end the program with status 1 before anything is written: costs first,
// then deltas (both after loading); a label is checked before loading.
TEST_F(DeterminizeToolTest, BadValues) {
  std::vector<CliCase> cases;
  auto row = [&](std::string name, std::vector<std::string> args, std::string err) {
    args.insert(args.begin(), "krodeterminize");
    cases.push_back(CliCase{.name = name, .argv = args, .status = 1, .err = err,
                            .files = files(), .absent = {"out"}});
  };
  // Each delta has trailing text, is negative, is not a number, is negative infinity, or is no
  // number at all.
  for (std::string d : {"0.5x", "-0.5", "-1e-30", "nan", "-inf", "x"})
    row("-d '" + d + "'", {"-d", d, "-F", "out", "m"},
        "krodeterminize: bad float: '-d " + d + "'\n");
  for (std::string c : {"abc", "1x"})
    row("-c '" + c + "'", {"-c", c, "-F", "out", "m"},
        "krodeterminize: bad cost argument for tropical semiring: '-c " + c + "'\n");
  row("cost of the log semiring", {"-c", "0.5y", "a"},
      "krodeterminize: bad cost argument for log semiring: '-c 0.5y'\n");
  // With both -d and -c bad, only the cost message is printed.
  row("bad cost before bad delta", {"-d", "x", "-c", "y", "m"},
      "krodeterminize: bad cost argument for tropical semiring: '-c y'\n");
  // Labels below 0 and values beyond the 32-bit signed range are refused.
  for (std::string l : {"-1", "-2147483648", "2147483648", "99999999999999999999"})
    row("-l '" + l + "'", {"-l", l, "-F", "out", "m"},
        "krodeterminize: bad label: '-l " + l + "'\n");
  // The label fails before the missing file is tried, so no load error appears.
  row("label checked before loading", {"-l", "-5", "missing"},
      "krodeterminize: bad label: '-l -5'\n");
  // The largest label is a label; counting past it is the operation's error.
  row("flush labels past the label range", {"-l", "2147483647", "-F", "out", "m"},
      "krodeterminize: ERROR: flush arc label beyond 2147483647, first label 2147483647 -- "
      "KRODeterminize.\n");
  RunCliCases(cases);
}

TEST_F(DeterminizeToolTest, Results) {
  // The transducer's two outputs 3 and 4 wait in state 1 for the input 2; the paths
  // ending in state 1 flush 3 at once (final weight 4 on top of cost 1).
  ChildResult r = RunCli({"krodeterminize", "-l", "7", "m"}, "", files());
  ASSERT_EQ(r.status, 0) << r.err;
  KROPtr got(MachineFromBytes(r.out, h));
  EXPECT_EQ(Describe(got.get()),
            "type 1 start 0\n"
            "0 final=Infinity pot=0\n"
            "  1:0/1 -> 1\n"
            "1 final=Infinity pot=0\n"
            "  2:0/0 -> 2\n"
            "  7:3/4 -> 3\n"
            "2 final=Infinity pot=0\n"
            "  5:0/0.5 -> 4\n"
            "  7:3/0 -> 3\n"
            "  8:4/4 -> 3\n"
            "3 final=0 pot=0\n"
            "4 final=Infinity pot=0\n"
            "  6:0/0 -> 2\n");

  // Builds a callback that applies the library operation as the tool should for the given options.
  // It starts from the defaults for the machine's semiring, sets mode 1, the state limit and the
  // first label, parses a given cost through the semiring and reads a given delta with strtod.
  auto det = [](const char* cost, int nstates, const char* delta, int label) {
    return [=](KRO* m) {
      KRODeterminizeOptions o;
      KRODefaultDeterminizeOptions(&o, m->smr);
      o.mode = 1;
      o.nstates = nstates;
      o.label = label;
      if (cost) {
        char* end;
        o.threshold = SMRAToCost(m->smr, cost, &end);
      }
      if (delta) o.delta = static_cast<float>(strtod(delta, nullptr));
      return KROOptDeterminize(m, &o);
    };
  };
  // Each row pairs a command line with the library call it must match; without -n the state limit
  // is 0x7fffffff. The rows also fix that -l abc acts as label 0, -n abc as a limit of 0 and an
  // empty -d as delta 0.
  const std::vector<LibraryCase> ops = {
      {{"krodeterminize"}, det(nullptr, 0x7fffffff, nullptr, 0)},
      {{"krodeterminize", "-l", "5"}, det(nullptr, 0x7fffffff, nullptr, 5)},
      {{"krodeterminize", "-l", "abc"}, det(nullptr, 0x7fffffff, nullptr, 0)},
      {{"krodeterminize", "-c", "1"}, det("1", 0x7fffffff, nullptr, 0)},
      {{"krodeterminize", "-n", "3"}, det(nullptr, 3, nullptr, 0)},
      {{"krodeterminize", "-n", "abc"}, det(nullptr, 0, nullptr, 0)},
      {{"krodeterminize", "-d", "0.5"}, det(nullptr, 0x7fffffff, "0.5", 0)},
      {{"krodeterminize", "-d", ""}, det(nullptr, 0x7fffffff, "0", 0)},
      {{"krodeterminize", "-c", "2.5", "-n", "4", "-l", "9"}, det("2.5", 4, nullptr, 9)},
  };
  const CliFiles inputs = files();
  // Runs every row on every named input and compares the bytes the tool writes with those of the
  // library result for the same loaded machine.
  ExpectSameAsLibrary(ops, inputs, h);
  // Default options applied to the const machine give the expected bytes both for standard input
  // and for the -F file.
  KROPtr want(det(nullptr, 0x7fffffff, nullptr, 0)(MachineFromBytes(as_const, h)));
  RunCliCases({
      {.name = "standard input", .argv = {"krodeterminize"}, .input = as_const,
       .out = MachineBytes(want.get())},
      {.name = "-F", .argv = {"krodeterminize", "-F", "out", "c"}, .files = inputs,
       .created = {{"out", MachineBytes(want.get())}}},
  });
}

}  // namespace
