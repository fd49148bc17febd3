// kroprintstrings as a program: round trips with krocompilestrings (symbol tables, the
// unknown-symbol fallback, every storage class and semiring, every option), the best
// strings and costs of weighted transducers on either side, every message and status,
// and strings that leave while the archive is still arriving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/cli.h"
#include "support/every_class.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Expected byte for byte, including the line of four spaces; it is compared whole after each
// message line in the error rows.
const std::string usage =
    "Usage: kroprintstrings [-opts] [kro_archive]\n"
    "    \n"
    "Options:\n"
    " -1             print input symbols\n"
    " -2             print output symbols\n"
    " -c             print cost\n"
    " -h             print header\n"
    " -i symbols     input arc symbols\n"
    " -n N           return N-best paths\n"
    " -o symbols     output arc symbols\n"
    " -p             send strings to stderr, input to stdout\n"
    " -u             return uniq strings (with -n)\n"
    " -?             info/options\n";

// Lines of symbol and number. unk (7) serves as the fallback that krocompilestrings -u substitutes
// for unknown words.
const std::string syms = "eps 0\na 1\nb 2\nc 3\nunk 7\n";

struct PrintStringsTest : testing::Test {
  TestHandle h;
  DefaultHandleGuard guard{h};

  // The archive krocompilestrings writes for text with these options.
  static std::string compile(std::vector<std::string> args, const std::string& text) {
    args.insert(args.begin(), "krocompilestrings");
    ChildResult r = RunCli(args, text, {{"syms", syms}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // Arcs follow MakeBasic's {source, input, output, weight, destination} order, and the machine is
  // returned as bytes ready for a child's stdin.
  std::string machine(int type, int nstates, int start, const std::vector<ArcSpec>& arcs,
                      const std::vector<std::pair<int, float>>& finals, SMR* smr = SMRTropical) {
    KROPtr m(MakeBasic(h, type, smr, nstates, start, arcs, finals));
    return MachineBytes(m.get());
  }
};

// Files are left empty here; each test fills them for all its rows in one loop.
CliCase row(std::string name, std::vector<std::string> args, std::string input, int status,
            std::string out, std::string err = "") {
  args.insert(args.begin(), "kroprintstrings");
  return CliCase{.name = name, .argv = args, .input = input, .status = status, .out = out,
                 .err = err};
}

TEST_F(PrintStringsTest, RoundTripsWithCompileStrings) {
  const std::string text = "a b\n\nc a\n";
  const std::string ar = compile({"-i", "syms"}, text);
  // Without a table, words are read as label numbers, so the strings print back as numbers.
  const std::string nums = compile({}, "3 1 4\n\n12\n");
  const std::string unk = compile({"-i", "syms", "-u", "unk"}, "a zz b\nqq\n");
  const std::string boolean = compile({"-i", "syms", "-s", "boolean"}, text);
  // Each symbol prints with a trailing space, and an empty string is a bare line. -c adds a tab
  // and the path cost: 0 for tropical, 1 for boolean. With -n, each machine's list ends in an
  // empty line, and every string machine here has one path, so "-n 3" prints one string per
  // machine. With -p, the archive passes to stdout unchanged and the strings go to stderr.
  std::vector<CliCase> cases = {
      row("numbers", {"-1"}, nums, 0, "3 1 4 \n\n12 \n"),
      row("input symbols", {"-i", "syms"}, ar, 0, "a b \n\nc a \n"),
      row("output symbols", {"-o", "syms"}, ar, 0, "a b \n\nc a \n"),
      row("both sides", {"-i", "syms", "-o", "syms"}, ar, 0, "a b \na b \n\n\nc a \nc a \n"),
      row("both sides by number", {"-1", "-2"}, nums, 0, "3 1 4 \n3 1 4 \n\n\n12 \n12 \n"),
      row("costs", {"-c", "-i", "syms"}, ar, 0, "a b \t0\n\t0\nc a \t0\n"),
      row("fallback symbol", {"-i", "syms"}, unk, 0, "a unk b \nunk \n"),
      row("header", {"-h", "-1"}, nums, 0,
          "--- file = stdin, kro = 1 ---\n3 1 4 \n--- file = stdin, kro = 2 ---\n\n"
          "--- file = stdin, kro = 3 ---\n12 \n"),
      row("n best", {"-n", "3", "-i", "syms"}, ar, 0, "a b \n\n\n\nc a \n\n"),
      row("n best unique with costs", {"-n", "2", "-u", "-c", "-o", "syms"}, ar, 0,
          "a b \t0\n\n\t0\n\nc a \t0\n\n"),
      row("n best both sides", {"-n", "2", "-1", "-2"}, nums, 0,
          "3 1 4 \n3 1 4 \n\n\n\n\n12 \n12 \n\n"),
      row("boolean", {"-c", "-i", "syms"}, boolean, 0, "a b \t1\n\t1\nc a \t1\n"),
      row("boolean n best", {"-n", "2", "-c", "-i", "syms"}, boolean, 0,
          "a b \t1\n\n\t1\n\nc a \t1\n\n"),
      row("no side", {}, nums, 0, ""),
      row("no side, n best", {"-n", "2", "-h"}, nums, 0,
          "--- file = stdin, kro = 1 ---\n\n--- file = stdin, kro = 2 ---\n\n"
          "--- file = stdin, kro = 3 ---\n\n"),
      row("pass through", {"-p", "-i", "syms"}, ar, 0, ar, "a b \n\nc a \n"),
      row("empty archive", {"-1", "-c"}, "", 0, ""),
  };
  for (CliCase& c : cases) c.files = {{"syms", syms}};
  RunCliCases(cases);
  // A file names itself in the headers.
  RunCliCases({{.name = "header of a file", .argv = {"kroprintstrings", "-h", "-2", "ar"},
                .out = "--- file = ar, kro = 1 ---\n1 2 \n--- file = ar, kro = 2 ---\n\n"
                       "--- file = ar, kro = 3 ---\n3 1 \n",
                .files = {{"ar", ar}}}});
}

// Every storage class reads back as the same strings; the trivial semiring has no final
// state (its one is its zero), so its strings are the null line with the zero cost.
struct PrintStringsEveryClass : PrintStringsTest,
                                testing::WithParamInterface<const KROClassName*> {};

TEST_P(PrintStringsEveryClass, EverySemiring) {
  const std::string text = "a b\nc\n";
  const KROClassName* e = GetParam();
  // A class nothing converts into (a failure class needs its phi label) holds no
  // string machines.
  if (!KROTestClass(e->cls, KRO_CAN_COPY)) return;
  for (const char* smr : {"tropical", "boolean", "trivial"}) {
    // Classes with id 21 through 23 skip the trivial semiring; the other two semirings still run
    // for them.
    bool strings = e->cls->id >= 21 && e->cls->id <= 23;
    if (strings && std::string(smr) == "trivial") continue;
    SCOPED_TRACE(smr);
    std::string ar = compile({"-i", "syms", "-f", e->name, "-s", smr}, text);
    // Both sides: a path is walked twice, from the same first arc.
    std::string want = std::string(smr) == "trivial" ? "\t0\n\t0\n\t0\n\t0\n"
                       : std::string(smr) == "boolean" ? "a b \t1\na b \t1\nc \t1\nc \t1\n"
                                                       : "a b \t0\na b \t0\nc \t0\nc \t0\n";
    // Without -n and with "-n 1", the output must be identical.
    for (std::vector<std::string> n : {std::vector<std::string>{}, {"-n", "1"}}) {
      std::vector<std::string> args = {"kroprintstrings", "-c", "-i", "syms", "-o", "syms"};
      args.insert(args.end(), n.begin(), n.end());
      ChildResult r = RunCli(args, ar, {{"syms", syms}});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, want);
    }
    // With -n, a machine that has no successful path prints only its closing empty line, which
    // leaves trivial two lines for its two machines.
    ChildResult r = RunCli({"kroprintstrings", "-n", "2", "-2", "-o", "syms"}, ar,
                           {{"syms", syms}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(smr) == "trivial" ? "\n\n" : "a b \n\nc \n\n");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryClass, PrintStringsEveryClass,
                         testing::ValuesIn(EveryRegisteredClass()), RegisteredClassName);

TEST_F(PrintStringsTest, BestStringsAndCostsOnEitherSide) {
  // Two paths: 1 2 : 5 of cost 1 + 2 + 0.5, and 3 : 6 7 of cost 0.5 + 0.25 + 1, whose
  // second arc has no input label.
  const std::string t = machine(1, 5, 0,
                                {{0, 1, 5, 1, 1}, {1, 2, 0, 2, 2}, {0, 3, 6, 0.5f, 3},
                                 {3, 0, 7, 0.25f, 4}},
                                {{2, 0.5f}, {4, 1}});
  // The string 1 on two paths (costs 1 and 2), the string 2 on one (cost 3).
  const std::string dup = machine(0, 2, 0, {{0, 1, 1, 2, 1}, {0, 1, 1, 1, 1}, {0, 2, 2, 3, 1}},
                                  {{1, 0}});
  // A single path whose weights are not all zero-cost, and one with a negative cost.
  const std::string chain = machine(0, 3, 0, {{0, 2, 2, 1, 1}, {1, 1, 1, -0.5f, 2}}, {{2, 0.25f}});
  // No final weight, so no path succeeds.
  const std::string nofinal = machine(0, 2, 0, {{0, 1, 1, 1, 1}}, {});
  // No states, so no start either.
  const std::string nostart = machine(0, 0, -1, {}, {});
  // Start 0 is itself final at 0.5, cheaper than the path 0→1 at 1+0, so the best string is empty.
  const std::string final_start = machine(0, 2, 0, {{0, 1, 1, 1, 1}}, {{0, 0.5f}, {1, 0}});
  // A log-semiring machine with one final state; the row "semiring without best paths" uses it.
  const std::string log = machine(0, 1, 0, {}, {{0, 0}}, SMRLog);
  const std::string names = "x 1\ny 2\nz 3\n";
  const std::string onames = "p 5\nq 6\nr 7\n";
  // In t the best path is the second, at 1.75, so single-best mode prints "3" and "6 7". A machine
  // with no path prints an empty string costing Infinity. "-n 0", or -n text that is no number,
  // gives that same no-path output for t. Symbols are written one by one, so "q " reaches stdout
  // before the missing 7 stops the program with status 1. A machine printed before a failing one
  // keeps its output.
  std::vector<CliCase> cases = {
      row("input side", {"-1", "-c"}, t, 0, "3 \t1.75\n"),
      row("output side", {"-2", "-c"}, t, 0, "6 7 \t1.75\n"),
      row("both sides", {"-1", "-2", "-c"}, t, 0, "3 \t1.75\n6 7 \t1.75\n"),
      row("tables", {"-i", "in", "-o", "out"}, t, 0, "z \nq r \n"),
      row("n best input side", {"-n", "3", "-1", "-c"}, t, 0, "3 \t1.75\n1 2 \t3.5\n\n"),
      row("n best output side", {"-n", "3", "-o", "out", "-c"}, t, 0, "q r \t1.75\np \t3.5\n\n"),
      row("n best both sides", {"-n", "2", "-1", "-2", "-c"}, t, 0,
          "3 \t1.75\n6 7 \t1.75\n1 2 \t3.5\n5 \t3.5\n\n"),
      row("one best of several", {"-n", "1", "-1", "-c"}, dup, 0, "1 \t1\n"),
      row("n best of both sides repeats a string", {"-n", "2", "-1", "-2", "-c"}, dup, 0,
          "1 \t1\n1 \t1\n1 \t2\n1 \t2\n\n"),
      row("unique strings", {"-n", "2", "-u", "-1", "-2", "-c"}, dup, 0,
          "1 \t1\n1 \t1\n2 \t3\n2 \t3\n\n"),
      row("one side's projection merges a repeated string", {"-n", "2", "-1", "-c"}, dup, 0,
          "1 \t1\n2 \t3\n\n"),
      row("fewer paths than asked", {"-n", "5", "-u", "-1", "-c"}, dup, 0, "1 \t1\n2 \t3\n\n"),
      row("single path", {"-1", "-c"}, chain, 0, "2 1 \t0.75\n"),
      row("single path, n best", {"-n", "4", "-1", "-c"}, chain, 0, "2 1 \t0.75\n\n"),
      row("final start state before a longer path", {"-1", "-c"}, final_start, 0, "\t0.5\n"),
      row("no final state", {"-1", "-c"}, nofinal, 0, "\tInfinity\n"),
      row("no final state, no cost", {"-1"}, nofinal, 0, "\n"),
      row("no start state", {"-1", "-2", "-c"}, nostart, 0, "\tInfinity\n\tInfinity\n"),
      row("no start state, n best", {"-n", "2", "-1"}, nostart, 0, "\n"),
      row("no paths asked for", {"-n", "0", "-1", "-c"}, t, 0, "\tInfinity\n"),
      row("text that is no number asks for none", {"-n", "x", "-2"}, t, 0, "\n"),
      row("three machines", {"-1", "-c"}, t + nofinal + chain, 0,
          "3 \t1.75\n\tInfinity\n2 1 \t0.75\n"),
      row("label missing from the table", {"-n", "2", "-o", "in"}, t, 1, "",
          "kroprintstrings: ERROR: unmatched symbol, '6' -- kronum2sym.\n"),
      row("second label missing from the table", {"-2", "-o", "half"}, t, 1, "q ",
          "kroprintstrings: ERROR: unmatched symbol, '7' -- kronum2sym.\n"),
      row("semiring without best paths", {"-1"}, chain + log, 1, "2 1 \n",
          "kroprintstrings: ERROR: shortest path algorithm not defined for log semiring  -- "
          "KROBestPath/KROBestpaths.\n"),
  };
  // All rows share these tables; "half" holds only q 6, so label 7 is missing from it.
  for (CliCase& c : cases) c.files = {{"in", names}, {"out", onames}, {"half", "q 6\n"}};
  RunCliCases(cases);
  // What -p passes on with -n 2 -1: the machines projected on the input side without
  // epsilons, readable as an archive of two machines.
  ChildResult r = RunCli({"kroprintstrings", "-p", "-n", "2", "-1"}, t + chain, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "3 \n1 2 \n\n2 1 \n\n");
  // Rereading the passed-on archive gives equal input and output strings with the original costs.
  // This shows the projection kept the best path's weight in each machine.
  ChildResult again = RunCli({"kroprintstrings", "-1", "-2", "-c"}, r.out, {});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "3 \t1.75\n3 \t1.75\n2 1 \t0.75\n2 1 \t0.75\n");
}

TEST_F(PrintStringsTest, OptionsMessagesAndStatuses) {
  const std::string a = machine(0, 2, 0, {{0, 1, 1, 1, 1}}, {{1, 0}});
  const std::string b = machine(0, 3, 0, {{0, 2, 2, 1, 1}, {1, 3, 3, 0, 2}}, {{2, 0}});
  const std::string garbage = "not a machine\n";
  // "damaged" follows a good machine with text, "truncated" cuts the second machine's last five
  // bytes, and bad.syms has one column per line.
  const CliFiles files = {{"ar", a + b},
                          {"damaged", a + garbage},
                          {"truncated", a + b.substr(0, b.size() - 5)},
                          {"bad.syms", "a\n"}};
  // The first machine prints before a damaged or truncated second one fails, and the message names
  // the source and machine number. With -p, stdout carries the first machine, and its string
  // shares stderr with the error. An unopenable archive gets a short message without the program
  // prefix, and "-" is a file name rather than stdin.
  std::vector<CliCase> cases = {
      row("file", {"-1", "ar"}, "", 0, "1 \n2 3 \n"),
      row("bundled options", {"-12c"}, a, 0, "1 \t1\n1 \t1\n"),
      row("damaged second machine", {"-1", "damaged"}, "", 1, "1 \n",
          "kroprintstrings: ERROR: bad KRO header, source=\"damaged, kro=2\".\n"),
      row("truncated second machine", {"-1", "truncated"}, "", 1, "1 \n",
          "kroprintstrings: ERROR: read failed, source=\"truncated, kro=2\".\n"),
      row("truncated from stdin", {"-p", "-1"}, a + b.substr(0, 30), 1, a,
          "1 \nkroprintstrings: ERROR: read failed, source=\"stdin, kro=2\".\n"),
      row("missing file", {"-1", "nosuch"}, "", 1, "", "can't open \"nosuch\"\n"),
      row("directory as archive", {"-1", "."}, "", 1, "",
          "kroprintstrings: ERROR: read failed, source=\"., kro=1\".\n"),
      row("dash is a file name", {"-1", "-"}, a, 1, "", "can't open \"-\"\n"),
      row("missing symbol file", {"-i", "none"}, a, 1, "",
          "kroprintstrings: ERROR: can't open \"none\" -- krosymload.\n"),
      row("bad symbol file", {"-o", "bad.syms"}, a, 1, "",
          "kroprintstrings: ERROR: wrong number of columns on line 1 of bad.syms -- "
          "krosymload:\ta\n.\n"),
      row("-?", {"-?"}, "", 1, "", usage),
      row("unknown option", {"-x", "ar"}, "", 1, "", "kroprintstrings: invalid option -- 'x'\n" + usage),
      row("missing argument", {"-1", "-n"}, "", 1, "",
          "kroprintstrings: option requires an argument -- 'n'\n" + usage),
      row("two archives", {"ar", "ar"}, "", 1, "", usage),
  };
  for (CliCase& c : cases) c.files = files;
  RunCliCases(cases);
  // Strings that cannot be written are a failure, and so are machines passed on.
  const std::string bin = std::string(KRO_BIN_DIR) + "/kroprintstrings";
  // /dev/full makes every write fail, and exec makes the shell's status the program's own.
  ChildResult r = RunCommand("exec " + bin + " -1 > /dev/full", a + b);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, bin + ": ERROR: write failed, file=\"stdout\" -- kroprintstrings.\n");
  // With -p, the machine write fails first, and the message names the source and machine rather
  // than stdout.
  r = RunCommand("exec " + bin + " -p -1 > /dev/full", a + b);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, bin + ": ERROR: write failed, source=\"stdin, kro=1\".\n");
  // From a file, whose strings leave in blocks, the failure shows at the end.
  r = RunCommand("f=$(mktemp) && cat > $f && " + bin + " -1 $f > /dev/full; s=$?; rm $f; exit $s",
                 a + b);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, bin + ": ERROR: write failed, file=\"stdout\" -- kroprintstrings.\n");
}

// A reader down a pipe gets the strings of each machine that has arrived, while the
// archive stays open.
TEST_F(PrintStringsTest, StringsLeaveWhileArchiveIsOpen) {
  PipedProgram p({"kroprintstrings", "-1", "-c"});
  // Five bytes of strings must arrive while the pipe is still open, before a second machine or end
  // of input follows.
  ASSERT_TRUE(p.write(machine(0, 2, 0, {{0, 4, 4, 0, 1}}, {{1, 0}})));
  EXPECT_EQ(p.read(5), "4 \t0\n");
  ASSERT_TRUE(p.write(machine(0, 1, 0, {}, {{0, 0}})));
  EXPECT_EQ(p.read(3), "\t0\n");
  p.close_input();
  // After input closes, the program ends its output with nothing more and exits 0.
  EXPECT_EQ(p.read(1), "");
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace
