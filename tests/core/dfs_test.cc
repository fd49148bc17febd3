/*
 * Tests the depth-first search and the component analysis built on it. Recorder logs each event as
 * a letter plus source and destination, and it can refuse tree arcs or stop the search. Each
 * search case runs twice: on a basic machine, and through a lazy view whose class has no state
 * count, so that only states reachable from the start are visited. Components checks per-state
 * component numbers and accessibility flags against hand-worked graphs. A flat ten-million-state
 * chain shows the search does not recurse, and the last tests cover final-state checks, arc
 * filters and arc orders.
 */
#include "core/dfs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "support/lazy_view.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Records every event as "T0>1" (kind, source, destination); skips tree arcs into
// `skip` and stops the search at event number `stop_at` (counting from 0).
struct Recorder {
  std::string log;
  int32_t skip = -1;
  int stop_at = -1;
  int count = 0;

  // Event numbers index "CBTF", so cross, back, tree and finish are 0 to 3; roots appear as tree
  // and finish events with source -1. Returning 0 ends the search, 2 refuses a tree arc from a
  // non-root state, and 1 continues.
  static int32_t visit(int32_t event, int32_t src, KROArc* arc, void* data) {
    auto* r = static_cast<Recorder*>(data);
    static const char kinds[] = "CBTF";
    if (!r->log.empty()) r->log += ' ';
    r->log += kinds[event] + std::to_string(src) + ">" + std::to_string(arc->nextstate);
    // count is compared before it is incremented, so stop_at 0 stops on the very first event.
    if (r->count++ == r->stop_at) return 0;
    if (event == DFS_TREE && src != -1 && arc->nextstate == r->skip) return 2;
    return 1;
  }
};

struct DfsCase {
  const char* name;
  int nstates, start;
  std::vector<ArcSpec> arcs;
  int32_t skip;
  int stop_at;
  const char* events;
  int32_t covered;
  // Log expected through the lazy view; null means the same log as the basic machine.
  const char* lazy_events;  // through a class without numstates; NULL: the same
  int32_t lazy_covered;
};

TEST(Dfs, EventsOnSmallGraphs) {
  // In "unreachable states are further roots", once start 0 finishes, states 1 and 2 become new
  // roots in number order, and 2's arc to the finished state 0 is a cross arc; the lazy view has
  // no state count, so it sees only the start and covers 1. For the basic machine the count is the
  // number of states even when the search stops early: "stop on a root" still returns 2.
  const DfsCase cases[] = {
      {"self-loop", 1, 0, {{0, 1, 1, 0, 0}}, -1, -1, "T-1>0 B0>0 F-1>0", 1, nullptr, 1},
      {"chain", 3, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 2}}, -1, -1,
       "T-1>0 T0>1 T1>2 F1>2 F0>1 F-1>0", 3, nullptr, 3},
      {"unreachable states are further roots", 3, 0, {{2, 1, 1, 0, 0}}, -1, -1,
       "T-1>0 F-1>0 T-1>1 F-1>1 T-1>2 C2>0 F-1>2", 3, "T-1>0 F-1>0", 1},
      {"roots after a start that is not 0", 3, 2, {{2, 1, 1, 0, 0}, {0, 1, 1, 0, 1}}, -1, -1,
       "T-1>2 T2>0 T0>1 F0>1 F2>0 F-1>2", 3, nullptr, 3},
      {"back and cross arcs", 4, 0,
       {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 2}, {2, 1, 1, 0, 0}, {0, 1, 1, 0, 2}, {0, 1, 1, 0, 3},
        {3, 1, 1, 0, 2}},
       -1, -1, "T-1>0 T0>1 T1>2 B2>0 F1>2 F0>1 C0>2 T0>3 C3>2 F0>3 F-1>0", 4, nullptr, 4},
      {"a skipped tree arc leaves its state to a later root", 3, 0,
       {{0, 1, 1, 0, 1}, {0, 1, 1, 0, 2}, {2, 1, 1, 0, 1}}, 1, -1,
       "T-1>0 T0>1 T0>2 T2>1 F0>2 F-1>0 T-1>1 F-1>1", 3, nullptr, 3},
      {"stop on a tree arc", 3, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 2}}, -1, 2, "T-1>0 T0>1 T1>2",
       3, nullptr, 3},
      {"stop on a finish", 3, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 2}}, -1, 3,
       "T-1>0 T0>1 T1>2 F1>2", 3, nullptr, 3},
      {"stop on a root", 2, 0, {}, -1, 0, "T-1>0", 2, nullptr, 1},
      {"no start state", 3, -1, {{0, 1, 1, 0, 1}}, -1, -1, "", 0, nullptr, 0},
  };
  for (const DfsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHandle h;
    KROPtr m(MakeBasic(h, 0, SMRTropical, c.nstates, c.start, c.arcs, {}));
    // Memory in use once the machine is built, so the check after the searches measures only what
    // they allocated.
    size_t live = h.live();
    Recorder r;
    r.skip = c.skip;
    r.stop_at = c.stop_at;
    EXPECT_EQ(krodfs(m.get(), Recorder::visit, &r), c.covered);
    EXPECT_EQ(r.log, c.events);

    ViewCounters counts;
    KROPtr lazy(MakeLazyView(m.get(), &counts));
    Recorder rl;
    rl.skip = c.skip;
    rl.stop_at = c.stop_at;
    EXPECT_EQ(krodfs(lazy.get(), Recorder::visit, &rl), c.lazy_covered);
    EXPECT_EQ(rl.log, c.lazy_events ? c.lazy_events : c.events);
    EXPECT_EQ(counts.arcsopen, counts.arcsclose) << "every iterator is closed";
    lazy.reset(nullptr);
    EXPECT_EQ(h.live(), live) << "everything the searches allocated is freed";
  }
}

// Destinations outside the state range, in either direction, and a start state beyond it are
// errors that name the offending state.
TEST(Dfs, BadStatesAreReported) {
  TestHandle h;
  KROPtr dest(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 7}}, {}));
  Recorder r;
  EXPECT_EQ(ErrorOf([&] { krodfs(dest.get(), Recorder::visit, &r); }),
            "bad destination state, 7, from state 1 -- krodfs");
  KROPtr neg(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, -3}}, {}));
  EXPECT_EQ(ErrorOf([&] { krodfs(neg.get(), Recorder::visit, &r); }),
            "bad destination state, -3, from state 0 -- krodfs");
  KROPtr start(MakeBasic(h, 0, SMRTropical, 2, 5, {}, {}));
  EXPECT_EQ(ErrorOf([&] { krodfs(start.get(), Recorder::visit, &r); }),
            "bad start state: 5 -- krodfs");
}

struct CompCase {
  const char* name;
  int nstates, start;
  std::vector<ArcSpec> arcs;
  std::vector<std::pair<int, float>> finals;
  KROArcFilterFunc filter;
  KROComponentInfo info;  // nconnected, ncomp, naccessible, ncoaccessible, acyclic, nostart
  std::vector<int32_t> scc;
  std::vector<uint8_t> flags;  // without the visited bit
};

TEST(Dfs, Components) {
  // Flags bit 1 marks a state accessible and bit 2 coaccessible, so 3 is both. No kept arc leads
  // to a lower component number, which is why the chain with start 2 gets {2, 1, 0}. In
  // "unreachable states count but are not accessible", the arcs 3→0→1 and 2→1 number state 3 as 0,
  // state 2 as 1, state 0 as 2 and state 1 as 3. nconnected, 2 there, counts the states that are
  // both accessible and coaccessible.
  const CompCase cases[] = {
      {"self-loop", 1, 0, {{0, 1, 1, 0, 0}}, {}, KROAnyArcFilt, {0, 1, 1, 0, 0, 0}, {0}, {1}},
      {"final self-loop", 1, 0, {{0, 1, 1, 0, 0}}, {{0, 0}}, KROAnyArcFilt, {1, 1, 1, 1, 0, 0},
       {0}, {3}},
      {"chain numbered from the start", 3, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 2}}, {{2, 0}},
       KROAnyArcFilt, {3, 3, 3, 3, 1, 1}, {0, 1, 2}, {3, 3, 3}},
      {"chain with the start last", 3, 2, {{2, 1, 1, 0, 1}, {1, 1, 1, 0, 0}}, {{0, 0}},
       KROAnyArcFilt, {3, 3, 3, 3, 1, 1}, {2, 1, 0}, {3, 3, 3}},
      {"unreachable states count but are not accessible", 4, 0,
       {{0, 1, 1, 0, 1}, {2, 1, 1, 0, 1}, {3, 1, 1, 0, 0}}, {{1, 0}}, KROAnyArcFilt,
       {2, 4, 2, 4, 1, 1}, {2, 3, 1, 0}, {3, 3, 2, 2}},
      {"a cycle that misses the start", 3, 0,
       {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 2}, {2, 1, 1, 0, 1}}, {{2, 0}}, KROAnyArcFilt,
       {3, 2, 3, 3, 0, 1}, {0, 1, 1}, {3, 3, 3}},
      // 1 reaches the final state 2 only through the component it shares with 0,
      // whose coaccessibility is known only when the component closes.
      {"coaccessibility spreads over a component", 3, 0,
       {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 0}, {0, 1, 1, 0, 2}}, {{2, 0}}, KROAnyArcFilt,
       {3, 2, 3, 3, 0, 0}, {0, 0, 1}, {3, 3, 3}},
      {"epsilon filter ignores a labelled cycle", 3, 0,
       {{0, 0, 0, 0, 1}, {1, 5, 5, 0, 0}, {1, 0, 0, 0, 2}}, {{2, 0}}, KROEpsArcFilt,
       {3, 3, 3, 3, 1, 1}, {0, 1, 2}, {3, 3, 3}},
      {"no path through a refused arc", 3, 0, {{0, 5, 5, 0, 1}, {1, 0, 0, 0, 2}}, {{2, 0}},
       KROEpsArcFilt, {0, 3, 1, 2, 1, 1}, {2, 0, 1}, {1, 2, 2}},
      {"input epsilon filter", 2, 0, {{0, 0, 3, 0, 1}, {1, 0, 4, 0, 0}}, {}, KROIEpsArcFilt,
       {0, 1, 2, 0, 0, 0}, {0, 0}, {1, 1}},
  };
  // In these rows nostartcycle is 0 exactly where the start lies on a cycle, such as the
  // self-loops and the 0↔1 cycles.
  for (const CompCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHandle h;
    KROPtr m(MakeBasic(h, 1, SMRTropical, c.nstates, c.start, c.arcs, c.finals));
    DFSParams p = DFSDefaultParams;
    p.filter = c.filter;
    int32_t* scc = nullptr;
    uint8_t* flags = nullptr;
    p.scc = &scc;
    p.flags = &flags;
    KROComponentInfo info;
    // krocomponents returns the state count and hands back the scc and flags arrays; the caller
    // frees scc through the handle's memfree and flags as a vector.
    ASSERT_EQ(krocomponents(m.get(), &p, &info), c.nstates);
    EXPECT_EQ(info.nconnected, c.info.nconnected);
    EXPECT_EQ(info.ncomp, c.info.ncomp);
    EXPECT_EQ(info.naccessible, c.info.naccessible);
    EXPECT_EQ(info.ncoaccessible, c.info.ncoaccessible);
    EXPECT_EQ(info.acyclic, c.info.acyclic);
    EXPECT_EQ(info.nostartcycle, c.info.nostartcycle);
    for (int s = 0; s < c.nstates; s++) {
      EXPECT_EQ(scc[s], c.scc[s]) << "state " << s;
      EXPECT_EQ(DSTVecGet(flags, s), c.flags[s] | KRO_STATE_VISITED) << "state " << s;
    }
    h.get()->memfree(h, scc);
    DSTVecFree(flags);
  }
}

TEST(Dfs, ComponentsWithoutStartState) {
  TestHandle h;
  KROPtr m(MakeBasic(h, 0, SMRTropical, 2, -1, {{0, 1, 1, 0, 0}}, {{1, 0}}));
  DFSParams p = DFSDefaultParams;
  // Non-null sentinels prove that krocomponents stores null into both outputs when there is no
  // start state, rather than leaving them unchanged.
  int32_t* scc = reinterpret_cast<int32_t*>(8);
  uint8_t* flags = reinterpret_cast<uint8_t*>(8);
  p.scc = &scc;
  p.flags = &flags;
  KROComponentInfo info;
  EXPECT_EQ(krocomponents(m.get(), &p, &info), 0);
  EXPECT_EQ(scc, nullptr);
  EXPECT_EQ(flags, nullptr);
  EXPECT_EQ(info.ncomp, 0);
  EXPECT_EQ(info.acyclic, 1);
  EXPECT_EQ(info.nostartcycle, 1);
}

// A chain 0 -> 1 -> ... -> n-1 (final) whose arcs live in one flat array: the search
// must not recurse, whatever the depth.
struct Flat {
  // arcs[s] is the single arc leaving state s, so the vector's size is also the state count; the
  // last state has no arc, and its entry only counts it.
  std::vector<KROArc> arcs;
};
Flat* flat(KRO* kro) { return static_cast<Flat*>(kro->data); }
int32_t flat_numstates(KRO* kro) { return static_cast<int32_t>(flat(kro)->arcs.size()); }
int32_t flat_start(KRO*) { return 0; }
float flat_final(KRO* kro, int32_t s) {
  // Only the last state is final, with the semiring's one; every other state gets the semiring's
  // zero.
  return s + 1 == flat_numstates(kro) ? kro->smr->one : kro->smr->zero;
}
KROArcs flat_arcsopen(KRO* kro, int32_t s) {
  KROArc* a = flat(kro)->arcs.data() + s;
  // The last entry's nextstate would be n, outside the states, so its arc range is left empty.
  KROArc* end = s + 1 == flat_numstates(kro) ? a : a + 1;
  return {a, a, end, nullptr, &null_arcs_class_rec};
}
KROClass flat_class = {
    .name = "flat chain",
    .numstates = flat_numstates,
    .start = flat_start,
    .final = flat_final,
    .arcsopen = flat_arcsopen,
};

// Counts tree and finish events and checks that the chain is entered in order and
// finished in reverse.
struct ChainCheck {
  // next_tree counts tree events, the root's included, and next_finish counts finish events.
  int32_t next_tree = 0, next_finish = 0;
  bool ordered = true;
  static int32_t visit(int32_t event, int32_t src, KROArc* arc, void* data) {
    auto* c = static_cast<ChainCheck*>(data);
    // Tree arcs must go from s to s+1 in increasing order; the root's event passes because its
    // source is -1 and its destination is 0.
    if (event == DFS_TREE) c->ordered &= src + 1 == arc->nextstate && c->next_tree++ == arc->nextstate;
    // The k-th finish must be state n-1-k, the reverse of the order in which states were entered.
    if (event == DFS_FINISH) c->ordered &= arc->nextstate == c->next_tree - 1 - c->next_finish++;
    if (event == DFS_BACK || event == DFS_CROSS) c->ordered = false;
    return 1;
  }
};

TEST(Dfs, TenMillionStateChain) {
  // A search that recursed once per state would need ten million frames on the call stack.
  constexpr int32_t n = 10'000'000;
  Flat chain;
  chain.arcs.resize(n);
  // Arc fields are input label, output label, cost and next state, as the comparison tests below
  // show.
  for (int32_t s = 0; s < n; s++) chain.arcs[s] = {1, 1, 0, s + 1};
  KRO m = {&chain, 0, &flat_class, SMRTropical, KRODefaultHandle, 1};
  ChainCheck check;
  ASSERT_EQ(krodfs(&m, ChainCheck::visit, &check), n);
  EXPECT_TRUE(check.ordered);
  EXPECT_EQ(check.next_tree, n);
  EXPECT_EQ(check.next_finish, n);
}

TEST(Dfs, FinalStateAndFilters) {
  TestHandle h;
  KROPtr m(MakeBasic(h, 1, SMRTropical, 2, 0, {}, {{1, 2.5f}}));
  // KROFinalState is zero for a state whose final cost is the semiring's zero and nonzero
  // otherwise; with the real semiring that zero is the number 0.
  EXPECT_EQ(KROFinalState(m.get(), 0), 0);
  EXPECT_NE(KROFinalState(m.get(), 1), 0);
  KROPtr r(MakeBasic(h, 1, SMRReal, 2, 0, {}, {{1, 0.5f}}));
  EXPECT_EQ(KROFinalState(r.get(), 0), 0);  // the real zero is 0
  EXPECT_NE(KROFinalState(r.get(), 1), 0);

  struct Row {
    // Expected results per filter: the any filter accepts every arc, the epsilon filter only arcs
    // whose two labels are both 0, and the input-epsilon filter arcs whose input label is 0.
    KROArc arc;
    int32_t any, eps, ieps;
  } rows[] = {
      {{0, 0, 1, 1}, 1, 1, 1},
      {{0, 3, 1, 1}, 1, 0, 1},
      {{3, 0, 1, 1}, 1, 0, 0},
      {{2, 2, 1, 1}, 1, 0, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(KROAnyArcFilt(m.get(), 0, &row.arc) != 0, row.any != 0);
    EXPECT_EQ(KROEpsArcFilt(m.get(), 0, &row.arc) != 0, row.eps != 0);
    EXPECT_EQ(KROIEpsArcFilt(m.get(), 0, &row.arc) != 0, row.ieps != 0);
  }
}

TEST(Dfs, ArcOrders) {
  KROArc a = {1, 5, 0.5f, 3}, b = {1, 5, 1.5f, 4}, c = {2, 0, 0, 0}, d = {-1, 9, 0, 0};
  // Input-label order compares input labels as signed values, then output labels, then next
  // states, and never costs: a and b tie on both labels and differ only by next state, 3 against
  // 4.
  EXPECT_LT(KROILabelCmp(nullptr, &a, &b), 0);
  EXPECT_GT(KROILabelCmp(nullptr, &c, &a), 0);
  EXPECT_GT(KROILabelCmp(nullptr, &c, &b), 0);
  EXPECT_LT(KROILabelCmp(nullptr, &d, &a), 0);  // signed
  EXPECT_EQ(KROILabelCmp(nullptr, &a, &a), 0);
  KROArc a2 = a;
  a2.cost = 7;
  EXPECT_EQ(KROILabelCmp(nullptr, &a, &a2), 0);  // the cost is not compared
  // Output-label order compares output labels first: c's 0 comes before a's 5, and d's 9 comes
  // after.
  EXPECT_LT(KROOLabelCmp(nullptr, &c, &a), 0);  // olabel first
  EXPECT_LT(KROOLabelCmp(nullptr, &a, &b), 0);
  EXPECT_GT(KROOLabelCmp(nullptr, &d, &a), 0);

  // Cost order puts the semiring's preferred cost first: the lower one under tropical, the higher
  // one under real, and neither under trivial.
  EXPECT_LT(KROArcCostCmp(SMRTropical, &a, &b), 0);
  EXPECT_GT(KROArcCostCmp(SMRTropical, &b, &a), 0);
  KROArc e = a;
  EXPECT_EQ(KROArcCostCmp(SMRTropical, &a, &e), 0);
  EXPECT_GT(KROArcCostCmp(SMRReal, &a, &b), 0);  // the real semiring prefers 1.5
  EXPECT_EQ(KROArcCostCmp(SMRTrivial, &a, &b), 0);
}

}  // namespace
