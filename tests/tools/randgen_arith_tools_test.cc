// krorandgen and kroarith through the real programs: usage texts, option errors, and
// every option writing exactly what the library call writes for the same machine.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "ops/arith.h"
#include "ops/randgen.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

const std::string randgen_usage =
    "KRO Version 4.0\n\nUsage: krorandgen [-opts] [kro]\n    \nOptions:\n"
    " -n count       number of strings to generate (default = 1)\n"
    " -s seed        random number seed (default from time)\n"
    " -u             use uniform distribution\n"
    " -l len         maximum string length (default = INT_MAX)\n"
    " -f             terminate string when a final state is reached\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

const std::string arith_usage =
    "KRO Version 4.0\n\nUsage: kroarith [-opts] [kro] \n    \nOptions:\n"
    "Operators (in order of precedence):\n"
    " -e             exponentiate costs\n"
    " -L             take the logarithm of costs\n"
    " -m x           multiply costs by x\n"
    " -a x           increment costs by x\n"
    " -p             set negative costs to zero\n"
    "Cost selection:\n"
    " -A             exclude arc costs (default: include)\n"
    " -f             exclude final costs (default: include)\n"
    " -P             include potentials (default: exclude)\n"
    " -z             include SMRZero costs (default: exclude)\n"
    "State/Label selection:\n"
    " -i             consider only initial state and its arcs\n"
    " -s n           consider only state n and its arcs\n"
    " -l n           consider only arcs with (input) label n\n"
    " -F file        output KRO file  (for non-POSIX systems)\n"
    " -?             info/options\n";

struct RandGenArithToolsTest : testing::Test {
  TestHandle h;
  // A cyclic transducer with a final start state, potentials, and a zero arc; in the
  // basic and the const class and in the log semiring.
  CliFiles inputs() {
    // Cyclic transducer with start state 1, whose final weight is 2. Arcs are written as source,
    // input label, output label, cost, destination. The 2→3 arc costs INFINITY, which is the
    // tropical zero, so it matters for -z. The 3→2 arc costs -1, so -p has a negative cost to
    // clamp even without -m -1.
    KROPtr m(MakeBasic(h, 1, SMRTropical, 4, 1,
                       {{1, 1, 2, 0.5f, 2}, {1, 3, 3, 1, 0}, {2, 1, 1, 2, 1}, {2, 4, 0, INFINITY, 3},
                        {0, 5, 5, 0.25f, 3}, {3, 0, 0, -1, 2}},
                       {{1, 2}, {3, 0.5f}}));
    // Only state 2 gets a potential, so the rows with -P have a non-zero potential to change.
    m->cls->setpotential(m.get(), 2, 1.5f);
    const std::string basic = MachineBytes(m.get());
    // The same bytes are loaded again and converted, so all three inputs hold one topology and
    // differ only in class or semiring.
    KROPtr c(KROConvert(MachineFromBytes(basic, h), KROImportClass("const", "test"), SMRTropical));
    // Log copy in the basic class: every arithmetic option is also run under a second semiring.
    KROPtr l(KROConvert(MachineFromBytes(basic, h), KROBasicClass, SMRLog));
    // ExpectSameAsLibrary runs each case on each of these named files.
    return {{"b", basic}, {"c", MachineBytes(c.get())}, {"l", MachineBytes(l.get())}};
  }
};

TEST_F(RandGenArithToolsTest, SameAsLibrary) {
  // The loaded input is released once the strings are generated, so the operation returns only the
  // new machine. The arguments are passed in the order count, uniform, stop, maxlen, seed.
  auto randgen = [](int32_t count, int uniform, int stop, int32_t maxlen, int32_t seed) {
    return [=](KRO* m) {
      KRO* r = KRORandGen(m, count, uniform, stop, maxlen, seed);
      KRORelease(m);
      return r;
    };
  };
  // An input that does not pass the KROTestClass check against the mask is first converted to the
  // basic class in its own semiring. KROArith therefore always gets a machine that passes that
  // check.
  auto arith = [](uint32_t flags, double mult, double add, int32_t state, int32_t label) {
    return [=](KRO* m) {
      if (KROTestClass(m->cls, 0x3fd0) != 0x3fd0) m = KROConvert(m, KROBasicClass, m->smr);
      return KROArith(m, flags, mult, add, state, label, 1);
    };
  };
  // Each row pairs a command line with the library call it must equal. "-n 7x" is read as 7, while
  // "-n x" in UsageAndMessages is rejected. In the -i row the state becomes 1, the start state,
  // even though -s 2 is also given. kroarith reads "-m abc" as 0 and "-s x" as state 0 rather than
  // failing.
  const std::vector<LibraryCase> ops = {
      {{"krorandgen", "-s", "5"}, randgen(1, 0, 0, INT_MAX, 5)},
      {{"krorandgen", "-s", "5", "-n", "40"}, randgen(40, 0, 0, INT_MAX, 5)},
      {{"krorandgen", "-s", "9", "-n", "40", "-u"}, randgen(40, 1, 0, INT_MAX, 9)},
      {{"krorandgen", "-s", "9", "-n", "40", "-f"}, randgen(40, 0, 1, INT_MAX, 9)},
      {{"krorandgen", "-s", "9", "-n", "40", "-l", "2", "-u"}, randgen(40, 1, 0, 2, 9)},
      {{"krorandgen", "-s", "3", "-n", "7x"}, randgen(7, 0, 0, INT_MAX, 3)},
      {{"krorandgen", "-s", "3", "-n", "0"}, randgen(0, 0, 0, INT_MAX, 3)},
      {{"kroarith"}, arith(0x3, 1, 0, -1, -1)},
      {{"kroarith", "-m", "2", "-a", "-1.5"}, arith(0x3, 2, -1.5, -1, -1)},
      {{"kroarith", "-e", "-L", "-m", "0.5"}, arith(0x33, 0.5, 0, -1, -1)},
      {{"kroarith", "-m", "-1", "-p"}, arith(0x43, -1, 0, -1, -1)},
      {{"kroarith", "-A", "-P", "-a", "1"}, arith(0x6, 1, 1, -1, -1)},
      {{"kroarith", "-f", "-z", "-L"}, arith(0x29, 1, 0, -1, -1)},
      {{"kroarith", "-s", "2", "-a", "1", "-P"}, arith(0x7, 1, 1, 2, -1)},
      {{"kroarith", "-i", "-s", "2", "-a", "1"}, arith(0x3, 1, 1, 1, -1)},
      {{"kroarith", "-l", "1", "-m", "3", "-P"}, arith(0x7, 3, 0, -1, 1)},
      {{"kroarith", "-m", "abc", "-s", "x"}, arith(0x3, 0, 0, 0, -1)},
  };
  // Compares bytes for every case in ops against every file from inputs().
  ExpectSameAsLibrary(ops, inputs(), h);
}

TEST_F(RandGenArithToolsTest, UsageAndMessages) {
  const CliFiles files = inputs();
  // No states and start -1. krorandgen must write this machine back unchanged instead of failing.
  KROPtr nostart(MakeBasic(h, 0, SMRTropical, 0, -1, {}, {}));
  const std::string empty = MachineBytes(nostart.get());
  RunCliCases({
      {.name = "krorandgen -?", .argv = {"krorandgen", "-?"}, .status = 1, .err = randgen_usage},
      {.name = "krorandgen -n x", .argv = {"krorandgen", "-n", "x", "b"}, .status = 1,
       .err = randgen_usage, .files = files},
      {.name = "krorandgen -s x", .argv = {"krorandgen", "-s", "x", "b"}, .status = 1,
       .err = randgen_usage, .files = files},
      {.name = "krorandgen -l empty", .argv = {"krorandgen", "-l", "", "b"}, .status = 1,
       .err = randgen_usage, .files = files},
      {.name = "krorandgen two machines", .argv = {"krorandgen", "b", "b"}, .status = 1,
       .err = randgen_usage, .files = files},
      {.name = "krorandgen unknown option", .argv = {"krorandgen", "-c", "1"}, .status = 1,
       .err = "krorandgen: invalid option -- 'c'\n" + randgen_usage},
      {.name = "krorandgen without a start state", .argv = {"krorandgen", "-n", "3"},
       .input = empty, .out = empty},
      {.name = "krorandgen -F", .argv = {"krorandgen", "-s", "1", "-l", "0", "-F", "out", "b"},
       .files = files, .created = {{"out", [&] {
                                      // With maximum length 0 no arc is taken. The result is a
                                      // single state holding the final weight 2 of start state 1.
                                      KROPtr m(MakeBasic(h, 1, SMRTropical, 1, 0, {}, {{0, 2}}));
                                      return MachineBytes(m.get());
                                    }()}}},
      {.name = "kroarith -?", .argv = {"kroarith", "-?"}, .status = 1, .err = arith_usage},
      {.name = "kroarith two machines", .argv = {"kroarith", "b", "b"}, .status = 1,
       .err = arith_usage, .files = files},
      {.name = "kroarith missing argument", .argv = {"kroarith", "-m"}, .status = 1,
       .err = "kroarith: option requires an argument -- 'm'\n" + arith_usage},
      {.name = "kroarith missing file", .argv = {"kroarith", "nofile"}, .status = 1,
       .err = "kroarith: ERROR: open failed, file=\"nofile\" -- KROLoad.\n"},
  });
  // Two runs with one seed write the same paths; the default seed is the time.
  ChildResult a = RunCli({"krorandgen", "-n", "20", "-s", "42", "b"}, "", files);
  // Same seed and arguments as the first run.
  ChildResult b = RunCli({"krorandgen", "-n", "20", "-s", "42", "b"}, "", files);
  EXPECT_EQ(a.status, 0);
  // Only seeded runs can be compared, because without -s the seed comes from the time.
  EXPECT_EQ(a.out, b.out);
}

}  // namespace
