// kroreverse, kroinvert, kroproject, kroarcsort and kroquantize as programs: their
// usage texts and errors, the machines they write for each option on a small
// transducer (checked by hand), and for every option and several input classes the
// exact bytes that the library operation writes for the same input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "classes/const.h"
#include "classes/indexed.h"
#include "core/basic.h"
#include "core/dfs.h"
#include "core/file.h"
#include "core/semiring.h"
#include "lazy/arcsort.h"
#include "lazy/project.h"
#include "lazy/quantize.h"
#include "lazy/reverse.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

std::string Usage(const std::string& prog, const std::string& options) {
  return "KRO Version 4.0\n\nUsage: " + prog + " [-opts] [kro] \n    \nOptions:\n" + options +
         " -F file        output KRO file (for non-POSIX systems)\n"
         " -?             info/options\n";
}

const std::string reverse_usage = Usage("kroreverse", "");
const std::string invert_usage = Usage("kroinvert", "");
const std::string project_usage = Usage("kroproject",
                                        " -1, -i         inputs\n"
                                        " -2, -o         outputs\n");
const std::string arcsort_usage = Usage("kroarcsort",
                                        " -i             sort by (ilabel, olabel, nextstate)\n"
                                        " -o             sort by (olabel, ilabel, nextstate)\n"
                                        " -c             sort by cost (least to greatest)\n");
const std::string quantize_usage =
    Usage("kroquantize", " -d delta       use (float) delta for approximation\n");

struct UnaryProgramsTest : testing::Test {
  TestHandle h;
  // A tropical transducer: arcs out of label and cost order, epsilons, a negative
  // cost, an infinite cost, two finals, a potential and a state without arcs.
  std::string transducer;
  // The same machine as const (no settype, no setarcs) and as input_indexed (arcs
  // reordered by the class itself).
  std::string as_const, as_indexed;
  std::string log_acceptor;  // costs compared by the log semiring
  std::string empty;         // no states and no start state (files hold no other
                             // machine without a start)
  void SetUp() override {
    KROPtr t(MakeBasic(h, 1, SMRTropical, 5, 0,
                       {{0, 7, 2, 1.5f, 1},
                        {0, 0, 3, 0.25f, 2},
                        {0, 5, 0, 2.f, 1},
                        {0, 7, 1, 0.75f, 3},
                        {1, 3, 3, -0.25f, 1},
                        {1, 0, 0, INFINITY, 3},
                        {2, 9, 4, 0.f, 3}},
                       {{3, 0.f}, {1, 2.5f}}));
    t->cls->setpotential(t.get(), 2, 0.3f);
    transducer = MachineBytes(t.get());
    KROPtr c(KROConvert(MachineFromBytes(transducer, h), KROConstClass, SMRTropical));
    as_const = MachineBytes(c.get());
    KROPtr ii(KROConvert(MachineFromBytes(transducer, h), KROInputIndexedClass, SMRTropical));
    as_indexed = MachineBytes(ii.get());
    KROPtr l(MakeBasic(h, 0, SMRLog, 2, 0, {{0, 1, 1, 3.f, 1}, {0, 2, 2, -1.f, 1}, {0, 3, 3, 0.5f, 0}},
                       {{1, 0.f}}));
    log_acceptor = MachineBytes(l.get());
    KROPtr e(MakeBasic(h, 1, SMRTropical, 0, -1, {}, {}));
    empty = MachineBytes(e.get());
  }
  CliFiles files() const {
    return {{"t", transducer}, {"c", as_const}, {"ii", as_indexed},
            {"l", log_acceptor}, {"e", empty}};
  }
  // The machine a program writes for argv, described; or its status and messages.
  std::string written(const std::vector<std::string>& argv) {
    ChildResult r = RunCli(argv, "", files());
    if (r.status != 0 || !r.err.empty())
      return "status " + std::to_string(r.status) + ": " + r.err;
    KROPtr m(MachineFromBytes(r.out, h));
    return std::string(m->cls->name) + " " + Describe(m.get());
  }
};

TEST_F(UnaryProgramsTest, UsageErrors) {
  struct Row {
    std::string prog, usage;
  };
  const Row progs[] = {{"kroreverse", reverse_usage},
                       {"kroinvert", invert_usage},
                       {"kroproject", project_usage},
                       {"kroarcsort", arcsort_usage},
                       {"kroquantize", quantize_usage}};
  std::vector<CliCase> cases;
  for (const Row& p : progs) {
    auto row = [&](std::string name, std::vector<std::string> args, std::string err) {
      args.insert(args.begin(), p.prog);
      cases.push_back(CliCase{.name = p.prog + " " + name, .argv = args, .status = 1,
                              .err = err, .files = files(), .absent = {"out"}});
    };
    row("-?", {"-?"}, p.usage);
    row("-? among valid options", {"-F", "out", "-?", "t"}, p.usage);
    row("unknown letter", {"-z", "-F", "out", "t"},
        p.prog + ": invalid option -- 'z'\n" + p.usage);
    row("-F without a file", {"t", "-F"},
        p.prog + ": option requires an argument -- 'F'\n" + p.usage);
    row("two machines", {"-F", "out", "t", "t"}, p.usage);
    row("missing file", {"-F", "out", "missing"},
        p.prog + ": ERROR: open failed, file=\"missing\" -- KROLoad.\n");
  }
  RunCliCases(cases);
}

// A delta that does not convert, or converts to a step that is not a positive finite
// single-precision number, is a bad float: status 1 and nothing written. The step is
// read after the machine is loaded.
TEST_F(UnaryProgramsTest, QuantizeDeltas) {
  std::vector<CliCase> cases;
  for (std::string d : {"0.5x", "0", "-0", "-0.5", "", "inf", "-Infinity", "nan", "1e-50",
                        "1e39", "0x"}) {
    cases.push_back(CliCase{.name = "-d '" + d + "'",
                            .argv = {"kroquantize", "-d", d, "-F", "out", "t"},
                            .status = 1,
                            .err = "kroquantize: bad float: '-d " + d + "'\n",
                            .files = files(),
                            .absent = {"out"}});
  }
  cases.push_back(CliCase{.name = "the machine is loaded first",
                          .argv = {"kroquantize", "-d", "0", "missing"},
                          .status = 1,
                          .err = "kroquantize: ERROR: open failed, file=\"missing\" -- KROLoad.\n",
                          .files = files()});
  RunCliCases(cases);
}

// What each option does, on the transducer, written out by hand.
TEST_F(UnaryProgramsTest, Results) {
  const std::string input_side =
      "basic type 0 start 0\n"
      "0 final=Infinity pot=0\n"
      "  7:7/1.5 -> 1\n"
      "  0:0/0.25 -> 2\n"
      "  5:5/2 -> 1\n"
      "  7:7/0.75 -> 3\n"
      "1 final=2.5 pot=0\n"
      "  3:3/-0.25 -> 1\n"
      "  0:0/Infinity -> 3\n"
      "2 final=Infinity pot=0.300000012\n"
      "  9:9/0 -> 3\n"
      "3 final=0 pot=0\n"
      "4 final=Infinity pot=0\n";
  const std::string output_side =
      "basic type 0 start 0\n"
      "0 final=Infinity pot=0\n"
      "  2:2/1.5 -> 1\n"
      "  3:3/0.25 -> 2\n"
      "  0:0/2 -> 1\n"
      "  1:1/0.75 -> 3\n"
      "1 final=2.5 pot=0\n"
      "  3:3/-0.25 -> 1\n"
      "  0:0/Infinity -> 3\n"
      "2 final=Infinity pot=0.300000012\n"
      "  4:4/0 -> 3\n"
      "3 final=0 pot=0\n"
      "4 final=Infinity pot=0\n";
  // The arcs of state 0 in each order; the other states are sorted already or tie.
  auto sorted = [](const std::string& state0) {
    return "basic type 1 start 0\n"
           "0 final=Infinity pot=0\n" +
           state0 +
           "1 final=2.5 pot=0\n"
           "  0:0/Infinity -> 3\n"
           "  3:3/-0.25 -> 1\n"
           "2 final=Infinity pot=0.300000012\n"
           "  9:4/0 -> 3\n"
           "3 final=0 pot=0\n"
           "4 final=Infinity pot=0\n";
  };
  struct Row {
    std::vector<std::string> argv;
    std::string want;
  };
  const Row rows[] = {
      {{"kroproject", "t"}, input_side},
      {{"kroproject", "-i", "t"}, input_side},
      {{"kroproject", "-1", "t"}, input_side},
      {{"kroproject", "-o", "-i", "t"}, input_side},
      {{"kroproject", "-o", "t"}, output_side},
      {{"kroproject", "-2", "t"}, output_side},
      {{"kroproject", "-1", "-2", "t"}, output_side},
      {{"kroproject", "c"}, input_side},
      {{"kroinvert", "t"},
       "basic type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  2:7/1.5 -> 1\n"
       "  3:0/0.25 -> 2\n"
       "  0:5/2 -> 1\n"
       "  1:7/0.75 -> 3\n"
       "1 final=2.5 pot=0\n"
       "  3:3/-0.25 -> 1\n"
       "  0:0/Infinity -> 3\n"
       "2 final=Infinity pot=0.300000012\n"
       "  4:9/0 -> 3\n"
       "3 final=0 pot=0\n"
       "4 final=Infinity pot=0\n"},
      {{"kroarcsort", "t"},
       sorted("  0:3/0.25 -> 2\n  5:0/2 -> 1\n  7:1/0.75 -> 3\n  7:2/1.5 -> 1\n")},
      {{"kroarcsort", "-c", "-i", "t"},
       sorted("  0:3/0.25 -> 2\n  5:0/2 -> 1\n  7:1/0.75 -> 3\n  7:2/1.5 -> 1\n")},
      {{"kroarcsort", "-o", "t"},
       sorted("  5:0/2 -> 1\n  7:1/0.75 -> 3\n  7:2/1.5 -> 1\n  0:3/0.25 -> 2\n")},
      {{"kroarcsort", "-c", "t"},
       "basic type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  0:3/0.25 -> 2\n"
       "  7:1/0.75 -> 3\n"
       "  7:2/1.5 -> 1\n"
       "  5:0/2 -> 1\n"
       "1 final=2.5 pot=0\n"
       "  3:3/-0.25 -> 1\n"
       "  0:0/Infinity -> 3\n"
       "2 final=Infinity pot=0.300000012\n"
       "  9:4/0 -> 3\n"
       "3 final=0 pot=0\n"
       "4 final=Infinity pot=0\n"},
      // The indexed class keeps its own arc order, so the sorted machine is basic.
      {{"kroarcsort", "ii"},
       sorted("  0:3/0.25 -> 2\n  5:0/2 -> 1\n  7:1/0.75 -> 3\n  7:2/1.5 -> 1\n")},
      {{"kroquantize", "-d", "0.5", "t"},
       "basic type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  7:2/1.5 -> 1\n"
       "  0:3/0.5 -> 2\n"
       "  5:0/2 -> 1\n"
       "  7:1/1 -> 3\n"
       "1 final=2.5 pot=0\n"
       "  3:3/0 -> 1\n"
       "  0:0/Infinity -> 3\n"
       "2 final=Infinity pot=0.300000012\n"
       "  9:4/0 -> 3\n"
       "3 final=0 pot=0\n"
       "4 final=Infinity pot=0\n"},
      {{"kroquantize", "-d", "2", "c"},
       "basic type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  7:2/2 -> 1\n"
       "  0:3/0 -> 2\n"
       "  5:0/2 -> 1\n"
       "  7:1/0 -> 3\n"
       "1 final=2 pot=0\n"
       "  3:3/0 -> 1\n"
       "  0:0/Infinity -> 3\n"
       "2 final=Infinity pot=0.300000012\n"
       "  9:4/0 -> 3\n"
       "3 final=0 pot=0\n"
       "4 final=Infinity pot=0\n"},
      {{"kroreverse", "t"},
       "basic type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  0:0/2.5 -> 2\n"
       "  0:0/0 -> 4\n"
       "1 final=0 pot=0\n"
       "2 final=Infinity pot=0\n"
       "  7:2/1.5 -> 1\n"
       "  5:0/2 -> 1\n"
       "  3:3/-0.25 -> 2\n"
       "3 final=Infinity pot=0.300000012\n"
       "  0:3/0.25 -> 1\n"
       "4 final=Infinity pot=0\n"
       "  7:1/0.75 -> 1\n"
       "  0:0/Infinity -> 2\n"
       "  9:4/0 -> 3\n"
       "5 final=Infinity pot=0\n"},
      {{"kroreverse", "e"}, "basic type 1 start -1\n"},
  };
  for (const Row& r : rows) {
    std::string name;
    for (auto& a : r.argv) name += a + " ";
    SCOPED_TRACE(name);
    EXPECT_EQ(written(r.argv), r.want);
  }
}

// Every option of every program on inputs of several classes writes exactly what the
// library operation writes for the same loaded machine, in place (mode 1).
TEST_F(UnaryProgramsTest, SameAsLibrary) {
  const std::vector<LibraryCase> ops = {
      {{"kroreverse"}, [](KRO* m) { return KROReverse(m, 1); }},
      {{"kroinvert"}, [](KRO* m) { return KROInvert(m, 1); }},
      {{"kroproject"}, [](KRO* m) { return KROProject(m, 1, 1); }},
      {{"kroproject", "-2"}, [](KRO* m) { return KROProject(m, 2, 1); }},
      {{"kroproject", "-i", "-o"}, [](KRO* m) { return KROProject(m, 2, 1); }},
      {{"kroarcsort"}, [](KRO* m) { return KROArcSort(m, KROILabelCmp, m->smr, 1); }},
      {{"kroarcsort", "-o"}, [](KRO* m) { return KROArcSort(m, KROOLabelCmp, m->smr, 1); }},
      {{"kroarcsort", "-c"}, [](KRO* m) { return KROArcSort(m, KROArcCostCmp, m->smr, 1); }},
      {{"kroquantize"}, [](KRO* m) { return KROQuantize(m, 0.0009765625f, 1); }},
      {{"kroquantize", "-d", "0.1"}, [](KRO* m) { return KROQuantize(m, 0.1f, 1); }},
      {{"kroquantize", "-d", "3"}, [](KRO* m) { return KROQuantize(m, 3.f, 1); }},
  };
  const CliFiles inputs = files();
  ExpectSameAsLibrary(ops, inputs, h);
  // Standard input and -F.
  KROPtr want(KROReverse(MachineFromBytes(as_const, h), 1));
  RunCliCases({
      {.name = "standard input", .argv = {"kroreverse"}, .input = as_const,
       .out = MachineBytes(want.get())},
      {.name = "-F", .argv = {"kroreverse", "-F", "out", "c"}, .files = inputs,
       .created = {{"out", MachineBytes(want.get())}}},
  });
}

}  // namespace
