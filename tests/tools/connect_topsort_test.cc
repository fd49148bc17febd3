// kroconnect and krotopsort through the real programs: option tables compared byte for
// byte (standard output holds the written machine, whose expected bytes come from the
// machine built by hand).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/semiring.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Fixture whose helper turns a hand-built machine into the exact bytes a program writes. Expected
// standard output and created files can then be compared with them byte for byte.
struct ConnectTopSortTest : testing::Test {
  TestHandle h;
  std::string bytes(int type, int nstates, int start, const std::vector<ArcSpec>& arcs,
                    const std::vector<std::pair<int, float>>& finals) {
    // ArcSpec entries read source, input label, output label, weight and destination. Finals pair
    // a state with its final weight, and a start of -1 goes with a machine of no states.
    KROPtr m(MakeBasic(h, type, SMRTropical, nstates, start, arcs, finals));
    return MachineBytes(m.get());
  }
};

// Builds the text both programs print for -? and after argument errors: the shared header, then
// the program's own option table.
std::string usage(const std::string& prog, const std::string& options) {
  return "KRO Version 4.0\n\nUsage: " + prog + " [-opts] [kro] \n    \nOptions:\n" + options;
}

TEST_F(ConnectTopSortTest, Connect) {
  // 0 -> 1 (final) is the only successful path; 2 -> 1 is not reached from the start,
  // 3 is a dead end and 4 stands alone.
  const std::string sample =
      bytes(0, 5, 0, {{0, 1, 1, 0.5f, 1}, {2, 2, 2, 1, 1}, {0, 3, 3, 2, 3}}, {{1, 0}});
  // Only states 0 and 1 survive, in their old order, with the one arc that lies on a successful
  // path.
  const std::string trimmed = bytes(0, 2, 0, {{0, 1, 1, 0.5f, 1}}, {{1, 0}});
  // No final state is reachable: the result has no states.
  const std::string dead = bytes(0, 2, 0, {{0, 1, 1, 0, 1}}, {});
  // Expected output for dead: connecting removes every state, so there is also no start.
  const std::string nothing = bytes(0, 0, -1, {}, {});
  // State 1 is reached only through arcs of weight zero.
  const std::string zero = bytes(0, 3, 0, {{0, 1, 1, INFINITY, 1}, {0, 2, 2, 1, 2}, {2, 3, 3, INFINITY, 1}},
                                 {{1, 0}, {2, 0}});
  // With -z the two arcs of weight Infinity are dropped, leaving state 1 unreachable. States 0 and
  // 2 become 0 and 1, keeping the arc labelled 2 with weight 1 and the final weight 0.
  const std::string zero_trimmed = bytes(0, 2, 0, {{0, 2, 2, 1, 1}}, {{1, 0}});
  const std::string text = usage("kroconnect",
                                 " -t             exit with status 1 if output KRO has no states\n"
                                 " -F file        output KRO file (for non-POSIX systems)\n"
                                 " -?             info/options\n");
  // Named files the child can open; every case gets all three.
  const CliFiles files = {{"sample", sample}, {"dead", dead}, {"zero", zero}};
  auto run = [&](std::string name, std::vector<std::string> args, int status, std::string out,
                 std::string err = "", CliFiles created = {}, std::vector<std::string> absent = {}) {
    // The program name goes first as argv[0], the name that the error messages and the usage line
    // repeat.
    args.insert(args.begin(), "kroconnect");
    // Every case feeds sample on standard input, so the standard input case expects trimmed just
    // as the named file does.
    return CliCase{.name = name,
                   .argv = args,
                   .input = sample,
                   .status = status,
                   .out = out,
                   .err = err,
                   .files = files,
                   .absent = absent,
                   .created = created};
  };
  // Status 1 comes from -t when no state is left, from -?, from argument errors and from a failed
  // load. The -F case writes its machine only to out, and the missing file case requires that out
  // is never created.
  RunCliCases({
      run("trims", {"sample"}, 0, trimmed),
      run("standard input", {}, 0, trimmed),
      run("-t with states left", {"-t", "sample"}, 0, trimmed),
      run("without a reachable final state", {"dead"}, 0, nothing),
      run("-t without states left", {"-t", "dead"}, 1, nothing),
      run("arcs of weight zero count without -z", {"zero"}, 0, zero),
      run("-z", {"-z", "zero"}, 0, zero_trimmed),
      run("-F", {"-F", "out", "-t", "dead"}, 1, "", "", {{"out", nothing}}),
      run("-?", {"-?"}, 1, "", text),
      run("unknown letter", {"-x", "sample"}, 1, "", "kroconnect: invalid option -- 'x'\n" + text),
      run("two machines", {"sample", "dead"}, 1, "", text),
      run("missing file", {"-F", "out", "missing"}, 1, "",
          "kroconnect: ERROR: open failed, file=\"missing\" -- KROLoad.\n", {}, {"out"}),
  });
}

// The chain's states are renumbered in path order, so arc labels and weights move with their
// states.
TEST_F(ConnectTopSortTest, TopSort) {
  // A chain 0 -> 2 -> 1 -> 3 becomes 0 -> 1 -> 2 -> 3.
  const std::string chain =
      bytes(0, 4, 0, {{0, 1, 1, 1, 2}, {2, 2, 2, 2, 1}, {1, 3, 3, 3, 3}}, {{3, 0}});
  const std::string sorted =
      bytes(0, 4, 0, {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}, {2, 3, 3, 3, 3}}, {{3, 0}});
  // Cyclic through input epsilons (0 -0:7-> 1 -0:0-> 0), but its only epsilon arc
  // (both labels 0) goes from 1 to 0: sorting by epsilons swaps the two states.
  const std::string eps = bytes(1, 2, 0, {{0, 0, 7, 0.5f, 1}, {1, 0, 0, 0.25f, 0}}, {{1, 0}});
  // With -e, old state 1 comes first and becomes 0, so the start is 1, the final state is 0 and
  // each arc keeps its labels and weight under the new numbers.
  const std::string eps_sorted =
      bytes(1, 2, 1, {{0, 0, 0, 0.25f, 1}, {1, 0, 7, 0.5f, 0}}, {{0, 0}});
  // Cyclic through 0 -1:1-> 1 -2:2-> 0; its one input epsilon arc 2 -0:5-> 1 orders
  // the states 2, 1, 0 when sorting by input epsilons.
  const std::string ieps =
      bytes(1, 3, 0, {{0, 1, 1, 0, 1}, {1, 2, 2, 0, 0}, {2, 0, 5, 0, 1}, {0, 3, 3, 0, 2}},
            {{1, 0}});
  // Old states 2, 1, 0 become 0, 1, 2, so the start moves to 2. Old state 0's two arcs, to old 1
  // and old 2, keep their order as arcs of new state 2 to 1 and 0.
  const std::string ieps_sorted =
      bytes(1, 3, 2, {{0, 0, 5, 0, 1}, {1, 2, 2, 0, 2}, {2, 1, 1, 0, 1}, {2, 3, 3, 0, 0}},
            {{1, 0}});
  const std::string text =
      usage("krotopsort",
            " -t             full topological sort (default)\n"
            " -e             topologically sort wrt (i/o) epsilon transitions\n"
            " -i             topologically sort wrt input epsilon transitions\n"
            " -F file        output KRO file (for non-POSIX systems)\n"
            " -?             info/options\n");
  // Every case also feeds chain on standard input, so the standard input case expects sorted.
  const CliFiles files = {{"chain", chain}, {"eps", eps}, {"ieps", ieps}};
  auto run = [&](std::string name, std::vector<std::string> args, int status, std::string out,
                 std::string err = "", CliFiles created = {}) {
    args.insert(args.begin(), "krotopsort");
    return CliCase{.name = name,
                   .argv = args,
                   .input = chain,
                   .status = status,
                   .out = out,
                   .err = err,
                   .files = files,
                   .created = created};
  };
  // Full sorting cannot order a cyclic machine, and neither can -i on eps, so both write it
  // unchanged. Only -e sorts it, and of -t and -e the one given last decides.
  RunCliCases({
      run("sorts", {"chain"}, 0, sorted),
      run("standard input", {}, 0, sorted),
      run("-t", {"-t", "chain"}, 0, sorted),
      run("a cyclic machine is written unchanged", {"eps"}, 0, eps),
      run("-i on a machine cyclic through input epsilons", {"-i", "eps"}, 0, eps),
      run("-e", {"-e", "eps"}, 0, eps_sorted),
      run("the last option wins", {"-e", "-t", "eps"}, 0, eps),
      run("the last option wins again", {"-t", "-e", "eps"}, 0, eps_sorted),
      run("-i", {"-i", "ieps"}, 0, ieps_sorted),
      run("-F", {"-F", "out", "chain"}, 0, "", "", {{"out", sorted}}),
      run("-?", {"-?"}, 1, "", text),
      run("unknown letter", {"-x"}, 1, "", "krotopsort: invalid option -- 'x'\n" + text),
      run("two machines", {"chain", "eps"}, 1, "", text),
  });
}

}  // namespace
