// kropotentials and kroprune as programs: usage texts and errors, the delta and cost
// checks, hand-checked results, and for every option on inputs of several classes the
// exact bytes that the library operation writes for the same loaded machine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/semiring.h"
#include "shortest/potentials.h"
#include "shortest/prune.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Builds the expected usage text: the version banner, the program's own option lines, then the -F
// and -? lines both tools share. The space after "[kro]" and the line of four spaces are part of
// the bytes compared.
std::string Usage(const std::string& prog, const std::string& options) {
  return "KRO Version 4.0\n\nUsage: " + prog + " [-opts] [kro] \n    \nOptions:\n" + options +
         " -F file        output KRO file (for non-POSIX systems)\n"
         " -?             info/options\n";
}

// The -q lines appear after each program's own options in both usage texts.
const std::string queue_lines =
    " -q type        queue discipline, one of:\n"
    "                acyclic, auto (default), fifo, shortest_first\n";
const std::string potentials_usage = Usage("kropotentials",
                                           " -i             use sum from initial state\n"
                                           " -f             use sum to final state\n"
                                           " -1             use SMROne\n"
                                           " -d delta       use (float) delta for approximation\n" +
                                               queue_lines);
const std::string prune_usage = Usage("kroprune",
                                      " -c x           prune to threshold of cost x\n"
                                      " -n x           prune to threshold of x # of states\n" +
                                          queue_lines);

// Builds five machines once per test and keeps each as serialized bytes, so any test can hand them
// to a child process as the files named in files().
struct PotentialsPruneToolsTest : testing::Test {
  TestHandle h;
  std::string cyclic;   // tropical, a cycle, a state the start does not reach
  std::string as_const; // the same as const (no setpotential, no deletestates)
  std::string sorted;   // acyclic with ids in topological order
  std::string log;      // log semiring, two parallel arcs
  std::string empty;    // no states, no start
  void SetUp() override {
    // Arcs read as {source, input, output, weight, destination}; Results shows {0,1,2,1,1} as
    // "1:2/1 -> 1" under state 0. Finals are {state, weight}. Arcs 1→2→3→1 form the cycle, state 4
    // is final but has no incoming arc, and state 5 is reached only from 0 and is not final.
    KROPtr c(MakeBasic(h, 1, SMRTropical, 6, 0,
                       {{0, 1, 2, 1, 1},
                        {0, 2, 0, 4, 2},
                        {1, 3, 3, 2, 2},
                        {2, 4, 1, 1, 3},
                        {3, 5, 5, 0.5f, 1},
                        {4, 6, 6, 3, 3},
                        {0, 7, 7, 0.25f, 5}},
                       {{3, 2}, {4, 1}}));
    cyclic = MachineBytes(c.get());
    // Converted from the loaded bytes of cyclic, so c holds the same states, arcs and weights in
    // the const class.
    KROPtr k(KROConvert(MachineFromBytes(cyclic, h), KROConstClass, SMRTropical));
    as_const = MachineBytes(k.get());
    // Two paths, 0→1→3 costing 1+1+0.5 = 2.5 and 0→2→3 costing 3+0.5+0.5 = 4, meet at the only
    // final state.
    KROPtr s(MakeBasic(h, 0, SMRTropical, 4, 0,
                       {{0, 1, 1, 1, 1}, {0, 2, 2, 3, 2}, {1, 3, 3, 1, 3}, {2, 4, 4, 0.5f, 3}},
                       {{3, 0.5f}}));
    sorted = MachineBytes(s.get());
    // Arcs of weight 1 and 2 both run from 0 to 1, then one of weight 0.5 runs to final state 2.
    KROPtr l(MakeBasic(h, 0, SMRLog, 3, 0, {{0, 1, 1, 1, 1}, {0, 2, 2, 2, 1}, {1, 3, 3, 0.5f, 2}},
                       {{2, 0.25f}}));
    log = MachineBytes(l.get());
    // Zero states with start -1.
    KROPtr e(MakeBasic(h, 0, SMRTropical, 0, -1, {}, {}));
    empty = MachineBytes(e.get());
  }
  CliFiles files() const {
    return {{"m", cyclic}, {"c", as_const}, {"s", sorted}, {"l", log}, {"e", empty}};
  }
  // Returns the class name and Describe text of the machine the program writes to stdout. A
  // nonzero status or any stderr text is returned instead, as text, so the caller's EXPECT_EQ
  // shows it in its diff.
  std::string written(const std::vector<std::string>& argv) {
    ChildResult r = RunCli(argv, "", files());
    if (r.status != 0 || !r.err.empty())
      return "status " + std::to_string(r.status) + ": " + r.err;
    KROPtr m(MachineFromBytes(r.out, h));
    return std::string(m->cls->name) + " " + Describe(m.get());
  }
};

TEST_F(PotentialsPruneToolsTest, UsageErrors) {
  std::vector<CliCase> cases;
  // Each row prepends the program name, expects status 1 and exactly err on stderr, and checks
  // that no file "out" was created.
  auto row = [&](const std::string& prog, std::string name, std::vector<std::string> args,
                 std::string err) {
    args.insert(args.begin(), prog);
    cases.push_back(CliCase{.name = prog + " " + name, .argv = args, .status = 1, .err = err,
                            .files = files(), .absent = {"out"}});
  };
  for (auto [prog, usage] : {std::pair{std::string("kropotentials"), potentials_usage},
                             std::pair{std::string("kroprune"), prune_usage}}) {
    row(prog, "-?", {"-?"}, usage);
    // -? still prints only the usage after valid options, and -F out is never written.
    row(prog, "-? among valid options", {"-F", "out", "-?", "m"}, usage);
    row(prog, "unknown letter", {"-z", "-F", "out", "m"},
        prog + ": invalid option -- 'z'\n" + usage);
    row(prog, "-q without a word", {"m", "-q"},
        prog + ": option requires an argument -- 'q'\n" + usage);
    // Words naming no discipline print the usage alone, with no "invalid option" line. "a" begins
    // both acyclic and auto, while other tests accept "f", "s" and "ac".
    row(prog, "-q word of no discipline", {"-q", "dijkstra", "-F", "out", "m"}, usage);
    row(prog, "-q a alone", {"-q", "a", "-F", "out", "m"}, usage);
    row(prog, "-q empty word", {"-q", "", "-F", "out", "m"}, usage);
    // A second machine argument is refused with the usage, before anything is written.
    row(prog, "two machines", {"-F", "out", "m", "m"}, usage);
    row(prog, "missing file", {"-F", "out", "missing"},
        prog + ": ERROR: open failed, file=\"missing\" -- KROLoad.\n");
  }
  // Letters of kropotentials' option string without a handler.
  row("kropotentials", "-n", {"-n", "-F", "out", "m"}, potentials_usage);
  // "-p" fails even after a valid "-i".
  row("kropotentials", "-p", {"-i", "-p", "-F", "out", "m"}, potentials_usage);
  // kroprune takes no delta.
  row("kroprune", "-d", {"-d", "0.1", "-F", "out", "m"},
      "kroprune: invalid option -- 'd'\n" + prune_usage);
  RunCliCases(cases);
}

// Deltas and costs are read after loading: the first bad one ends the program with
// status 1 and nothing is written. A negative or not-a-number delta is refused.
TEST_F(PotentialsPruneToolsTest, BadValues) {
  std::vector<CliCase> cases;
  // The message echoes the option and its text. "-1e-30" shows that even a negative value next to
  // zero is refused.
  for (std::string d : {"0.5x", "-0.5", "-1e-30", "nan", "-nan", "-inf", "x"}) {
    cases.push_back(CliCase{.name = "-d '" + d + "'",
                            .argv = {"kropotentials", "-f", "-d", d, "-F", "out", "m"},
                            .status = 1,
                            .err = "kropotentials: bad float: '-d " + d + "'\n",
                            .files = files(),
                            .absent = {"out"}});
  }
  // "-1" is a bad delta, yet the open failure is the message, since the file is loaded before the
  // delta is read.
  cases.push_back(CliCase{.name = "delta after loading",
                          .argv = {"kropotentials", "-d", "-1", "missing"},
                          .status = 1,
                          .err = "kropotentials: ERROR: open failed, file=\"missing\" -- KROLoad.\n",
                          .files = files()});
  // The cost message names the semiring of the loaded machine: tropical for m, log for l below.
  for (std::string c : {"abc", "1x", "--1"}) {
    cases.push_back(CliCase{.name = "-c '" + c + "'",
                            .argv = {"kroprune", "-c", c, "-F", "out", "m"},
                            .status = 1,
                            .err = "kroprune: bad cost argument for tropical semiring: '-c " + c +
                                   "'\n",
                            .files = files(),
                            .absent = {"out"}});
  }
  cases.push_back(CliCase{.name = "cost of the log semiring",
                          .argv = {"kroprune", "-c", "0.5y", "l"},
                          .status = 1,
                          .err = "kroprune: bad cost argument for log semiring: '-c 0.5y'\n",
                          .files = files()});
  // Asked for the topological order by state id, a cyclic machine is an error of the
  // queue.
  cases.push_back(CliCase{.name = "-q acyclic on a cycle",
                          .argv = {"kroprune", "-q", "acyclic", "-F", "out", "m"},
                          .status = 1,
                          .err = "kroprune: ERROR: KRO non-acyclic -- shortestdistance.\n",
                          .files = files(),
                          .absent = {"out"}});
  // "ac" is accepted as acyclic, and kropotentials reports the same error from shortestdistance.
  cases.push_back(CliCase{.name = "kropotentials -q acyclic on a cycle",
                          .argv = {"kropotentials", "-i", "-q", "ac", "m"},
                          .status = 1,
                          .err = "kropotentials: ERROR: KRO non-acyclic -- shortestdistance.\n",
                          .files = files()});
  RunCliCases(cases);
}

TEST_F(PotentialsPruneToolsTest, Results) {
  // Splits the space-separated potentials and places them in the Describe text of cyclic; pots
  // must hold six words, one per state.
  auto cyc = [](const std::string& pots) {
    // The cyclic transducer with the potentials of states 0..5 in order.
    std::vector<std::string> p;
    size_t at = 0;
    while (at < pots.size()) {
      size_t sp = pots.find(' ', at);
      if (sp == std::string::npos) sp = pots.size();
      p.push_back(pots.substr(at, sp - at));
      at = sp + 1;
    }
    return "basic type 1 start 0\n"
           "0 final=Infinity pot=" + p[0] + "\n"
           "  1:2/1 -> 1\n"
           "  2:0/4 -> 2\n"
           "  7:7/0.25 -> 5\n"
           "1 final=Infinity pot=" + p[1] + "\n"
           "  3:3/2 -> 2\n"
           "2 final=Infinity pot=" + p[2] + "\n"
           "  4:1/1 -> 3\n"
           "3 final=2 pot=" + p[3] + "\n"
           "  5:5/0.5 -> 1\n"
           "4 final=1 pot=" + p[4] + "\n"
           "  6:6/3 -> 3\n"
           "5 final=Infinity pot=" + p[5] + "\n";
  };
  // Tropical distances from start 0: state 1 is 1, state 2 is min(4, 1+2) = 3, and state 3 is 3+1
  // = 4. State 5 is 0.25, and unreachable state 4 stays Infinity.
  const std::string forward = cyc("0 1 3 4 Infinity 0.25");
  // Distances to a final weight: 3 is its own 2, 2 is 1+2 = 3, 1 is 2+3 = 5, and 4 is min(1, 3+2)
  // = 1. State 0 is min(1+5, 4+3) = 6; 5 reaches no final, so it is Infinity.
  const std::string final = cyc("6 5 3 2 1 Infinity");
  // With neither -i nor -f, every potential is 0, as it is with -1.
  const std::string ones = cyc("0 0 0 0 0 0");
  struct Row {
    std::vector<std::string> argv;
    std::string want;
  };
  // -f together with -i gives the forward result. In the sorted case, 2 is 0.5+0.5 = 1, 1 is 1+0.5
  // = 1.5, and 0 is min(1+1.5, 3+1) = 2.5. Pruning s with -c 0 keeps only the 2.5 path, and final
  // state 3 is renumbered 2. Pruning c with -c 0.5 keeps costs within 6.5 of the best, 6. That
  // drops 0→2 (path 7) and 3→1 (a lap adds 3.5). -n 2 leaves only the start; -c -1 leaves nothing.
  const Row rows[] = {
      {{"kropotentials", "m"}, ones},
      {{"kropotentials", "-i", "m"}, forward},
      {{"kropotentials", "-f", "m"}, final},
      {{"kropotentials", "-f", "-i", "m"}, forward},
      {{"kropotentials", "-f", "-1", "m"}, ones},
      {{"kropotentials", "-f", "-q", "fifo", "c"}, final},
      {{"kropotentials", "-i", "-q", "best_first", "-d", "0", "m"}, forward},
      // The reversed machine the distances to the final states run on is acyclic but
      // never sorted: "acyclic" orders it by its components.
      {{"kropotentials", "-f", "-q", "acyclic", "s"},
       "basic type 0 start 0\n"
       "0 final=Infinity pot=2.5\n"
       "  1:1/1 -> 1\n"
       "  2:2/3 -> 2\n"
       "1 final=Infinity pot=1.5\n"
       "  3:3/1 -> 3\n"
       "2 final=Infinity pot=1\n"
       "  4:4/0.5 -> 3\n"
       "3 final=0.5 pot=0.5\n"},
      {{"kroprune", "-c", "0", "-q", "acyclic", "s"},
       "basic type 0 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:1/1 -> 1\n"
       "1 final=Infinity pot=0\n"
       "  3:3/1 -> 2\n"
       "2 final=0.5 pot=0\n"},
      // Without a threshold the states on no successful path go: 4 and 5.
      {{"kroprune", "m"},
       "basic type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:2/1 -> 1\n"
       "  2:0/4 -> 2\n"
       "1 final=Infinity pot=0\n"
       "  3:3/2 -> 2\n"
       "2 final=Infinity pot=0\n"
       "  4:1/1 -> 3\n"
       "3 final=2 pot=0\n"
       "  5:5/0.5 -> 1\n"},
      // From const, by copy.
      {{"kroprune", "-c", "0.5", "c"},
       "basic type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:2/1 -> 1\n"
       "1 final=Infinity pot=0\n"
       "  3:3/2 -> 2\n"
       "2 final=Infinity pot=0\n"
       "  4:1/1 -> 3\n"
       "3 final=2 pot=0\n"},
      {{"kroprune", "-n", "2", "m"}, "basic type 1 start 0\n0 final=Infinity pot=0\n"},
      {{"kroprune", "-c", "-1", "m"}, "basic type 1 start -1\n"},
      {{"kroprune", "e"}, "basic type 0 start -1\n"},
      {{"kropotentials", "-f", "e"}, "basic type 0 start -1\n"},
  };
  for (const Row& r : rows) {
    std::string name;
    for (auto& a : r.argv) name += a + " ";
    // Names each row by its argv so a failing comparison shows which command produced it.
    SCOPED_TRACE(name);
    EXPECT_EQ(written(r.argv), r.want);
  }
}

// Every option on every input writes exactly what the library writes for the same
// loaded machine, in mode 1; kroprune without -q uses the automatic discipline.
TEST_F(PotentialsPruneToolsTest, SameAsLibrary) {
  using Op = std::function<KRO*(KRO*)>;
  // Mirrors kropotentials in mode 1: direction 0, 1 or 2 and a queue number. A negative delta
  // leaves the default delta of the machine's semiring in place.
  auto pot = [](int direction, int queue, float delta) -> Op {
    return [=](KRO* m) {
      KROPotentialsOptions o;
      KRODefaultPotentialsOptions(&o, m->smr);
      o.mode = 1;
      o.direction = direction;
      o.queue = queue;
      if (delta >= 0) o.delta = delta;
      return KROOptPotentials(m, &o);
    };
  };
  // A null cost keeps the default threshold. Otherwise the text is read with SMRAToCost in the
  // machine's own semiring, so "Infinity" and "0.5" mean what the program reads.
  auto prune = [](const char* cost, int nstates, int queue) -> Op {
    return [=](KRO* m) {
      KROPruneOptions o;
      KRODefaultPruneOptions(&o, m->smr);
      o.mode = 1;
      o.nstates = nstates;
      o.queue = queue;
      if (cost) {
        char* end;
        o.threshold = SMRAToCost(m->smr, cost, &end);
      }
      return KROOptPrune(m, &o);
    };
  };
  // The pairs fix the option mapping: -i is direction 1 and -f is 2; fifo is queue 1 and
  // shortest_first is 4, and "f" and "s" select them too. No -n means nstates 0x7fffffff, while
  // "-n abc" means 0 and "-d ''" means delta 0.
  const std::vector<LibraryCase> ops = {
      {{"kropotentials"}, pot(0, 0, -1)},
      {{"kropotentials", "-i"}, pot(1, 0, -1)},
      {{"kropotentials", "-f"}, pot(2, 0, -1)},
      {{"kropotentials", "-i", "-q", "fifo"}, pot(1, 1, -1)},
      {{"kropotentials", "-f", "-q", "shortest_first", "-d", "0.25"}, pot(2, 4, 0.25f)},
      {{"kropotentials", "-f", "-q", "auto", "-d", ""}, pot(2, 0, 0)},
      {{"kroprune"}, prune(nullptr, 0x7fffffff, 0)},
      {{"kroprune", "-c", "0"}, prune("0", 0x7fffffff, 0)},
      {{"kroprune", "-c", "1.5", "-q", "f"}, prune("1.5", 0x7fffffff, 1)},
      {{"kroprune", "-c", "Infinity", "-n", "4"}, prune("Infinity", 4, 0)},
      {{"kroprune", "-n", "abc"}, prune(nullptr, 0, 0)},
      {{"kroprune", "-q", "s", "-c", "0.5"}, prune("0.5", 0x7fffffff, 4)},
  };
  const CliFiles inputs = files();
  ExpectSameAsLibrary(ops, inputs, h);
  // The expected bytes come from the library run on the const machine. Reading it from stdin or
  // writing with -F must give those same bytes.
  KROPtr want(pot(2, 0, -1)(MachineFromBytes(as_const, h)));
  RunCliCases({
      {.name = "standard input", .argv = {"kropotentials", "-f"}, .input = as_const,
       .out = MachineBytes(want.get())},
      {.name = "-F", .argv = {"kropotentials", "-f", "-F", "out", "c"}, .files = inputs,
       .created = {{"out", MachineBytes(want.get())}}},
  });
}

}  // namespace
