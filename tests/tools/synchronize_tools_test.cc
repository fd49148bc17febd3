// krosynchronize as a program: its usage text (printed without the banner), usage and
// value errors, the refusal of unbounded delays, and for every option on inputs of
// several classes the exact bytes that the library calls write for the same machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "lazy/reverse.h"
#include "ops/synchronize.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Every usage case below expects this text exactly, either alone or after one getopt message line.
const std::string usage =
    "Usage: krosynchronize [-opts] [kro] \n    \nOptions:\n"
    " -c x           prune to threshold of cost x\n"
    " -n x           prune to threshold of x # of states\n"
    " -d delta       use (float) delta for approximation\n"
    " -r             normalize in reverse direction\n"
    " -D             don't connect output\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

struct SynchronizeToolsTest : testing::Test {
  TestHandle h;
  // Each call builds fresh machines from the same arc lists. Passing false leaves out "u", the
  // machine the tool refuses, for comparisons that need a written result.
  CliFiles files(bool unbounded = true) {
    // A transducer whose labels run ahead on either side, with a final state holding
    // a pending label; its const copy; a log machine; a machine without states; and
    // one with a cycle that reads only input labels.
    KROPtr t(MakeBasic(h, 1, SMRTropical, 5, 0,
                       {{0, 1, 0, 1, 1}, {0, 0, 3, 0.5f, 2}, {1, 0, 2, 2, 3}, {1, 4, 0, 0, 4},
                        {2, 5, 6, 1, 3}, {3, 0, 0, 0.25f, 4}},
                       {{3, 0}, {4, 1.5f}, {1, 3}}));
    // Arcs read as source, input, output, cost, destination. State 1 is final at cost 3 while
    // input 1 from arc 0->1 still waits for an output, and arc 0->2 writes output 3 before any
    // input.
    std::string basic = MachineBytes(t.get());
    // Both copies come from reloaded bytes of t: c in the class imported as "const", l in the log
    // semiring with the basic class.
    KROPtr c(KROConvert(MachineFromBytes(basic, h), KROImportClass("const", "test"), SMRTropical));
    KROPtr l(KROConvert(MachineFromBytes(basic, h), KROBasicClass, SMRLog));
    KROPtr e(MakeBasic(h, 1, SMRTropical, 0, -1, {}, {}));
    // The loop on state 1 reads input 3 and writes nothing, so each turn adds one to the input
    // side's delay.
    KROPtr u(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 0, 1}, {1, 3, 0, 0, 1}}, {{1, 0}}));
    CliFiles f = {{"t", basic},
                  {"c", MachineBytes(c.get())},
                  {"l", MachineBytes(l.get())},
                  {"e", MachineBytes(e.get())}};
    if (unbounded) f.push_back({"u", MachineBytes(u.get())});
    return f;
  }
};

TEST_F(SynchronizeToolsTest, UsageAndValueErrors) {
  CliFiles f = files();
  std::vector<CliCase> cases;
  // Each case expects exit status 1 and no file "out", so a refused run writes nothing.
  auto row = [&](std::string name, std::vector<std::string> args, std::string err) {
    args.insert(args.begin(), "krosynchronize");
    cases.push_back(CliCase{.name = name, .argv = args, .status = 1, .err = err, .files = f,
                            .absent = {"out"}});
  };
  row("-?", {"-?"}, usage);
  // These letters print only the usage, with no invalid-option line, unlike -x below.
  for (std::string letter : {"i", "1", "o", "2"})
    row("-" + letter + " has no handler", {"-" + letter, "-F", "out", "t"}, usage);
  row("unknown letter", {"-x", "-F", "out", "t"},
      "krosynchronize: invalid option -- 'x'\n" + usage);
  // The missing argument comes last in argv, after the machine's name.
  row("-c without a cost", {"t", "-c"}, "krosynchronize: option requires an argument -- 'c'\n" + usage);
  row("two machines", {"-F", "out", "t", "t"}, usage);
  row("bad cost", {"-c", "abc", "-F", "out", "t"},
      "krosynchronize: bad cost argument for tropical semiring: '-c abc'\n");
  // With both values bad, only the cost message is printed.
  row("bad cost before bad delta", {"-c", "abc", "-d", "x", "-F", "out", "t"},
      "krosynchronize: bad cost argument for tropical semiring: '-c abc'\n");
  row("bad delta", {"-d", "0.5x", "-F", "out", "t"}, "krosynchronize: bad float: '-d 0.5x'\n");
  row("negative delta", {"-d", "-1", "-F", "out", "t"}, "krosynchronize: bad float: '-d -1'\n");
  row("missing file", {"-F", "out", "missing"},
      "krosynchronize: ERROR: open failed, file=\"missing\" -- KROLoad.\n");
  const std::string unbounded =
      "krosynchronize: ERROR: delays grow without bound: a cycle reads more labels on one "
      "side than on the other -- KROSynchronize.\n";
  // The refusal holds alike for default, -D and pruned runs.
  row("unbounded delays", {"-F", "out", "u"}, unbounded);
  row("unbounded delays, lazy", {"-D", "-F", "out", "u"}, unbounded);
  row("unbounded delays, pruned", {"-c", "1", "-F", "out", "u"}, unbounded);
  RunCliCases(cases);
}

TEST_F(SynchronizeToolsTest, SameAsLibrary) {
  // Mirrors the tool. The threshold is parsed with the input's semiring before any reversal. With
  // -r the reversed machine is synchronized, reversed back and synchronized again. A mode-2 result
  // is converted to the basic class before it is written.
  auto sync = [](int mode, const char* cost, int32_t nstates, bool reverse) {
    return [=](KRO* m) {
      KROSynchronizeOptions opts;
      KRODefaultSynchronizeOptions(&opts, m->smr);
      opts.nstates = nstates;
      if (cost) {
        char* end = nullptr;
        opts.threshold = SMRAToCost(m->smr, cost, &end);
      }
      if (reverse) m = KROReverse(m, 1);
      opts.mode = mode;
      KRO* r = KROOptSynchronize(m, &opts);
      if (reverse) r = KROSynchronize(KROReverse(r, 1), 1);
      if (mode == 2) r = KROConvert(r, KROBasicClass, r->smr);
      return r;
    };
  };
  // -d 0.5 is expected to write the same bytes as no option at all, and -n abc the same bytes as
  // nstates 0.
  const std::vector<LibraryCase> cases = {
      {{"krosynchronize"}, sync(1, nullptr, 0x7fffffff, false)},
      {{"krosynchronize", "-D"}, sync(2, nullptr, 0x7fffffff, false)},
      {{"krosynchronize", "-d", "0.5"}, sync(1, nullptr, 0x7fffffff, false)},
      {{"krosynchronize", "-r"}, sync(1, nullptr, 0x7fffffff, true)},
      {{"krosynchronize", "-r", "-D"}, sync(2, nullptr, 0x7fffffff, true)},
      {{"krosynchronize", "-c", "1"}, sync(1, "1", 0x7fffffff, false)},
      {{"krosynchronize", "-c", "2", "-D"}, sync(2, "2", 0x7fffffff, false)},
      {{"krosynchronize", "-n", "3"}, sync(1, nullptr, 3, false)},
      {{"krosynchronize", "-n", "abc"}, sync(1, nullptr, 0, false)},
      {{"krosynchronize", "-r", "-c", "1.5", "-n", "4"}, sync(1, "1.5", 4, true)},
  };
  // Without "u", which the tool refuses.
  ExpectSameAsLibrary(cases, files(false), h);
}

// The first worked example by hand: the input label waits one arc for its output.
TEST_F(SynchronizeToolsTest, WritesTheSynchronizedMachine) {
  // Arc 0->1 reads input 1 with no output, and arc 1->2 writes output 2 with no input. The result
  // keeps 0:0 at cost 0.5 on the first arc and pairs them as 1:2 at cost 1 on the second.
  KROPtr in(MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 1, 0, 0.5f, 1}, {1, 0, 2, 1, 2}}, {{2, 0}}));
  // No file argument, so the machine goes in on standard input.
  ChildResult r = RunCli({"krosynchronize"}, MachineBytes(in.get()), {});
  ASSERT_EQ(r.status, 0) << r.err;
  KROPtr out(MachineFromBytes(r.out, h));
  EXPECT_EQ(Describe(out.get()),
            "type 1 start 0\n0 final=Infinity pot=0\n  0:0/0.5 -> 1\n1 final=Infinity pot=0\n"
            "  1:2/1 -> 2\n2 final=0 pot=0\n");
}

}  // namespace
