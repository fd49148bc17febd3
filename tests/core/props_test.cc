/*
 * Checks KROTest, which computes machine property bits, in three ways. It uses a table of small
 * hand-built machines, random machines compared with brute-force definitions, and potentials set
 * to true shortest distances. Graph, reach and direct_props form that independent reference: a
 * dense copy of the arcs, a transitive closure for the cycle and connection bits, and a per-arc
 * scan for the local bits. The tests also check that KROTest stores its answers in the machine and
 * gives bits already known back without reading arcs. A lazy view of each machine must give the
 * same answers and close every iterator it opens.
 */
#include "core/props.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "support/lazy_view.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// One table row: type, smr, nstates, start, arcs and finals go to MakeBasic, wanted is the set of
// bits asked for, and holds is the subset expected to be true.
struct PropCase {
  const char* name;
  int type;
  SMR* smr;
  int nstates, start;
  std::vector<ArcSpec> arcs;
  std::vector<std::pair<int, float>> finals;
  std::vector<float> potentials;  // empty: the semiring one everywhere
  uint32_t wanted, holds;
};

constexpr float INF = INFINITY;
SMR* const T = SMRTropical;

// Distances from the start (initial) and to the final weight (final) of the machine
// 0 -1-> 1 -1-> 2, 0 -3-> 2, final weight 0.5 at 2.
const std::vector<ArcSpec> tri = {{0, 1, 1, 1, 1}, {0, 2, 2, 3, 2}, {1, 1, 1, 1, 2}};
const std::vector<std::pair<int, float>> tri_final = {{2, 0.5f}};

const PropCase prop_cases[] = {
    {"connected", 0, T, 2, 0, {{0, 1, 1, 0, 1}}, {{1, 0}}, {}, 0x8, 0x8},
    {"unreachable state", 0, T, 3, 0, {{0, 1, 1, 0, 1}, {2, 1, 1, 0, 1}}, {{1, 0}}, {}, 0x8, 0},
    {"dead end", 0, T, 3, 0, {{0, 1, 1, 0, 1}, {0, 1, 1, 0, 2}}, {{1, 0}}, {}, 0x8, 0},
    {"states without start state", 0, T, 2, -1, {{0, 1, 1, 0, 1}}, {{1, 0}}, {}, 0x8 | 0x10, 0x10},
    {"chain", 0, T, 3, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 2}}, {}, {}, 0x10 | 0x10000 | 0x80,
     0x10 | 0x10000 | 0x80},
    {"self-loop", 0, T, 2, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 1}}, {}, {}, 0x10 | 0x10000 | 0x80,
     0x10000},
    {"cycle through the start", 0, T, 2, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 0}}, {}, {},
     0x10 | 0x10000, 0},
    {"backward arc", 0, T, 3, 2, {{2, 1, 1, 0, 1}, {1, 1, 1, 0, 0}}, {}, {}, 0x10 | 0x80, 0x10},
    {"cycle with an input label", 1, T, 2, 0, {{0, 0, 1, 0, 1}, {1, 2, 0, 0, 0}}, {}, {},
     0x20 | 0x40 | 0x100 | 0x200, 0x20 | 0x40 | 0x100 | 0x200},
    {"cycle of input epsilons", 1, T, 2, 0, {{0, 0, 1, 0, 1}, {1, 0, 2, 0, 0}}, {}, {},
     0x20 | 0x40 | 0x100 | 0x200, 0x40 | 0x200},
    {"cycle of epsilons", 1, T, 2, 0, {{0, 0, 0, 0, 1}, {1, 0, 0, 0, 0}}, {}, {},
     0x20 | 0x40 | 0x100 | 0x200, 0},
    {"labels 1 1 2 grouped", 0, T, 2, 0, {{0, 1, 1, 0, 1}, {0, 1, 1, 0, 1}, {0, 2, 2, 0, 1}},
     {}, {}, 0x80000 | 0x8000, 0x80000},
    {"labels 1 2 1 not grouped", 0, T, 2, 0,
     {{0, 1, 1, 0, 1}, {0, 2, 2, 0, 1}, {0, 1, 1, 0, 1}}, {}, {}, 0x80000, 0},
    {"labels 2 0 not grouped", 0, T, 2, 0, {{0, 2, 2, 0, 1}, {0, 0, 0, 0, 1}}, {}, {},
     0x80000 | 0x8000, 0x8000},
    {"labels 0 0 1 grouped", 0, T, 2, 0, {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 1, 1, 0, 1}},
     {}, {}, 0x80000 | 0x8000, 0x80000},
    {"one epsilon per state is deterministic", 0, T, 2, 0, {{0, 0, 0, 0, 1}, {1, 0, 0, 0, 0}},
     {}, {}, 0x8000, 0x8000},
    {"large labels", 0, T, 2, 0,
     {{0, 2000000000, 2000000000, 0, 1}, {0, 7, 7, 0, 1}, {1, 2000000000, 2000000000, 0, 0}},
     {}, {}, 0x8000 | 0x80000, 0x8000 | 0x80000},
    {"large labels repeated", 0, T, 2, 0,
     {{0, 2000000000, 2000000000, 0, 1}, {0, 7, 7, 0, 1}, {0, 2000000000, 2000000000, 0, 0}},
     {}, {}, 0x8000 | 0x80000, 0},
    {"sorted by input and by output", 1, T, 3, 0, {{0, 1, 2, 0, 1}, {0, 1, 3, 0, 1}}, {}, {},
     0x1 | 0x2, 0x1 | 0x2},
    {"output order broken", 1, T, 3, 0, {{0, 1, 3, 0, 1}, {0, 2, 2, 0, 1}}, {}, {}, 0x1 | 0x2,
     0x1},
    {"input order broken by the destination", 1, T, 3, 0, {{0, 1, 1, 0, 2}, {0, 1, 1, 0, 1}},
     {}, {}, 0x1 | 0x2, 0},
    {"costs ascending", 0, T, 2, 0, {{0, 1, 1, 0.5f, 1}, {0, 1, 1, 1.5f, 1}}, {}, {}, 0x4, 0x4},
    {"costs descending", 0, T, 2, 0, {{0, 1, 1, 1.5f, 1}, {0, 1, 1, 0.5f, 1}}, {}, {}, 0x4, 0},
    {"real costs descending", 0, SMRReal, 2, 0, {{0, 1, 1, 1.5f, 1}, {0, 1, 1, 0.5f, 1}}, {}, {},
     0x4, 0x4},
    {"input epsilon", 1, T, 2, 0, {{0, 0, 5, 0, 1}}, {}, {}, 0x400 | 0x800 | 0x1000, 0x1000},
    {"output epsilon", 1, T, 2, 0, {{0, 5, 0, 0, 1}}, {}, {}, 0x400 | 0x800 | 0x1000,
     0x400 | 0x800},
    {"costless", 0, T, 2, 0, {{0, 1, 1, 0, 1}, {0, 2, 2, INF, 1}}, {{1, 0}}, {}, 0x2000, 0x2000},
    {"an arc cost", 0, T, 2, 0, {{0, 1, 1, 1, 1}}, {{1, 0}}, {}, 0x2000, 0},
    {"a final weight", 0, T, 2, 0, {{0, 1, 1, 0, 1}}, {{1, 2}}, {}, 0x2000, 0},
    {"costs within the tolerance below one", 0, T, 2, 0, {{0, 1, 1, -0.0005f, 1}},
     {{1, -0.0009f}}, {}, 0x4000, 0x4000},
    {"an arc cost below one", 0, T, 2, 0, {{0, 1, 1, -0.01f, 1}}, {}, {}, 0x4000, 0},
    {"a final weight below one", 0, T, 2, 0, {}, {{1, -0.01f}}, {}, 0x4000, 0},
    {"real weight above one", 0, SMRReal, 2, 0, {{0, 1, 1, 2, 1}}, {}, {}, 0x4000, 0},
    {"real weight below one", 0, SMRReal, 2, 0, {{0, 1, 1, 0.5f, 1}}, {}, {}, 0x4000, 0x4000},
    {"arc of weight zero", 0, T, 2, 0, {{0, 1, 1, INF, 1}}, {}, {}, 0x100000, 0},
    {"no arc of weight zero", 0, T, 2, 0, {{0, 1, 1, 5, 1}}, {{0, INF}}, {}, 0x100000, 0x100000},
    {"initial potentials", 0, T, 3, 0, tri, tri_final, {0, 1, 2}, 0x20000, 0x20000},
    {"initial potentials within the tolerance", 0, T, 3, 0, tri, tri_final, {0, 1, 2.0009f},
     0x20000, 0x20000},
    {"initial potential too high", 0, T, 3, 0, tri, tri_final, {0, 1, 2.002f}, 0x20000, 0},
    {"initial potential too low", 0, T, 3, 0, tri, tri_final, {0, 1, 1.998f}, 0x20000, 0},
    {"start potential not one", 0, T, 3, 0, tri, tri_final, {0.5f, 1.5f, 2.5f}, 0x20000, 0},
    {"initial potentials with an unreachable state", 0, T, 4, 0, tri, tri_final,
     {0, 1, 2, INF}, 0x20000, 0x20000},
    {"unreachable state with a potential", 0, T, 4, 0, tri, tri_final, {0, 1, 2, 0}, 0x20000,
     0},
    {"final potentials", 0, T, 3, 0, tri, tri_final, {2.5f, 1.5f, 0.5f}, 0x40000, 0x40000},
    {"final potentials within the tolerance", 0, T, 3, 0, tri, tri_final,
     {2.5f, 1.5009f, 0.5f}, 0x40000, 0x40000},
    {"final potential too high", 0, T, 3, 0, tri, tri_final, {2.5f, 1.502f, 0.5f}, 0x40000, 0},
    {"final potential off at a final state", 0, T, 3, 0, tri, tri_final, {2.5f, 1.5f, 0.502f},
     0x40000, 0},
    {"final potentials with a dead end", 0, T, 4, 0,
     {{0, 1, 1, 1, 1}, {0, 2, 2, 3, 2}, {1, 1, 1, 1, 2}, {0, 3, 3, 0, 3}}, tri_final,
     {2.5f, 1.5f, 0.5f, INF}, 0x40000, 0x40000},
    {"no states", 0, T, 0, -1, {}, {}, {}, KRO_ALL_PROPS, KRO_ALL_PROPS},
};

KRO* build(SYSHandle* h, const PropCase& c) {
  KRO* m = MakeBasic(h, c.type, c.smr, c.nstates, c.start, c.arcs, c.finals);
  // Potentials are indexed by state, so an empty vector sets none.
  for (size_t s = 0; s < c.potentials.size(); s++) m->cls->setpotential(m, s, c.potentials[s]);
  m->cls->setstart(m, c.start);  // also leaves nothing known, even without states
  return m;
}

// For each row: nothing is known after build, KROTest gives holds, the props slot then reports the
// wanted bits as known with those values, and a lazy view of the same machine agrees.
TEST(Props, TableOfSmallMachines) {
  for (const PropCase& c : prop_cases) {
    SCOPED_TRACE(c.name);
    TestHandle h;
    KROPtr m(build(h, c));
    uint32_t known = 0;
    m->cls->props(m.get(), &known);
    ASSERT_EQ(known, 0u);
    EXPECT_EQ(KROTest(m.get(), c.wanted), c.holds);
    // The answer is stored, and the same through a lazy class.
    uint32_t props = m->cls->props(m.get(), &known);
    EXPECT_EQ(known & c.wanted, c.wanted);
    EXPECT_EQ(props & c.wanted, c.holds);
    ViewCounters counts;
    // counts records the view's iterator and arc-array calls; arcsopen equal to arcsclose shows
    // that every iterator opened during the test was closed.
    KROPtr view(MakeLazyView(m.get(), &counts, true));
    EXPECT_EQ(KROTest(view.get(), c.wanted), c.holds) << "through iterators";
    EXPECT_EQ(counts.arcsopen, counts.arcsclose);
  }
}

TEST(Props, KnownBitsAreNotComputed) {
  TestHandle h;
  // 0 -eps/1-> 1 with a self-loop at 1; the final state 2 is unreachable.
  KROPtr m(MakeBasic(h, 0, T, 3, 0, {{0, 0, 0, 1, 1}, {1, 2, 2, 0, 1}}, {{2, 0}}));
  {
    // Known answers, true and false and contrary to the machine, come back unchanged
    // without reading an arc.
    ViewCounters counts;
    KROPtr v(MakeLazyView(m.get(), &counts, true));
    // Marks every bit known with only 0x8 and 0x400 true, though state 2 is unreachable and the
    // first arc has input label 0, so both values contradict the machine.
    v->cls->setprops(v.get(), 0x8 | 0x400, KRO_ALL_PROPS);
    EXPECT_EQ(KROTest(v.get(), KRO_ALL_PROPS), 0x8u | 0x400);
    EXPECT_EQ(KROTest(v.get(), 0x10 | 0x400), 0x400u);
    EXPECT_EQ(counts.arcsopen + counts.arcs, 0);
  }
  {
    // Acyclicity needs the search only: no arc array is read.
    ViewCounters counts;
    KROPtr v(MakeLazyView(m.get(), &counts, true));
    // Finding the self-loop at state 1 opened one iterator for each of the three states and never
    // asked for a whole arc array.
    EXPECT_EQ(KROTest(v.get(), 0x10), 0u);
    EXPECT_EQ(counts.arcs, 0);
    EXPECT_EQ(counts.arcsopen, 3);
  }
  {
    // A scan bit needs no search, and the scan stops at the first arc that refutes it.
    ViewCounters counts;
    KROPtr v(MakeLazyView(m.get(), &counts, true));
    // The first arc read, the epsilon arc from state 0, already refutes 0x400, so only one arc
    // array is fetched.
    EXPECT_EQ(KROTest(v.get(), 0x400), 0u);
    EXPECT_EQ(counts.arcs, 1);
  }
  {
    // Bits the class reports as unknown are computed whatever their value says, and
    // the answer is remembered.
    KROPtr b(MakeBasic(h, 0, T, 3, 0, {{0, 0, 0, 1, 1}, {1, 2, 2, 0, 1}}, {{2, 0}}));
    auto* data = static_cast<KROBasicData*>(b->data);
    // Values are set with no known bits, so KROTest must ignore them; only 0x4 holds, because each
    // state has a single arc, and all three bits end up known.
    data->props = 0x400 | 0x1000;
    data->known = 0;
    EXPECT_EQ(KROTest(b.get(), 0x400 | 0x1000 | 0x4), 0x4u);
    EXPECT_EQ(data->known, 0x400u | 0x1000 | 0x4);
    ViewCounters counts;
    KROPtr v(MakeLazyView(m.get(), &counts, true));
    EXPECT_EQ(KROTest(v.get(), 0x400 | 0x1000), 0u);
    EXPECT_GT(counts.arcs, 0);
    // The second query on the view reads nothing, because the first answer was stored.
    counts = {};
    EXPECT_EQ(KROTest(v.get(), 0x400 | 0x1000), 0u);
    EXPECT_EQ(counts.arcsopen + counts.arcs, 0);
  }
}

// --- A randomised comparison with direct definitions ----------------------------------

struct Graph {
  int n, start;
  // arcs[s] copies state s's arc array in the class's order, which the order-sensitive bits depend
  // on.
  std::vector<std::vector<KROArc>> arcs;
  std::vector<float> finals;
};

Graph graph_of(KRO* m) {
  Graph g{m->cls->numstates(m), m->cls->start(m), {}, {}};
  g.arcs.resize(g.n);
  for (int s = 0; s < g.n; s++) {
    KROArc* a;
    // Copied at once, since the pointer from the arcs slot is not kept across calls.
    int k = m->cls->arcs(m, s, &a);
    g.arcs[s].assign(a, a + k);
    g.finals.push_back(m->cls->final(m, s));
  }
  return g;
}

// reach[s][t]: a non-empty path of arcs kept by keep leads from s to t.
template <class Keep>
std::vector<std::vector<char>> reach(const Graph& g, Keep keep) {
  // Seeds r with single arcs, then closes transitively over k; r[s][s] ends set only when s lies
  // on a cycle of kept arcs.
  std::vector<std::vector<char>> r(g.n, std::vector<char>(g.n, 0));
  for (int s = 0; s < g.n; s++)
    for (const KROArc& a : g.arcs[s])
      if (keep(a)) r[s][a.nextstate] = 1;
  for (int k = 0; k < g.n; k++)
    for (int i = 0; i < g.n; i++)
      if (r[i][k])
        for (int j = 0; j < g.n; j++)
          if (r[k][j]) r[i][j] = 1;
  return r;
}

// Bit meanings as computed here: 0x10 means no cycle, 0x20 means no cycle of input-epsilon arcs,
// and 0x40 means no cycle of arcs with both labels 0. 0x10000 means the start is on no cycle, and
// 0x8 means every state is reachable from the start and reaches a state whose final weight is not
// zero.
uint32_t direct_props(const Graph& g, SMR* smr) {
  uint32_t p = 0;
  auto all = reach(g, [](const KROArc&) { return true; });
  auto ieps = reach(g, [](const KROArc& a) { return a.ilabel == 0; });
  auto eps = reach(g, [](const KROArc& a) { return a.ilabel == 0 && a.olabel == 0; });
  auto acyclic = [&](const std::vector<std::vector<char>>& r) {
    for (int s = 0; s < g.n; s++)
      if (r[s][s]) return false;
    return true;
  };
  if (acyclic(all)) p |= 0x10;
  if (acyclic(ieps)) p |= 0x20;
  if (acyclic(eps)) p |= 0x40;
  if (!all[g.start][g.start]) p |= 0x10000;
  bool connected = true;
  for (int s = 0; s < g.n; s++) {
    bool acc = s == g.start || all[g.start][s];
    bool coacc = false;
    for (int t = 0; t < g.n; t++)
      if ((t == s || all[s][t]) && !smr->equal(smr, g.finals[t], smr->zero)) coacc = true;
    connected &= acc && coacc;
  }
  if (connected) p |= 0x8;
  // The local bits start true, and any arc that breaks one clears it.
  uint32_t local = 0x1 | 0x2 | 0x4 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x8000 |
                   0x80000 | 0x100000;
  for (int s = 0; s < g.n; s++) {
    const auto& a = g.arcs[s];
    for (size_t k = 0; k < a.size(); k++) {
      // An arc to the same or a lower-numbered state clears 0x80, and also 0x100 or 0x200 when it
      // is an input-epsilon or both-epsilon arc.
      if (a[k].nextstate <= s) {
        local &= ~0x80u;
        if (a[k].ilabel == 0) local &= ~0x100u;
        if (a[k].ilabel == 0 && a[k].olabel == 0) local &= ~0x200u;
      }
      // Any input epsilon clears 0x400 and 0x800, and any output epsilon clears 0x1000.
      if (a[k].ilabel == 0) local &= ~(0x400u | 0x800u);
      if (a[k].olabel == 0) local &= ~0x1000u;
      if (smr->equal(smr, a[k].cost, smr->zero)) local &= ~0x100000u;
      for (size_t j = 0; j < k; j++) {
        // Any input label repeated at one state clears 0x8000, so two epsilon arcs at one state do
        // too, while a single epsilon does not.
        if (a[j].ilabel == a[k].ilabel) local &= ~0x8000u;
        // Grouped: no label reappears after another label, and epsilons come first.
        if (a[j].ilabel == a[k].ilabel && a[k - 1].ilabel != a[k].ilabel) local &= ~0x80000u;
        if (a[k].ilabel == 0 && a[j].ilabel != 0) local &= ~0x80000u;
      }
      if (k > 0) {
        auto key_i = [](const KROArc& x) {
          return std::make_tuple(x.ilabel, x.olabel, x.nextstate);
        };
        auto key_o = [](const KROArc& x) {
          return std::make_tuple(x.olabel, x.ilabel, x.nextstate);
        };
        // Tuples compare lexicographically, so input order means ilabel, then olabel, then
        // nextstate; (1,1,2) followed by (1,1,1) breaks it.
        if (key_i(a[k]) < key_i(a[k - 1])) local &= ~0x1u;
        if (key_o(a[k]) < key_o(a[k - 1])) local &= ~0x2u;
        // Cost order uses the semiring's less, so real costs sort descending, because real less
        // prefers the larger weight.
        if (smr->less(smr, a[k].cost, a[k - 1].cost)) local &= ~0x4u;
      }
    }
  }
  return p | local;
}

TEST(Props, RandomMachinesAgreeWithTheDefinitions) {
  TestHandle h;
  // Asks for every bit up to 0x100000 except those direct_props does not compute: 0x2000, 0x4000
  // and the two potential bits.
  const uint32_t wanted = 0x1FFFFF & ~(0x2000u | 0x4000u | 0x20000u | 0x40000u);
  for (SMR* smr : {SMRTropical, SMRReal, SMRLog}) {
    for (int type : {0, 1}) {
      for (bool acyc : {true, false}) {
        for (uint32_t seed = 0; seed < 150; seed++) {
          RandomOptions opts;
          opts.type = type;
          opts.smr = smr;
          opts.acyclic = acyc;
          opts.top_sorted = seed % 3 == 0;
          // Seeds sweep 1 to 6 states and 0 to 10 arcs, with every third machine asked to be
          // top-sorted.
          opts.nstates = 1 + seed % 6;
          opts.narcs = static_cast<int>(seed % 11);
          opts.eps = 0.35;
          opts.nlabels = 2;
          opts.zero_prob = 0.05;
          KROPtr m(RandomMachine(h, opts, seed));
          uint32_t want = direct_props(graph_of(m.get()), smr) & wanted;
          ASSERT_EQ(KROTest(m.get(), wanted), want)
              << smr->name << " seed " << seed << "\n" << Describe(m.get());
        }
      }
    }
  }
}

// Shortest distances in the tropical semiring by relaxation.
std::vector<float> distances(const Graph& g, bool forward) {
  // Bellman-Ford style relaxation: n rounds over every arc. Forward distances start at 0 at the
  // start state and fold cost along arcs, and backward ones start from the final weights and fold
  // toward the source.
  std::vector<float> d(g.n, INF);
  if (forward) {
    d[g.start] = 0;
  } else {
    for (int s = 0; s < g.n; s++) d[s] = g.finals[s];
  }
  for (int round = 0; round < g.n; round++)
    for (int s = 0; s < g.n; s++)
      for (const KROArc& a : g.arcs[s]) {
        if (forward) d[a.nextstate] = std::min(d[a.nextstate], d[s] + a.cost);
        else d[s] = std::min(d[s], a.cost + d[a.nextstate]);
      }
  return d;
}

TEST(Props, PotentialsOfRandomMachines) {
  TestHandle h;
  int checked = 0;
  for (uint32_t seed = 0; seed < 300; seed++) {
    RandomOptions opts;
    opts.nstates = 2 + seed % 6;
    opts.narcs = 3 + static_cast<int>(seed % 9);
    opts.acyclic = seed % 2 == 0;
    opts.final_prob = 0.4;
    KROPtr m(RandomMachine(h, opts, seed));
    Graph g = graph_of(m.get());
    for (bool forward : {true, false}) {
      // 0x20000 is checked against forward distances and 0x40000 against backward ones.
      uint32_t bit = forward ? 0x20000 : 0x40000;
      std::vector<float> d = distances(g, forward);
      for (int s = 0; s < g.n; s++) m->cls->setpotential(m.get(), s, d[s]);
      ASSERT_EQ(KROTest(m.get(), bit), bit) << "seed " << seed << "\n" << Describe(m.get());
      // Raise one finite potential well beyond the tolerance: no longer the distances.
      for (int s = 0; s < g.n; s++)
        if (std::isfinite(d[s]) && (!forward || s != g.start)) {
          m->cls->setpotential(m.get(), s, d[s] + 0.25f);
          ASSERT_EQ(KROTest(m.get(), bit), 0u) << "seed " << seed << " state " << s;
          checked++;
          break;
        }
    }
  }
  // More than 300 of the 600 direction checks must find a finite potential to raise, so the
  // negative case is not vacuous.
  EXPECT_GT(checked, 300);
}

}  // namespace

namespace {

// Bits the machine already knows come back as it reports them, even when a scan for
// other bits would refute them.
TEST(Props, KnownBitsSurviveAScanForOthers) {
  TestHandle h;
  // The arc from state 1 back to state 0 would refute top sorting if that bit were computed, and
  // no arc has label 0, so NO_EPS holds.
  KROPtr m(MakeBasic(h, 0, SMRTropical, 2, 0, {{1, 1, 1, 0, 0}, {0, 2, 2, 0, 1}}, {{1, 0}}));
  m->cls->setprops(m.get(), KRO_PROP_TOP_SORTED, KRO_PROP_TOP_SORTED);
  uint32_t got = KROTest(m.get(), KRO_PROP_TOP_SORTED | KRO_PROP_NO_EPS);
  EXPECT_EQ(got, KRO_PROP_TOP_SORTED | KRO_PROP_NO_EPS);
  uint32_t known = 0;
  uint32_t props = m->cls->props(m.get(), &known);
  // The bit set as known is still reported known and true after KROTest scanned the arcs for
  // NO_EPS.
  EXPECT_EQ(props & known & KRO_PROP_TOP_SORTED, KRO_PROP_TOP_SORTED);
}

}  // namespace
