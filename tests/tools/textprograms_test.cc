// krocompile and kroprint as programs: usage, options, messages, files, and the round
// trip of random machines through both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/renumber.h"
#include "support/test_handle.h"

namespace {

// The exact standard-error text krocompile writes for -? and for bad usage. Cases compare whole
// strings, so any change to the program's help must be copied here.
const std::string compile_usage =
    "KRO Version 4.0\n"
    "\n"
    "Usage: krocompile [-opts] [kro] \n"
    "    \n"
    "Options:\n"
    " -t             transducer\n"
    " -i symbols     input arc symbols\n"
    " -o symbols     output arc symbols\n"
    " -S symbols     state symbols\n"
    " -f kroclass    set KRO class to \"kroclass\", one of:\n"
    "                  basic (default), const, const_indexed, const_input_indexed,\n"
    "                  const_output_indexed, epsilon, kro1, grouped, indexed,\n"
    "                  input_epsilon, input_grouped, input_indexed, output_epsilon,\n"
    "                  output_grouped, output_indexed, prune\n"
    " -s smr         set semiring to \"smr\", one of:\n"
    "                  boolean, log, real, trivial, tropical (default)\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

// In kroprint, -s names the state symbols. In krocompile, -s sets the semiring and -S names the
// states.
const std::string print_usage =
    "KRO Version 4.0\n"
    "\n"
    "Usage: kroprint [-opts] [kro] \n"
    "    \n"
    "Options:\n"
    " -i symbols     input arc symbols\n"
    " -o symbols     output arc symbols\n"
    " -s symbols     state symbols\n"
    " -l             long format\n"
    " -?             info/options\n";

struct TextProgramsTest : testing::Test {
  // Owns the machines the fixture builds and loads; every MakeBasic and MachineFromBytes call here
  // is given it.
  TestHandle h;
  // A machine file: start 0, arc 0 -5:6/2.5-> 1, state 1 final, state 2 alone.
  std::string machine;
  std::string acceptor;  // 0 -3-> 1, 1 final 0.5
  void SetUp() override {
    // A type 1 (transducer) tropical machine with 3 states and start 0. Arcs are {source, input,
    // output, weight, target} and finals are {state, weight}. State 2 has neither, so kroprint
    // shows it with an Infinity final.
    KROPtr t(MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 5, 6, 2.5f, 1}}, {{1, 0.f}}));
    KROPtr a(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 3, 3, 0.f, 1}}, {{1, 0.5f}}));
    // The serialized bytes serve both as file contents and as standard input for the programs.
    machine = MachineBytes(t.get());
    acceptor = MachineBytes(a.get());
  }
  // The description of the machine that krocompile writes for these arguments and
  // input, or its standard error and status.
  std::string compiled(std::vector<std::string> args, const std::string& input,
                       const CliFiles& files = {}) {
    // Callers pass only the options; the program name is added as argv[0].
    args.insert(args.begin(), "krocompile");
    ChildResult r = RunCli(args, input, files);
    // Folding the status and standard error into the returned string lets one EXPECT_EQ show why a
    // run failed.
    if (r.status != 0) return "status " + std::to_string(r.status) + ": " + r.err;
    KROPtr m(MachineFromBytes(r.out, h));
    // For example "basic/tropical type 0 start 0\n...", so a wrong class or semiring shows up in
    // the same comparison as the structure.
    return std::string(m->cls->name) + "/" + m->smr->name + " " + Describe(m.get());
  }
};

TEST_F(TextProgramsTest, UsageAndMessages) {
  const CliFiles files = {
      {"m", machine}, {"bad.txt", "0 1 5\nx\n"}, {"syms", "a\n"}, {"good.syms", "a 1\n"}};
  // Each case checks the status, the whole standard error and that no "absent" file was created.
  // The ordering cases pin down that -f is checked before the argument count and that the machine
  // file is opened before any symbol file.
  RunCliCases({
      {.name = "krocompile -?", .argv = {"krocompile", "-?"}, .status = 1, .err = compile_usage},
      {.name = "krocompile two arguments",
       .argv = {"krocompile", "a", "b"},
       .status = 1,
       .err = compile_usage},
      {.name = "krocompile unknown letter",
       .argv = {"krocompile", "-l"},
       .status = 1,
       .err = "krocompile: invalid option -- 'l'\n" + compile_usage},
      {.name = "kroprint -?", .argv = {"kroprint", "-?"}, .status = 1, .err = print_usage},
      {.name = "kroprint has no -F",
       .argv = {"kroprint", "-F", "out", "m"},
       .status = 1,
       .err = "kroprint: invalid option -- 'F'\n" + print_usage,
       .files = files,
       .absent = {"out"}},
      {.name = "kroprint two arguments",
       .argv = {"kroprint", "m", "m"},
       .status = 1,
       .err = print_usage,
       .files = files},
      {.name = "missing input",
       .argv = {"krocompile", "nofile"},
       .status = 1,
       .err = "krocompile: can't open nofile -- KROLoad.\n"},
      {.name = "unreadable input",
       .argv = {"krocompile", "."},
       .status = 1,
       .err = "krocompile: can't read . -- KROLoad.\n"},
      {.name = "bad line, no output file",
       .argv = {"krocompile", "-F", "out", "bad.txt"},
       .status = 1,
       .err = "krocompile: ERROR: bad non-negative integer at field 1, line 2 of bad.txt:\t'x'.\n",
       .files = files,
       .absent = {"out"}},
      {.name = "bad line from stdin",
       .argv = {"krocompile", "-F", "out"},
       .input = "0 1\n\n",
       .status = 1,
       .err = "krocompile: empty line on line 2 of stdin:\t\n\n",
       .absent = {"out"}},
      {.name = "unknown class",
       .argv = {"krocompile", "-f", "nope"},
       .status = 1,
       .err = "krocompile: ERROR: unknown KRO class: \"nope\", source=\"-f arg\" -- "
              "KROImportClass.\n"},
      {.name = "unknown semiring",
       .argv = {"krocompile", "-s", "nope"},
       .status = 1,
       .err = "krocompile: ERROR: unknown semiring: \"nope\", source=\"-s arg\" -- SMRImport.\n"},
      {.name = "unknown class before the usage check",
       .argv = {"krocompile", "-f", "nope", "a", "b"},
       .status = 1,
       .err = "krocompile: ERROR: unknown KRO class: \"nope\", source=\"-f arg\" -- "
              "KROImportClass.\n"},
      {.name = "missing symbol file",
       .argv = {"krocompile", "-i", "none"},
       .input = "0\n",
       .status = 1,
       .err = "krocompile: ERROR: can't open \"none\" -- krosymload.\n"},
      {.name = "missing input before symbol file",
       .argv = {"krocompile", "-i", "none", "nofile"},
       .status = 1,
       .err = "krocompile: can't open nofile -- KROLoad.\n"},
      {.name = "bad symbol file",
       .argv = {"krocompile", "-S", "syms", "-F", "out"},
       .input = "0\n",
       .status = 1,
       .err = "krocompile: ERROR: wrong number of columns on line 1 of syms -- krosymload:\ta\n.\n",
       .files = files,
       .absent = {"out"}},
      {.name = "kroprint missing machine",
       .argv = {"kroprint", "nofile"},
       .status = 1,
       .err = "kroprint: ERROR: open failed, file=\"nofile\" -- KROLoad.\n"},
      {.name = "kroprint unmatched symbol",
       .argv = {"kroprint", "-s", "good.syms", "m"},
       .status = 1,
       .err = "kroprint: ERROR: unmatched symbol, '0' -- kronum2sym.\n",
       .files = files},
      {.name = "kroprint bad symbol file",
       .argv = {"kroprint", "-i", "syms", "m"},
       .status = 1,
       .err = "kroprint: ERROR: wrong number of columns on line 1 of syms -- krosymload:\ta\n.\n",
       .files = files},
  });
}

TEST_F(TextProgramsTest, Compiling) {
  // "in" maps a→1 and b→2, "out" maps x→7, "st" maps s→0 and t→1.
  const CliFiles syms = {{"in", "a 1\nb 2\n"}, {"out", "x 7\n"}, {"st", "s 0\nt 1\n"}};
  // Trace for "all tables": "s t a x 0.5" becomes 0 -1:7/0.5-> 1, and the lone "t" makes state 1
  // final with weight 0.
  const std::string transducer =
      "basic/tropical type 1 start 0\n0 final=Infinity pot=0\n  1:7/0.5 -> 1\n1 final=0 pot=0\n";
  // Each row holds the options, the text on standard input and the expected description. A line
  // with only a state marks it final with weight 0; a state never listed as final keeps Infinity.
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string input, want;
  } rows[] = {
      {"defaults",
       {},
       "0 1 5\n1\n",
       "basic/tropical type 0 start 0\n0 final=Infinity pot=0\n  5:5/0 -> 1\n1 final=0 pot=0\n"},
      {"semiring and type",
       {"-s", "log", "-t"},
       "0 1 5 6 0.5\n",
       "basic/log type 1 start 0\n0 final=Infinity pot=0\n  5:6/0.5 -> 1\n1 final=Infinity "
       "pot=0\n"},
      {"header overrides the options",
       {"-s", "real", "-t"},
       "::KRO:: basic boolean acceptor\n0 1 5\n",
       "basic/boolean type 0 start 0\n0 final=0 pot=1\n  5:5/1 -> 1\n1 final=0 pot=1\n"},
      {"all tables", {"-t", "-S", "st", "-i", "in", "-o", "out"}, "s t a x 0.5\nt\n", transducer},
      {"acceptor: a lone output table reads the labels",
       {"-o", "out"},
       "0 1 x\n",
       "basic/tropical type 0 start 0\n0 final=Infinity pot=0\n  7:7/0 -> 1\n"
       "1 final=Infinity pot=0\n"},
      {"transducer: tables stay on their sides",
       {"-t", "-o", "out"},
       "0 1 1 x\n",
       "basic/tropical type 1 start 0\n0 final=Infinity pot=0\n  1:7/0 -> 1\n"
       "1 final=Infinity pot=0\n"},
      {"transducer header without -t keeps the acceptor rule",
       {"-o", "out"},
       "::KRO:: basic tropical transducer\n0 1 x 7\n",
       "basic/tropical type 1 start 0\n0 final=Infinity pot=0\n  7:7/0 -> 1\n"
       "1 final=Infinity pot=0\n"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    // SCOPED_TRACE above names the failing row in the gtest output.
    EXPECT_EQ(compiled(r.args, r.input, syms), r.want);
  }
  // -F writes the file and nothing to standard output.
  ChildResult r =
      RunCli({"krocompile", "-F", "out.kro"}, "0\n", {}, nullptr, [&](const std::string& dir) {
        // The callback gets the directory of the first run, so the written file can be read back
        // before it is cleaned up. "0\t\n" is a lone final state 0 with a weight of 0, printed
        // empty.
        ChildResult p = RunCli({"kroprint", dir + "/out.kro"}, "", {});
        EXPECT_EQ(p.out, "0\t\n");
      });
  EXPECT_EQ(r.status, 0);
  // With -F the machine goes only to the file.
  EXPECT_EQ(r.out, "");
}

TEST_F(TextProgramsTest, Printing) {
  const CliFiles files = {{"m", machine},
                          {"a", acceptor},
                          {"st", "s0 0\ns1 1\ns2 2\n"},
                          {"in", "eps 0\nfive 5\n"},
                          {"out", "six 6\nthree 3\n"}};
  // Shared builder for cases that run kroprint on the fixture files; only the name, options and
  // expected output vary.
  auto run = [&](const char* name, std::vector<std::string> args, std::string out) {
    args.insert(args.begin(), "kroprint");
    return CliCase{.name = name, .argv = args, .out = out, .files = files};
  };
  // In the output, a final weight of 0 prints as an empty field, and a state that is not final
  // prints as "state\tInfinity". -l adds the ::KRO:: header line, and each table replaces the
  // numbers on its own column.
  RunCliCases({
      run("file", {"m"}, "0\t1\t5\t6\t2.5\n1\t\n2\tInfinity\n"),
      {.name = "standard input",
       .argv = {"kroprint"},
       .input = machine,
       .out = "0\t1\t5\t6\t2.5\n1\t\n2\tInfinity\n"},
      run("long", {"-l", "m"},
          "::KRO:: basic tropical transducer\n0\t1\t5\t6\t2.5\n1\t\n2\tInfinity\n"),
      run("tables", {"-s", "st", "-i", "in", "-o", "out", "m"},
          "s0\ts1\tfive\tsix\t2.5\ns1\t\ns2\tInfinity\n"),
      run("acceptor: a lone output table names the labels", {"-o", "out", "a"},
          "0\t1\tthree\t\n1\t0.5\n"),
  });
  // A full disk is an error, not a success.
  ChildResult full = RunCommand(
      "PATH=" + std::string(KRO_BIN_DIR) + ":$PATH kroprint >/dev/full",
      machine);
  // Writes to /dev/full fail, so kroprint must report the failed write and exit 1. The shell finds
  // the built program through KRO_BIN_DIR placed first in PATH.
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "kroprint: ERROR: write failed, file=\"stdout\" -- kroprint.\n");
}

// The demo's example compiles and prints back.
TEST_F(TextProgramsTest, Example) {
  const std::string dir = std::string(KRO_SOURCE_DIR) + "/examples/";
  ChildResult bytes = RunCli({"krocompile", "-i", dir + "words.syms", dir + "words.txt"}, "", {});
  // ASSERT stops here so an error text is never fed to kroprint as a machine.
  ASSERT_EQ(bytes.status, 0) << bytes.err;
  // The binary machine on krocompile's standard output becomes kroprint's standard input.
  ChildResult text = RunCli({"kroprint", "-l", "-i", dir + "words.syms"}, bytes.out, {});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out,
            "::KRO:: basic tropical acceptor\n0\t1\tc\t\n1\t2\ta\t\n2\t3\tr\t0.5\n"
            "2\t4\tt\t1.25\n3\t5\tt\t\n3\t6\ts\t\n3\t\n4\t6\ts\t\n4\t0.25\n5\t\n6\t0.75\n");
}

// Random machines in every semiring, with potentials, through kroprint -l and
// krocompile: equal to the input with states numbered in printing order.
TEST_F(TextProgramsTest, RoundTripThroughThePrograms) {
  // A fixed seed makes every round's machine the same on each run. Changing the order or number of
  // rng() calls below changes all later machines.
  std::mt19937 rng(9);
  SMR* semirings[] = {SMRTrivial, SMRBoolean, SMRTropical, SMRReal, SMRLog};
  for (int round = 0; round < 20; round++) {
    // Semiring index round % 5 and type round % 2 pair up so that each semiring meets both types.
    // For example, the trivial semiring gets rounds 0, 5, 10 and 15, with types 0, 1, 0, 1.
    SMR* smr = semirings[round % 5];
    int type = round % 2;
    int n = 1 + static_cast<int>(rng() % 6);
    int start = static_cast<int>(rng() % static_cast<unsigned>(n));
    // Trivial weights are always 0 and boolean weights are 0 or 1. Other weights are k/1024 with k
    // < 100000 (at most about 97.66), which is exactly representable as a float. Roughly one draw
    // in five is the semiring's zero, which exercises infinite weights.
    auto weight = [&] {
      if (smr == SMRTrivial) return 0.f;
      if (smr == SMRBoolean) return static_cast<float>(rng() % 2);
      float w = static_cast<float>(rng() % 100000) / 1024.f;
      return rng() % 5 == 0 ? smr->zero : w;
    };
    std::vector<ArcSpec> arcs;
    for (int i = 0; i < 12; i++) {
      // Labels range over 0–3. Acceptors copy the input label to the output so both sides agree.
      int in = static_cast<int>(rng() % 4), out = type ? static_cast<int>(rng() % 4) : in;
      // The braced list evaluates its rng() calls left to right, so the source is drawn before the
      // labels and the target after the weight.
      arcs.push_back({static_cast<int>(rng() % n), in, out, weight(), static_cast<int>(rng() % n)});
    }
    std::vector<std::pair<int, float>> finals;
    // Every state gets a drawn final weight, so some are zero (not final) and some are not.
    for (int s = 0; s < n; s++) finals.push_back({s, weight()});
    KROPtr m(MakeBasic(h, type, smr, n, start, arcs, finals));
    // Potentials are set after construction, so the -l text must carry them for the round trip to
    // match.
    for (int s = 0; s < n; s++) m->cls->setpotential(m.get(), s, weight());

    // Compiling the printed text numbers states in the order they first appear. The expected
    // machine is therefore m renumbered, not m itself.
    KROPtr want(InPrintingOrder(h, m.get()));

    ChildResult text = RunCli({"kroprint", "-l", "m"}, "", {{"m", MachineBytes(m.get())}});
    ASSERT_EQ(text.status, 0) << text.err;
    SCOPED_TRACE(text.out);
    // No options are given; the class, semiring and type come only from the -l header line.
    ChildResult bytes = RunCli({"krocompile"}, text.out, {});
    ASSERT_EQ(bytes.status, 0) << bytes.err;
    KROPtr back(MachineFromBytes(bytes.out, h));
    // Semirings are compared as pointers, so the header must name the same registered semiring.
    EXPECT_EQ(back->smr, smr);
    EXPECT_EQ(Describe(back.get()), Describe(want.get()));
  }
}

}  // namespace
