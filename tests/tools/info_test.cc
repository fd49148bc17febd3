// kroinfo through the real program: every option's output byte for byte on a few small
// machines whose counts, degrees and quantiles are worked out in the comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// A tropical acceptor of five states, start 0, finals 2 (1.5) and 3 (0):
//   0 -1/0.5-> 1   0 -2/1.5-> 2   0 -2/0-> 1   1 -0/0-> 2   2 -3/0.25-> 3   4 -1/0-> 3
// State 4 is not accessible. In-degrees 0 2 2 2 0, out-degrees 3 1 1 0 1; labels
// 0 1 1 2 2 3; multiplicities 1 2 (state 0) 1 1 1; arc costs 0 0 0 0.25 0.5 1.5.
KRO* acceptor(SYSHandle* h) {
  // Arc tuples read as source, input label, output label, cost and destination, and finals as
  // state and cost. The arguments before them are the handle, the type (0 here, 1 for the
  // transducer), the semiring, the number of states and the start state. Worked counts: state 4
  // has no incoming arc, so the accessible count is 4. Every state reaches final 3, so the
  // coaccessible count is 5. The only epsilon arc is 1 -0/0-> 2, so "# of eps" is 1.
  return MakeBasic(h, 0, SMRTropical, 5, 0,
                   {{0, 1, 1, 0.5f, 1},
                    {0, 2, 2, 1.5f, 2},
                    {0, 2, 2, 0, 1},
                    {1, 0, 0, 0, 2},
                    {2, 3, 3, 0.25f, 3},
                    {4, 1, 1, 0, 3}},
                   {{3, 0}, {2, 1.5f}});
}

// A log transducer of four states, start 0, final 3 (weight one):
//   0 -1:0/0.5-> 1   0 -0:2/1-> 2   0 -0:0/0-> 3   1 -1:1/2-> 1   2 -3:4/0-> 3
//   1 -0:0/0-> 3
KRO* transducer(SYSHandle* h) {
  // Epsilon counts traced from these arcs: both labels are 0 on 0 -0:0-> 3 and 1 -0:0-> 3, giving
  // 2 i/o eps. Input label 0 also takes in 0 -0:2-> 2, giving 3 input eps. Output label 0 also
  // takes in 0 -1:0-> 1, giving 3 output eps. The self-loop on state 1 makes the machine cyclic.
  // No arc enters state 0, so it stays acyclic with respect to the start state.
  return MakeBasic(h, 1, SMRLog, 4, 0,
                   {{0, 1, 0, 0.5f, 1},
                    {0, 0, 2, 1, 2},
                    {0, 0, 0, 0, 3},
                    {1, 1, 1, 2, 1},
                    {2, 3, 4, 0, 3},
                    {1, 0, 0, 0, 3}},
                   {{3, 0}});
}

// The three lines printed for every run, even with no option. The empty and noarcs machines reuse
// them because they are also basic tropical acceptors. Labels are padded to 24 columns before the
// tab.
const std::string acceptor_head =
    "class                   \tbasic\n"
    "semiring                \ttropical\n"
    "transducer              \tn\n";
// Connected states are those both accessible and coaccessible: 4, leaving out state 4. The machine
// has no cycle, so each of the five states is its own strongly connected component. "# strongly
// conn components" is longer than the padding width and is printed unpadded.
const std::string acceptor_numeric =
    "# of states             \t5\n"
    "# of arcs               \t6\n"
    "initial state           \t0\n"
    "# of final states       \t2\n"
    "# of eps                \t1\n"
    "# of accessible states  \t4\n"
    "# of coaccessible states\t5\n"
    "# of connected states   \t4\n"
    "# strongly conn components\t5\n";
// Ranks over n values are (n - 1) * level truncated, for degrees and costs; labels and
// multiplicities take the value where the running count minus one reaches
// (total - 1) * level: over the six labels the level 0.25 lands on rank 2.
const std::string acceptor_quarters =
    "quantiles               \t0          0.25       0.5        0.75       1          \n"
    "  in-deg                \t0          0          2          2          2          \n"
    "  out-deg               \t0          1          1          1          3          \n"
    "  eps in-deg            \t0          0          0          0          1          \n"
    "  eps out-deg           \t0          0          0          0          1          \n"
    "  label                 \t0          1          2          2          3          \n"
    "  multiplicity          \t1          1          1          1          2          \n"
    "  arc cost              \t0          0          0          0.25       1.5        \n"
    "  final cost            \t0          0          0          0          1.5        \n";
// Traced values: not connected, because state 4 is inaccessible. Not top sorted, because the arc 4
// -> 3 runs from a higher state to a lower one; the only epsilon arc, 1 -> 2, runs upward. Arc
// costs 0.5 1.5 0 out of state 0 are not in cost order. State 0 has two arcs on label 2, so the
// machine is not deterministic.
const std::string acceptor_tested =
    "connected               \tn\n"
    "acyclic                 \ty\n"
    "acyclic wrt start state \ty\n"
    "acyclic wrt eps         \ty\n"
    "top sorted              \tn\n"
    "top sorted wrt eps      \ty\n"
    "arcs label grouped      \ty\n"
    "arcs label sorted       \tn\n"
    "arcs cost sorted        \tn\n"
    "no eps                  \tn\n"
    "costless                \tn\n"
    "costs non-negative      \ty\n"
    "arc costs non-zero      \ty\n"
    "deterministic           \tn\n"
    "initial potential       \tn\n"
    "final potential         \tn\n";
// The capability flags of the basic class, shared by the -v and -c cases; the const case below
// spells out its own differing list.
const std::string basic_class =
    "class:numstates         \ty\n"
    "class:numarcs           \ty\n"
    "class:numinputeps       \tn\n"
    "class:numoutputeps      \tn\n"
    "class:settype           \ty\n"
    "class:setsmr            \ty\n"
    "class:setstart          \ty\n"
    "class:setfinal          \ty\n"
    "class:setpotential      \ty\n"
    "class:addstates         \ty\n"
    "class:deletestates      \ty\n"
    "class:setarcs           \ty\n"
    "class:addarcs           \ty\n"
    "class:setprops          \ty\n"
    "class:copy              \ty\n"
    "class:read              \ty\n"
    "class:write             \ty\n"
    "class:seekpos           \ty\n"
    "class:seekeps/seeknoeps \tn\n"
    "class:seeklabel         \tn\n"
    "class:seekinput         \tn\n"
    "class:seekoutput        \tn\n"
    "class:arcspersistent    \ty\n"
    "class:nextarcpersistent \ty\n"
    "class:statereordering   \tn\n"
    "class:arcreordering     \tn\n";

// The whole -v output for the transducer. The -q 1 case cuts it at "quantiles" and at
// "\nconnected" to swap in its own quantile block. In-degrees are 0 2 1 3 (state 1 counts its
// self-loop). Sorted as 0 1 2 3 with n = 4, level 0.75 gives rank 3 * 0.75 = 2.25, truncated to 2,
// so the value is 2. No final cost row appears: the one final state has weight one, as with
// noarcs.
const std::string transducer_all =
    "class                   \tbasic\n"
    "semiring                \tlog\n"
    "transducer              \ty\n"
    "# of states             \t4\n"
    "# of arcs               \t6\n"
    "initial state           \t0\n"
    "# of final states       \t1\n"
    "# of i/o eps            \t2\n"
    "# of input eps          \t3\n"
    "# of output eps         \t3\n"
    "# of accessible states  \t4\n"
    "# of coaccessible states\t4\n"
    "# of connected states   \t4\n"
    "# strongly conn components\t4\n"
    "quantiles               \t0          0.25       0.5        0.75       1          \n"
    "  in-deg                \t0          0          1          2          3          \n"
    "  out-deg               \t0          0          1          2          3          \n"
    "  i/o eps in-deg        \t0          0          0          0          2          \n"
    "  i/o eps out-deg       \t0          0          0          1          1          \n"
    "  input eps in-deg      \t0          0          0          1          2          \n"
    "  input eps out-deg     \t0          0          0          1          2          \n"
    "  output eps in-deg     \t0          0          0          1          2          \n"
    "  output eps out-deg    \t0          0          0          1          2          \n"
    "  input label           \t0          0          1          1          3          \n"
    "  output label          \t0          0          1          2          4          \n"
    "  input multiplicity    \t1          1          1          1          2          \n"
    "  output multiplicity   \t1          1          1          1          2          \n"
    "  arc cost              \t0          0          0          0.5        2          \n"
    "connected               \ty\n"
    "acyclic                 \tn\n"
    "acyclic wrt start state \ty\n"
    "acyclic wrt input eps   \ty\n"
    "acyclic wrt i/o eps     \ty\n"
    "top sorted              \tn\n"
    "top sorted wrt input eps\ty\n"
    "top sorted wrt i/o eps  \ty\n"
    "arcs input label grouped\tn\n"
    "arcs input label sorted \tn\n"
    "arcs output label sorted\tn\n"
    "arcs cost sorted        \tn\n"
    "no i/o eps              \tn\n"
    "no input eps            \tn\n"
    "no output eps           \tn\n"
    "costless                \tn\n"
    "costs non-negative      \ty\n"
    "arc costs non-zero      \ty\n"
    "deterministic           \tn\n"
    "initial potential       \tn\n"
    "final potential         \ty\n";

// Printed on standard error with status 1 for -?, after an unknown-option line, and alone when two
// machines are named.
const std::string usage_text =
    "KRO Version 4.0\n"
    "\n"
    "Usage: kroinfo [-opts] [kro] \n"
    "    \n"
    "Options:\n"
    " -n             output various numeric info\n"
    " -p             output kro props info\n"
    " -t             test and output kro props info\n"
    " -c             output kro class info\n"
    " -q d           output quantiles for various data in intervals of width d\n"
    " -b q1          begin quantiles at q1 (default: 0)\n"
    " -e q2          end quantiles at q2 (default: 1)\n"
    " -v             verbose (= -tcn -q.25)\n"
    " -P             send info to stderr, input to stdout\n"
    " -?             info/options\n";

// Each test gets the same five machines, serialized once in SetUp and then given to the child
// process as files named a, t, c, empty and noarcs.
struct KroInfoTest : testing::Test {
  // The handle passed to every machine built or converted in these tests.
  TestHandle h;
  // Serialized machine bytes, keyed below by the file names the command lines use.
  std::string a, t, c, empty, noarcs;
  void SetUp() override {
    // A second, separately built acceptor goes into the conversion to the const class, so am
    // itself is not the converted machine.
    KROPtr am(acceptor(h)), tm(transducer(h));
    KROPtr cm(KROConvert(acceptor(h), KROConstClass, SMRTropical));
    // Zero states, start -1, no arcs and no finals; with -n and -q 0.5 the program prints only the
    // state count after the header.
    KROPtr em(MakeBasic(h, 0, SMRTropical, 0, -1, {}, {}));
    // Two states, start 0, no arcs, state 1 final with cost 0. It supplies quantile rows whose
    // label and multiplicity data are empty.
    KROPtr nm(MakeBasic(h, 0, SMRTropical, 2, 0, {}, {{1, 0}}));
    a = MachineBytes(am.get());
    t = MachineBytes(tm.get());
    c = MachineBytes(cm.get());
    empty = MachineBytes(em.get());
    noarcs = MachineBytes(nm.get());
  }
  // Builds one case with defaults of no standard error, status 0 and empty standard input; a case
  // that passes input names no file and reads the machine from there.
  CliCase run(std::string name, std::vector<std::string> args, std::string out,
              std::string err = "", int status = 0, std::string input = "") {
    // Program name as argv[0], ahead of the options.
    args.insert(args.begin(), "kroinfo");
    // All five files are given to every case, whether or not its arguments name them.
    return CliCase{.name = name,
                   .argv = args,
                   .input = input,
                   .status = status,
                   .out = out,
                   .err = err,
                   .files = {{"a", a}, {"t", t}, {"c", c}, {"empty", empty}, {"noarcs", noarcs}}};
  }
};

// One case per option or combination, including -P, where the machine bytes must come back on
// standard output and the text on standard error.
TEST_F(KroInfoTest, Options) {
  // -p before any test prints "?" for every basic-machine property. The const machine prints the
  // tested values under -p, as the -t list shows.
  RunCliCases({
      run("no options", {"a"}, acceptor_head),
      run("standard input", {}, acceptor_head, "", 0, a),
      run("-n", {"-n", "a"}, acceptor_head + acceptor_numeric),
      run("-v", {"-v", "a"}, acceptor_head + acceptor_numeric + acceptor_quarters +
                                 acceptor_tested + basic_class),
      run("-v on a transducer", {"-v", "t"}, transducer_all + basic_class),
      run("-t", {"-t", "a"}, acceptor_head + acceptor_tested),
      run("-p before any test knows nothing", {"-p", "a"},
          acceptor_head +
              "connected               \t?\n"
              "acyclic                 \t?\n"
              "acyclic wrt start state \t?\n"
              "acyclic wrt eps         \t?\n"
              "top sorted              \t?\n"
              "top sorted wrt eps      \t?\n"
              "arcs label grouped      \t?\n"
              "arcs label sorted       \t?\n"
              "arcs cost sorted        \t?\n"
              "no eps                  \t?\n"
              "costless                \t?\n"
              "costs non-negative      \t?\n"
              "arc costs non-zero      \t?\n"
              "deterministic           \t?\n"
              "initial potential       \t?\n"
              "final potential         \t?\n"),
      // The const class keeps every property with the machine, and has other
      // capabilities than the basic class.
      run("-p -c on a const machine", {"-p", "-c", "c"},
          "class                   \tconst\n"
          "semiring                \ttropical\n"
          "transducer              \tn\n" +
              acceptor_tested +
              "class:numstates         \ty\n"
              "class:numarcs           \ty\n"
              "class:numinputeps       \tn\n"
              "class:numoutputeps      \tn\n"
              "class:settype           \tn\n"
              "class:setsmr            \ty\n"
              "class:setstart          \tn\n"
              "class:setfinal          \tn\n"
              "class:setpotential      \tn\n"
              "class:addstates         \tn\n"
              "class:deletestates      \tn\n"
              "class:setarcs           \tn\n"
              "class:addarcs           \tn\n"
              "class:setprops          \tn\n"
              "class:copy              \ty\n"
              "class:read              \ty\n"
              "class:write             \ty\n"
              "class:seekpos           \ty\n"
              "class:seekeps/seeknoeps \tn\n"
              "class:seeklabel         \tn\n"
              "class:seekinput         \tn\n"
              "class:seekoutput        \tn\n"
              "class:arcspersistent    \ty\n"
              "class:nextarcpersistent \tn\n"
              "class:statereordering   \tn\n"
              "class:arcreordering     \tn\n"),
      run("-c", {"-c", "a"}, acceptor_head + basic_class),
      run("-P sends the text to standard error and the machine to standard output",
          {"-P", "-n", "a"}, a, acceptor_head + acceptor_numeric),
      run("-n on an empty machine", {"-n", "-q", "0.5", "empty"},
          acceptor_head + "# of states             \t0\n"),
  });
}

// Quantile columns under -q, -b and -e, the label filters -l and -L, and rows that have no data.
TEST_F(KroInfoTest, Quantiles) {
  // -q 0.3 does not divide 1, so the columns come out as three equal steps of 1/3. Under -l 2 the
  // in-degrees are 0 1 1 0 0; sorted with n = 5, level 0.5 gives rank 2, value 0, and level 1
  // gives value 1. The eps rows vanish because no epsilon arc is counted. Under -L 2, arc costs
  // 0.5 0 0.25 0 sort to 0 0 0.25 0.5; level 0.5 gives rank 3 * 0.5 = 1.5, truncated to 1, so the
  // value is 0.
  RunCliCases({
      run("-q 0.3 gives three steps", {"-q", "0.3", "a"},
          acceptor_head +
              "quantiles               \t0          0.33333333 0.66666667 1          \n"
              "  in-deg                \t0          0          2          2          \n"
              "  out-deg               \t0          1          1          3          \n"
              "  eps in-deg            \t0          0          0          1          \n"
              "  eps out-deg           \t0          0          0          1          \n"
              "  label                 \t0          1          2          3          \n"
              "  multiplicity          \t1          1          1          2          \n"
              "  arc cost              \t0          0          0.25       1.5        \n"
              "  final cost            \t0          0          0          1.5        \n"),
      run("-b 0.5", {"-q", "0.25", "-b", "0.5", "a"},
          acceptor_head +
              "quantiles               \t0.5        0.75       1          \n"
              "  in-deg                \t2          2          2          \n"
              "  out-deg               \t1          1          3          \n"
              "  eps in-deg            \t0          0          1          \n"
              "  eps out-deg           \t0          0          1          \n"
              "  label                 \t2          2          3          \n"
              "  multiplicity          \t1          1          2          \n"
              "  arc cost              \t0          0.25       1.5        \n"
              "  final cost            \t0          0          1.5        \n"),
      run("-e 0.3 and -b beyond -e", {"-q", "0.25", "-b", "0.6", "-e", "0.3", "a"},
          acceptor_head +
              "quantiles               \t0.5        \n"
              "  in-deg                \t2          \n"
              "  out-deg               \t1          \n"
              "  eps in-deg            \t0          \n"
              "  eps out-deg           \t0          \n"
              "  label                 \t2          \n"
              "  multiplicity          \t1          \n"
              "  arc cost              \t0          \n"
              "  final cost            \t0          \n"),
      run("-q after -v replaces its width", {"-v", "-q", "1", "-n", "t"},
          transducer_all.substr(0, transducer_all.find("quantiles")) +
              "quantiles               \t0          1          \n"
              "  in-deg                \t0          3          \n"
              "  out-deg               \t0          3          \n"
              "  i/o eps in-deg        \t0          2          \n"
              "  i/o eps out-deg       \t0          1          \n"
              "  input eps in-deg      \t0          2          \n"
              "  input eps out-deg     \t0          2          \n"
              "  output eps in-deg     \t0          2          \n"
              "  output eps out-deg    \t0          2          \n"
              "  input label           \t0          3          \n"
              "  output label          \t0          4          \n"
              "  input multiplicity    \t1          2          \n"
              "  output multiplicity   \t1          2          \n"
              "  arc cost              \t0          2          \n" +
              transducer_all.substr(transducer_all.find("\nconnected") + 1) + basic_class),
      run("-q 2 turns quantiles off", {"-q", "2", "a"}, acceptor_head),
      run("-q -1 turns quantiles off", {"-q", "-1", "-n", "a"}, acceptor_head + acceptor_numeric),
      // Only arcs with input label 2 count: 0 -2/1.5-> 2 and 0 -2/0-> 1. Final states
      // still count in full.
      run("-l 2", {"-l", "2", "-n", "-q", "0.5", "a"},
          acceptor_head +
              "# of states             \t5\n"
              "# of arcs               \t2\n"
              "initial state           \t0\n"
              "# of final states       \t2\n"
              "# of eps                \t0\n"
              "# of accessible states  \t4\n"
              "# of coaccessible states\t5\n"
              "# of connected states   \t4\n"
              "# strongly conn components\t5\n"
              "quantiles               \t0          0.5        1          \n"
              "  in-deg                \t0          0          1          \n"
              "  out-deg               \t0          0          2          \n"
              "  label                 \t2          2          2          \n"
              "  multiplicity          \t2          2          2          \n"
              "  arc cost              \t0          0          1.5        \n"
              "  final cost            \t0          0          1.5        \n"),
      // Every arc but those with input label 2: labels 0 1 1 3.
      run("-L 2", {"-L", "2", "-n", "-q", "0.5", "a"},
          acceptor_head +
              "# of states             \t5\n"
              "# of arcs               \t4\n"
              "initial state           \t0\n"
              "# of final states       \t2\n"
              "# of eps                \t1\n"
              "# of accessible states  \t4\n"
              "# of coaccessible states\t5\n"
              "# of connected states   \t4\n"
              "# strongly conn components\t5\n"
              "quantiles               \t0          0.5        1          \n"
              "  in-deg                \t0          1          2          \n"
              "  out-deg               \t0          1          1          \n"
              "  eps in-deg            \t0          0          1          \n"
              "  eps out-deg           \t0          0          1          \n"
              "  label                 \t0          1          3          \n"
              "  multiplicity          \t1          1          1          \n"
              "  arc cost              \t0          0          0.5        \n"
              "  final cost            \t0          0          1.5        \n"),
      // Rows without data print their label alone; final costs do not vary (one
      // final state of weight one).
      run("label rows without data", {"-q", "0.5", "noarcs"},
          acceptor_head +
              "quantiles               \t0          0.5        1          \n"
              "  in-deg                \t0          0          0          \n"
              "  out-deg               \t0          0          0          \n"
              "  label                 \t\n"
              "  multiplicity          \t\n"),
      run("a label mode that admits no arc", {"-l", "7", "-q", "1", "a"},
          acceptor_head +
              "quantiles               \t0          1          \n"
              "  in-deg                \t0          0          \n"
              "  out-deg               \t0          0          \n"
              "  label                 \t\n"
              "  multiplicity          \t\n"
              "  final cost            \t0          1.5        \n"),
      // The smallest width: a million steps, of which -b keeps the last two.
      run("-q 1e-6 is the smallest width", {"-q", "1e-6", "-b", "0.999999", "-l", "7", "a"},
          acceptor_head +
              "quantiles               \t0.999999   1          \n"
              "  in-deg                \t0          0          \n"
              "  out-deg               \t0          0          \n"
              "  label                 \t\n"
              "  multiplicity          \t\n"
              "  final cost            \t0          1.5        \n"),
  });
}

// Every storage class is named as registered, with the counts read through its own
// operations (the string classes count nothing and are discovered from the start; kro1
// moves the weighted final onto an arc to an extra state).
TEST_F(KroInfoTest, NamesEveryClass) {
  // A log acceptor that is a single path 0 -3-> 1 -4-> 2 with final cost 0.25, the shape the
  // string classes require.
  KROPtr linear(MakeBasic(h, 0, SMRLog, 3, 0, {{0, 3, 3, 0.5f, 1}, {1, 4, 4, 0.f, 2}},
                          {{2, 0.25f}}));
  // Expected class name as printed, with its state and arc counts. kro1 gains one state and one
  // arc from the final weight moved onto an arc.
  struct Row {
    const char* cls;
    int states, arcs;
  } rows[] = {
      {"basic", 3, 2},        {"kro1", 4, 3},         {"prune", 3, 2},
      {"edit", 3, 2},         {"char_string", 3, 2},  {"short_string", 3, 2},
      {"int_string", 3, 2},   {"const", 3, 2},        {"indexed", 3, 2},
      {"input_epsilon", 3, 2}, {"output_grouped", 3, 2},
  };
  // Cases are collected first and run by hand below, because only a prefix of each output is
  // compared.
  std::vector<CliCase> cases;
  for (const Row& r : rows) {
    // A fresh copy for every class, so each conversion starts from the same linear machine.
    KRO* copy = KROBasicClass->copy(linear.get(), KROBasicClass, h);
    // The class is looked up by its registered name. The second argument is the source reported if
    // the lookup fails, as in the kroconvert messages that show source="-f arg".
    KROPtr m(KROConvert(copy, KROImportClass(r.cls, "test"), SMRLog));
    // Expected prefix: the three header lines with this class name, then the state and arc lines.
    cases.push_back(CliCase{
        .name = r.cls,
        .argv = {"kroinfo", "-n", "m"},
        .out = std::string("class                   \t") + r.cls +
               "\nsemiring                \tlog\ntransducer              \tn\n"
               "# of states             \t" + std::to_string(r.states) +
               "\n# of arcs               \t" + std::to_string(r.arcs) + "\n",
        .files = {{"m", MachineBytes(m.get())}},
    });
  }
  // Only the lines above are compared: the rest of -n is the same for every class.
  for (CliCase& c : cases) {
    // Runs the program with no standard input and only the file m.
    ChildResult res = RunCli(c.argv, "", c.files);
    // Standard error is printed with the class name when the run fails.
    EXPECT_EQ(res.status, 0) << c.name << ": " << res.err;
    // A cut to the expected length. If the output is shorter, the cut returns all of it and the
    // comparison fails.
    EXPECT_EQ(res.out.substr(0, c.out.size()), c.out) << c.name;
  }
}

// Failing command lines: each must exit with status 1, print nothing on standard output and print
// exactly the given text on standard error.
TEST_F(KroInfoTest, Errors) {
  // Shared prefix of the width message; the option and its value follow in quotes. Widths from
  // 1e-6 upward are accepted, as the Quantiles test shows.
  const std::string bad = "kroinfo: bad quantile width, not a number or below 1e-06: ";
  // The 1e-300 case names a missing file, yet reports the width rather than the open failure. Two
  // machine arguments print the usage text with no line before it.
  RunCliCases({
      run("-q nan", {"-q", "nan", "a"}, "", bad + "'-q nan'\n", 1),
      run("-q below the smallest width", {"-q", "1e-7", "a"}, "", bad + "'-q 1e-7'\n", 1),
      run("the width is checked before loading", {"-q", "1e-300", "missing"}, "",
          bad + "'-q 1e-300'\n", 1),
      run("-?", {"-?"}, "", usage_text, 1),
      run("unknown letter", {"-x", "a"}, "", "kroinfo: invalid option -- 'x'\n" + usage_text, 1),
      run("two machines", {"a", "t"}, "", usage_text, 1),
      run("missing file", {"-n", "missing"}, "",
          "kroinfo: ERROR: open failed, file=\"missing\" -- KROLoad.\n", 1),
  });
}

}  // namespace
