// kropush and kroreweight as programs: usage texts and errors, the delta check,
// hand-checked results, the relation kept by label pushing with the topology kept, and
// for every option on inputs of several classes the exact bytes that the library
// operation writes for the same loaded machine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classes/const.h"
#include "classes/indexed.h"
#include "core/basic.h"
#include "core/semiring.h"
#include "shortest/push.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

std::string Usage(const std::string& prog, const std::string& options) {
  return "KRO Version 4.0\n\nUsage: " + prog + " [-opts] [kro] \n    \nOptions:\n" + options +
         " -F file        output KRO file (for non-POSIX systems)\n"
         " -?             info/options\n";
}

const std::string push_usage =
    Usage("kropush",
          " -c             push costs\n"
          " -l             push labels\n"
          " -i             push toward initial state\n"
          " -f             push toward final states\n"
          " -r             remove residual cost (default: place final)\n"
          " -I             place residual cost initial (default: place final)\n"
          " -k             keep topology\n"
          " -d delta       use (float) delta for approximation\n"
          " -q type        queue discipline, one of:\n"
          "                acyclic, auto (default), fifo, shortest_first\n");
const std::string reweight_usage =
    Usage("kroreweight",
          " -i             reweight toward initial state\n"
          " -f             reweight toward final states\n"
          " -r             remove residual cost (default: place final)\n"
          " -I             place residual cost initial (default: place final)\n");

struct PushToolsTest : testing::Test {
  TestHandle h;
  std::string small;     // tropical acceptor 0 -1/1-> 1 -2/2-> 2 (final 3), 0 -3/4-> 2
  std::string labels;    // a transducer whose paths from 1 all emit 5 first
  std::string as_const;  // labels as const
  std::string indexed;   // small as indexed
  std::string log;       // log semiring with potentials stored
  std::string empty;     // no states
  void SetUp() override {
    KROPtr s(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}, {0, 3, 3, 4, 2}},
                       {{2, 3}}));
    small = MachineBytes(s.get());
    KROPtr l(MakeBasic(h, 1, SMRTropical, 4, 0,
                       {{0, 1, 0, 1, 1}, {1, 2, 5, 0, 2}, {1, 3, 5, 0, 3}},
                       {{2, 0}, {3, 0.5f}}));
    l->cls->setpotential(l.get(), 1, 7);
    labels = MachineBytes(l.get());
    KROPtr c(KROConvert(MachineFromBytes(labels, h), KROConstClass, SMRTropical));
    as_const = MachineBytes(c.get());
    KROPtr x(KROConvert(MachineFromBytes(small, h), &kro_indexed_class_rec, SMRTropical));
    indexed = MachineBytes(x.get());
    KROPtr g(MakeBasic(h, 0, SMRLog, 3, 0, {{0, 1, 1, 1, 1}, {0, 2, 2, 2, 1}, {1, 3, 3, 0.5f, 2}},
                       {{2, 0.25f}}));
    g->cls->setpotential(g.get(), 0, 1);
    g->cls->setpotential(g.get(), 1, 0.5f);
    log = MachineBytes(g.get());
    KROPtr e(MakeBasic(h, 0, SMRTropical, 0, -1, {}, {}));
    empty = MachineBytes(e.get());
  }
  CliFiles files() const {
    return {{"s", small}, {"t", labels}, {"c", as_const}, {"x", indexed}, {"l", log}, {"e", empty}};
  }
  std::string written(const std::vector<std::string>& argv) {
    ChildResult r = RunCli(argv, "", files());
    if (r.status != 0 || !r.err.empty())
      return "status " + std::to_string(r.status) + ": " + r.err;
    KROPtr m(MachineFromBytes(r.out, h));
    return std::string(m->cls->name) + " " + Describe(m.get());
  }
};

TEST_F(PushToolsTest, UsageErrors) {
  std::vector<CliCase> cases;
  auto row = [&](const std::string& prog, std::string name, std::vector<std::string> args,
                 std::string err) {
    args.insert(args.begin(), prog);
    cases.push_back(CliCase{.name = prog + " " + name, .argv = args, .status = 1, .err = err,
                            .files = files(), .absent = {"out"}});
  };
  for (auto [prog, usage] : {std::pair{std::string("kropush"), push_usage},
                             std::pair{std::string("kroreweight"), reweight_usage}}) {
    row(prog, "-?", {"-?"}, usage);
    row(prog, "-? among valid options", {"-i", "-F", "out", "-?", "s"}, usage);
    row(prog, "unknown letter", {"-z", "-F", "out", "s"}, prog + ": invalid option -- 'z'\n" + usage);
    row(prog, "-F without a file", {"s", "-F"},
        prog + ": option requires an argument -- 'F'\n" + usage);
    row(prog, "two machines", {"-F", "out", "s", "s"}, usage);
    row(prog, "missing file", {"-F", "out", "missing"},
        prog + ": ERROR: open failed, file=\"missing\" -- KROLoad.\n");
  }
  row("kropush", "-q without a word", {"s", "-q"},
      "kropush: option requires an argument -- 'q'\n" + push_usage);
  row("kropush", "-d without a value", {"s", "-d"},
      "kropush: option requires an argument -- 'd'\n" + push_usage);
  row("kropush", "-q word of no discipline", {"-c", "-q", "dijkstra", "-F", "out", "s"},
      push_usage);
  row("kropush", "-q a alone", {"-q", "a", "-F", "out", "s"}, push_usage);
  // kroreweight has no -c, -l, -k, -d or -q.
  for (std::string letter : {"c", "l", "k", "q"})
    row("kroreweight", "-" + letter, {"-" + letter, "-F", "out", "s"},
        "kroreweight: invalid option -- '" + letter + "'\n" + reweight_usage);
  RunCliCases(cases);
}

// A delta is read after loading; a bad, negative or not-a-number one ends the program
// with status 1 and nothing is written.
TEST_F(PushToolsTest, BadDelta) {
  std::vector<CliCase> cases;
  for (std::string d : {"0.5x", "-0.5", "-1e-30", "nan", "-inf", "x"}) {
    cases.push_back(CliCase{.name = "-d '" + d + "'",
                            .argv = {"kropush", "-c", "-f", "-d", d, "-F", "out", "s"},
                            .status = 1,
                            .err = "kropush: bad float: '-d " + d + "'\n",
                            .files = files(),
                            .absent = {"out"}});
  }
  cases.push_back(CliCase{.name = "delta after loading",
                          .argv = {"kropush", "-d", "-1", "missing"},
                          .status = 1,
                          .err = "kropush: ERROR: open failed, file=\"missing\" -- KROLoad.\n",
                          .files = files()});
  RunCliCases(cases);
}

TEST_F(PushToolsTest, Results) {
  // small pushed toward the final states: V = (0, 1, 3), total 6.
  const std::string to_final_dropped =
      "basic type 0 start 0\n0 final=Infinity pot=0\n  1:1/0 -> 1\n  3:3/1 -> 2\n"
      "1 final=Infinity pot=1\n  2:2/0 -> 2\n2 final=0 pot=3\n";
  const std::string to_final =
      "basic type 0 start 0\n0 final=Infinity pot=0\n  1:1/0 -> 1\n  3:3/1 -> 2\n"
      "1 final=Infinity pot=1\n  2:2/0 -> 2\n2 final=6 pot=3\n";
  // Toward the initial state: V = (6, 5, 3), the residual on the start's arcs.
  const std::string to_initial_on_start =
      "basic type 0 start 0\n0 final=Infinity pot=6\n  1:1/6 -> 1\n  3:3/7 -> 2\n"
      "1 final=Infinity pot=5\n  2:2/0 -> 2\n2 final=0 pot=3\n";
  const std::string small_unchanged =
      "basic type 0 start 0\n0 final=Infinity pot=0\n  1:1/1 -> 1\n  3:3/4 -> 2\n"
      "1 final=Infinity pot=0\n  2:2/2 -> 2\n2 final=3 pot=0\n";
  // The label 5 that every path from 1 emits moves onto the arc into 1; the stored
  // potential of state 1 stays.
  const std::string labels_to_initial =
      "basic type 1 start 0\n0 final=Infinity pot=0\n  1:5/1 -> 1\n1 final=Infinity pot=7\n"
      "  2:0/0 -> 2\n  3:0/0 -> 3\n2 final=0 pot=0\n3 final=0.5 pot=0\n";
  // Toward the final states the final weights move onto arcs into one new final state.
  const std::string labels_to_final =
      "basic type 1 start 0\n0 final=Infinity pot=0\n  1:0/1 -> 1\n1 final=Infinity pot=7\n"
      "  2:0/0 -> 2\n  3:0/0 -> 3\n2 final=Infinity pot=0\n  0:5/0 -> 4\n"
      "3 final=Infinity pot=0\n  0:5/0.5 -> 4\n4 final=0 pot=0\n";
  const std::string labels_unchanged =
      "basic type 1 start 0\n0 final=Infinity pot=0\n  1:0/1 -> 1\n1 final=Infinity pot=7\n"
      "  2:5/0 -> 2\n  3:5/0 -> 3\n2 final=0 pot=0\n3 final=0.5 pot=0\n";
  struct Row {
    std::vector<std::string> argv;
    std::string want;
  };
  const Row rows[] = {
      {{"kropush", "-c", "-f", "-r", "s"}, to_final_dropped},
      {{"kropush", "-c", "-f", "s"}, to_final},
      // The direction toward the final states wins whatever the order.
      {{"kropush", "-c", "-i", "-f", "-r", "s"}, to_final_dropped},
      {{"kropush", "-f", "-c", "-i", "-r", "s"}, to_final_dropped},
      {{"kropush", "-c", "-i", "-I", "s"}, to_initial_on_start},
      // An indexed machine is pushed in place and stays indexed.
      {{"kropush", "-c", "-f", "-r", "-q", "fifo", "-d", "0", "x"},
       "indexed" + to_final_dropped.substr(5)},
      // No option at all: the machine comes back as it was.
      {{"kropush", "s"}, small_unchanged},
      {{"kropush", "-i", "-r", "s"}, small_unchanged},
      {{"kropush", "-l", "-i", "t"}, labels_to_initial},
      {{"kropush", "-l", "-i", "c"}, labels_to_initial},
      {{"kropush", "-l", "-f", "t"}, labels_to_final},
      {{"kropush", "-l", "-i", "-f", "t"}, labels_to_final},
      // Keeping the topology: toward the initial state the start keeps its string,
      // toward the final states the final states do; nothing moves here.
      {{"kropush", "-l", "-k", "-f", "t"}, labels_unchanged},
      {{"kropush", "-l", "-k", "-i", "t"},
       "basic type 1 start 0\n0 final=Infinity pot=0\n  1:5/1 -> 1\n1 final=Infinity pot=7\n"
       "  2:0/0 -> 2\n  3:0/0 -> 3\n2 final=0 pot=0\n3 final=0.5 pot=0\n"},
      // Reweighting by the stored potentials of the log machine.
      {{"kroreweight", "l"},
       "basic type 0 start 0\n0 final=Infinity pot=1\n  1:1/1 -> 1\n  2:2/2 -> 1\n"
       "1 final=Infinity pot=0.5\n  3:3/0.5 -> 2\n2 final=0.25 pot=0\n"},
      {{"kroreweight", "-i", "-r", "l"},
       "basic type 0 start 0\n0 final=Infinity pot=1\n  1:1/0.5 -> 1\n  2:2/1.5 -> 1\n"
       "1 final=Infinity pot=0.5\n  3:3/0 -> 2\n2 final=0.25 pot=0\n"},
      {{"kroreweight", "-f", "s"}, small_unchanged},
      {{"kroreweight", "-i", "e"}, "basic type 0 start -1\n"},
      {{"kropush", "-c", "-l", "-f", "e"}, "basic type 0 start -1\n"},
  };
  for (const Row& r : rows) {
    std::string name;
    for (auto& a : r.argv) name += a + " ";
    SCOPED_TRACE(name);
    EXPECT_EQ(written(r.argv), r.want);
  }
}

// kropush -l -k keeps the weighted relation of random transducers in both directions,
// adds no state and leaves the stored potentials as they were.
TEST_F(PushToolsTest, KeepTopologyKeepsTheRelation) {
  for (uint32_t seed = 0; seed < 30; seed++) {
    RandomOptions o;
    o.type = 1;
    o.nstates = 6;
    o.narcs = 10;
    o.nlabels = 2;
    o.eps = 0.4;
    o.final_prob = 0.4;
    KROPtr in(RandomMachine(h, o, seed));
    for (int32_t s = 0; s < 6; s++) in->cls->setpotential(in.get(), s, float(s));
    Relation want = Enumerate(in.get());
    for (const char* dir : {"-i", "-f"}) {
      ChildResult r = RunCli({"kropush", "-l", "-k", dir}, MachineBytes(in.get()), {});
      ASSERT_EQ(r.status, 0) << r.err;
      KROPtr out(MachineFromBytes(r.out, h));
      EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), SMRTropical))
          << dir << " seed " << seed;
      ASSERT_EQ(out->cls->numstates(out.get()), 6) << dir << " seed " << seed;
      for (int32_t s = 0; s < 6; s++)
        EXPECT_EQ(out->cls->potential(out.get(), s), float(s)) << dir << " seed " << seed;
    }
  }
}

// Every option on every input writes exactly what the library writes for the same
// loaded machine, in mode 1.
TEST_F(PushToolsTest, SameAsLibrary) {
  using Op = std::function<KRO*(KRO*)>;
  auto push = [](uint32_t flags, int queue, float delta) -> Op {
    return [=](KRO* m) {
      KROPushOptions o;
      KRODefaultPushOptions(&o, m->smr);
      o.mode = 1;
      o.flags = flags;
      o.queue = queue;
      if (delta >= 0) o.delta = delta;
      return KROOptPush(m, &o);
    };
  };
  auto reweight = [](uint32_t flags) -> Op {
    return [=](KRO* m) {
      KROReweightOptions o;
      KRODefaultReweightOptions(&o, m->smr);
      o.mode = 1;
      o.flags = flags;
      return KROOptReweight(m, &o);
    };
  };
  const std::vector<LibraryCase> ops = {
      {{"kropush"}, push(0, 0, -1)},
      {{"kropush", "-c", "-f"}, push(0x102, 0, -1)},
      {{"kropush", "-c", "-i", "-r"}, push(0x181, 0, -1)},
      {{"kropush", "-c", "-i", "-I", "-q", "s"}, push(0x121, 4, -1)},
      {{"kropush", "-c", "-f", "-d", "0.25", "-q", "fifo"}, push(0x102, 1, 0.25f)},
      {{"kropush", "-l", "-f"}, push(0x202, 0, -1)},
      {{"kropush", "-l", "-i"}, push(0x201, 0, -1)},
      {{"kropush", "-l", "-k", "-f"}, push(0x602, 0, -1)},
      {{"kropush", "-l", "-c", "-k", "-i", "-r"}, push(0x781, 0, -1)},
      {{"kroreweight"}, reweight(0)},
      {{"kroreweight", "-i"}, reweight(0x1)},
      {{"kroreweight", "-f", "-I"}, reweight(0x22)},
      {{"kroreweight", "-i", "-f", "-r"}, reweight(0x83)},
  };
  CliFiles inputs = files();
  inputs.pop_back();  // the empty machine is covered above
  ExpectSameAsLibrary(ops, inputs, h);
  KROPtr want(push(0x302, 0, -1)(MachineFromBytes(as_const, h)));
  RunCliCases({
      {.name = "standard input", .argv = {"kropush", "-c", "-l", "-f"}, .input = as_const,
       .out = MachineBytes(want.get())},
      {.name = "-F", .argv = {"kropush", "-c", "-l", "-f", "-F", "out", "c"}, .files = inputs,
       .created = {{"out", MachineBytes(want.get())}}},
  });
}

}  // namespace
