// krobestpath as a program: usage text and errors, and for every option on inputs of
// several classes the exact bytes that the library call writes for the same machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "ops/bestpath.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// The text printed for -? and after each parsing error; where getopt reports a bad letter or a
// missing argument, its one-line message comes first and this text follows it verbatim.
const std::string usage =
    "KRO Version 4.0\n\nUsage: krobestpath [-opts] [kro] \n    \nOptions:\n"
    " -n N           return N-best paths\n"
    " -u             return unique strings\n"
    " -c x           prune to threshold of cost x\n"
    " -N x           prune to threshold of x # of states\n"
    " -q type        queue discipline, one of:\n"
    "                acyclic, auto (default), fifo, shortest_first\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

struct BestPathToolsTest : testing::Test {
  TestHandle h;
  // Builds four inputs by name: t is a basic tropical machine, c is t's bytes read back and
  // converted to the "const" class, e has no states and start -1, and l is t's bytes converted
  // into the log semiring.
  CliFiles files() {
    // Arcs read {source, input, output, weight, destination} and finals {state, cost}. Worked
    // paths: 0→2→1→3 via 3:0, epsilon, 4:4 costs 0.5+0+1+0 = 1.5, the best; 0→1→3 costs 2; 0→2→3
    // costs 2.5. The loop 1→3→1 adds 1.25 per turn, so paths never run out and both -n and -c
    // change the answer.
    KROPtr t(MakeBasic(h, 1, SMRTropical, 4, 0,
                       {{0, 1, 2, 1, 1}, {0, 3, 0, 0.5f, 2}, {1, 4, 4, 1, 3}, {2, 5, 6, 2, 3},
                        {3, 7, 7, 0.25f, 1}, {2, 0, 0, 0, 1}},
                       {{3, 0}, {1, 3}}));
    // Set before the bytes are taken, so c and l are converted from the same serialized machine as
    // t.
    t->cls->setpotential(t.get(), 2, 1.5f);
    std::string basic = MachineBytes(t.get());
    KROPtr c(KROConvert(MachineFromBytes(basic, h), KROImportClass("const", "test"), SMRTropical));
    KROPtr l(KROConvert(MachineFromBytes(basic, h), KROBasicClass, SMRLog));
    KROPtr e(MakeBasic(h, 0, SMRTropical, 0, -1, {}, {}));
    // The order matters: SameAsLibrary drops the last entry to leave out l.
    return {{"t", basic}, {"c", MachineBytes(c.get())}, {"e", MachineBytes(e.get())},
            {"l", MachineBytes(l.get())}};
  }
};

TEST_F(BestPathToolsTest, UsageAndValueErrors) {
  CliFiles f = files();
  std::vector<CliCase> cases;
  // Each row puts the program name first, expects status 1 with exactly this stderr, and requires
  // that no file named out exists afterwards.
  auto row = [&](std::string name, std::vector<std::string> args, std::string err) {
    args.insert(args.begin(), "krobestpath");
    cases.push_back(CliCase{.name = name, .argv = args, .status = 1, .err = err, .files = f,
                            .absent = {"out"}});
  };
  row("-?", {"-?"}, usage);
  row("unknown letter", {"-x", "-F", "out", "t"}, "krobestpath: invalid option -- 'x'\n" + usage);
  // -n after the operand is still read as an option; with no word after it, the missing argument
  // is reported.
  row("-n without a number", {"t", "-n"}, "krobestpath: option requires an argument -- 'n'\n" + usage);
  // An unknown queue word and a second machine print only the usage, with no line naming the
  // fault.
  row("-q word of no discipline", {"-q", "dijkstra", "-F", "out", "t"}, usage);
  row("two machines", {"-F", "out", "t", "t"}, usage);
  // The cost is parsed for the machine's semiring, so the message names tropical.
  row("bad cost", {"-c", "abc", "-F", "out", "t"},
      "krobestpath: bad cost argument for tropical semiring: '-c abc'\n");
  // l itself loads; the refusal comes from the best-path call.
  row("log semiring", {"-F", "out", "l"},
      "krobestpath: ERROR: shortest path algorithm not defined for log semiring  -- "
      "KROBestPath/KROBestpaths.\n");
  row("missing file", {"-F", "out", "missing"},
      "krobestpath: ERROR: open failed, file=\"missing\" -- KROLoad.\n");
  RunCliCases(cases);
}

TEST_F(BestPathToolsTest, SameAsLibrary) {
  // Returns what the program should compute for one machine: the semiring's default options with
  // npaths, nstates and unique replaced, and threshold only when a cost string is given, parsed by
  // SMRAToCost as the program parses -c.
  auto best = [](int n, const char* cost, int32_t nstates, int unique = 0) {
    // The returned function consumes its machine: m is released once the result is built.
    return [=](KRO* m) {
      KROBestPathOptions opts;
      KRODefaultBestPathOptions(&opts, m->smr);
      opts.npaths = n;
      opts.nstates = nstates;
      opts.unique = unique;
      if (cost) {
        char* end = nullptr;
        opts.threshold = SMRAToCost(m->smr, cost, &end);
      }
      KRO* r = KROOptBestPath(m, &opts);
      KRORelease(m);
      return r;
    };
  };
  CliFiles f = files();
  f.pop_back();  // not the log machine
  // 0x7fffffff, the largest int32, stands for no -N. "-q fifo" must give the default's bytes, and
  // "-n abc" must act as -n 0. On t, "-n 3" yields the 1.5, 2 and 2.5 paths.
  const std::vector<LibraryCase> cases = {
      {{"krobestpath"}, best(1, nullptr, 0x7fffffff)},
      {{"krobestpath", "-n", "1", "-q", "fifo"}, best(1, nullptr, 0x7fffffff)},
      {{"krobestpath", "-n", "3"}, best(3, nullptr, 0x7fffffff)},
      {{"krobestpath", "-n", "10", "-c", "2.5"}, best(10, "2.5", 0x7fffffff)},
      {{"krobestpath", "-n", "4", "-N", "3"}, best(4, nullptr, 3)},
      {{"krobestpath", "-n", "0"}, best(0, nullptr, 0x7fffffff)},
      {{"krobestpath", "-n", "3", "-u"}, best(3, nullptr, 0x7fffffff, 1)},
      {{"krobestpath", "-u"}, best(1, nullptr, 0x7fffffff, 1)},
      {{"krobestpath", "-u", "-n", "5", "-c", "3"}, best(5, "3", 0x7fffffff, 1)},
      {{"krobestpath", "-n", "abc"}, best(0, nullptr, 0x7fffffff)},
  };
  // Each argv is run on t, c and e, and its output must equal the library result for that file's
  // machine byte for byte.
  ExpectSameAsLibrary(cases, f, h);
}

}  // namespace
