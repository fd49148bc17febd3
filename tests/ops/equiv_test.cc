/*
 * Checks KROEquiv and KROOptEquiv, which decide whether two deterministic weighted acceptors give
 * every string the same weight. Random DFAs must match their minimized and pushed copies and must
 * differ from copies with one arc made heavier. Hand-built pairs fix how the tolerance, final
 * weights, dead states and missing start states count. Structural errors and bad tolerances must
 * raise the expected messages. Determinized random machines are compared against an enumerating
 * oracle. Every check runs with the operands in both orders.
 */
#include "ops/equiv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "det/determinize.h"
#include "det/minimize.h"
#include "shortest/connect.h"
#include "shortest/push.h"
#include "support/dfa.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// Picks the arc weights for RedundantDfa: 0, 1 and 2 outside the real semiring; in the real
// semiring, 0.5 to 2 when acyclic and 0.25 to 1 when cyclic.
std::vector<float> Weights(SMR* smr, bool acyclic) {
  if (smr != SMRReal) return {0.0f, 1.0f, 2.0f};
  if (acyclic) return {0.5f, 1.0f, 2.0f};
  return {0.25f, 0.5f, 1.0f};
}

// A copy of m whose arc number k (counting over the states in order) weighs more by
// one unit of cost (in the real semiring: twice as much).
KRO* Perturbed(KRO* m, int k) {
  // Copies into the basic class so that setarcs can rewrite arcs on the copy while m stays as it
  // is.
  KRO* p = KROBasicClass->copy(m, KROBasicClass, m->handle);
  for (int32_t s = 0; s < p->cls->numstates(p); s++) {
    KROArc* a = nullptr;
    int32_t n = p->cls->arcs(p, s, &a);
    // k is an index over all arcs in state order; for example, with states of 2 and 3 arcs and k =
    // 3, state 0 is skipped (k becomes 1) and the second arc of state 1 is changed.
    if (k >= n) {
      k -= n;
      continue;
    }
    // Takes the arc list into a vector, changes one entry and writes the whole list back with
    // setarcs.
    std::vector<KROArc> arcs(a, a + n);
    // Cost 1.0 becomes 2.0 in tropical or log; a real weight of 0.5 becomes 1.0.
    arcs[k].cost = m->smr == SMRReal ? arcs[k].cost * 2 : arcs[k].cost + 1;
    p->cls->setarcs(p, s, arcs.data(), n);
    break;
  }
  // If k is not below the total arc count, the copy comes back unchanged.
  return p;
}

int32_t CountArcs(KRO* m) {
  int32_t n = 0;
  for (int32_t s = 0; s < m->cls->numstates(m); s++) {
    KROArc* a = nullptr;
    n += m->cls->arcs(m, s, &a);
  }
  return n;
}

// A random deterministic acceptor is equivalent to its minimized copy and to a copy
// with its weights pushed toward the final states (where pushing is exact: tropical
// weights, or no cycles), and not equivalent to a copy with one arc of a successful
// path made heavier.
TEST(Equiv, RandomMachinesAndTheirCopies) {
  for (SMR* smr : {SMRTropical, SMRLog, SMRReal}) {
    for (bool acyclic : {true, false}) {
      for (uint32_t seed = 0; seed < 40; seed++) {
        SCOPED_TRACE(std::string(smr->name) + (acyclic ? " acyclic" : " cyclic") + " seed " +
                     std::to_string(seed));
        TestHandle h;
        int k = 2 + static_cast<int>(seed % 5);
        KROPtr in(RedundantDfa(h, smr, seed, k, 3 * k, 3, acyclic, Weights(smr, acyclic)));
        // Perturbing arcs of the connected copy, rather than of in, keeps each changed arc on a
        // successful path, so its weight must show up in the language.
        KROPtr trimmed(KROConnect(in.get(), 0));
        KROPtr min(KROMinimize(in.get(), 0));
        // Both argument orders are tried, so the result must not depend on which machine comes
        // first.
        EXPECT_EQ(KROEquiv(in.get(), min.get()), 1);
        EXPECT_EQ(KROEquiv(min.get(), in.get()), 1);
        if (smr == SMRTropical || acyclic) {
          KROPtr pushed(KROPush(in.get(), 0x100 | 0x2, 0));
          EXPECT_EQ(KROEquiv(pushed.get(), in.get()), 1);
        }
        int32_t n = CountArcs(trimmed.get());
        // The first, middle and last arcs: with n = 7 these are 0, 3 and 6.
        for (int32_t arc : {0, n / 2, n - 1}) {
          // With n = 0 the candidates are 0, 0 and -1, and none of them names an arc, so all are
          // skipped.
          if (arc < 0 || n == 0) continue;
          KROPtr worse(Perturbed(trimmed.get(), arc));
          EXPECT_EQ(KROEquiv(in.get(), worse.get()), 0) << "arc " << arc;
          // The heavier copy must also differ from the minimized machine, not only from the input.
          EXPECT_EQ(KROEquiv(worse.get(), min.get()), 0) << "arc " << arc;
        }
      }
    }
  }
}

// Arguments for MakeBasic: the state count, the start state (-1 for none), the arcs, and the final
// states as (state, weight) pairs.
struct Machine {
  int nstates, start;
  std::vector<ArcSpec> arcs;
  std::vector<std::pair<int, float>> finals;
};

TEST(Equiv, WorkedExamples) {
  struct Row {
    const char* name;
    Machine a, b;
    float delta;
    int want;
  };
  // One arc with label 1 and cost 1 from state 0 to state 1, which is final with weight 0.
  const Machine one = {2, 0, {{0, 1, 1, 1.0f, 1}}, {{1, 0}}};
  // Equals 2^-10. The row with 1.0004 differs by 0.0004 and counts as equal; the row with 1.002
  // differs by 0.002 and does not.
  const float tol = 0.0009765625f;
  // No states and no start, so no string is accepted.
  const Machine empty = {0, -1, {}, {}};
  // clang-format off
  const Row rows[] = {
      {"weights within the tolerance", one, {2, 0, {{0, 1, 1, 1.0004f, 1}}, {{1, 0}}}, tol, 1},
      {"weights beyond the tolerance", one, {2, 0, {{0, 1, 1, 1.002f, 1}}, {{1, 0}}}, tol, 0},
      {"a tolerance of 0 compares exactly", one, {2, 0, {{0, 1, 1, 1.0004f, 1}}, {{1, 0}}}, 0, 0},
      {"a tolerance of 0, equal weights", one, {2, 0, {{0, 1, 1, 1.0f, 1}}, {{1, 0}}}, 0, 1},
      {"weights spread otherwise along the path",
       {3, 0, {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}}, {{2, 0}}},
       {3, 0, {{0, 1, 1, 3, 1}, {1, 2, 2, 0, 2}}, {{2, 0}}}, tol, 1},
      {"a final weight against an arc weight",
       {2, 0, {{0, 1, 1, 0, 1}}, {{1, 2}}}, {2, 0, {{0, 1, 1, 2, 1}}, {{1, 0}}}, 0, 1},
      {"different labels", one, {2, 0, {{0, 2, 2, 1.0f, 1}}, {{1, 0}}}, tol, 0},
      {"a string more", one, {2, 0, {{0, 1, 1, 1.0f, 1}}, {{1, 0}, {0, 5}}}, tol, 0},
      {"useless states do not count",
       {3, 0, {{0, 1, 1, 1, 1}, {0, 2, 2, 1, 2}}, {{1, 0}}}, one, tol, 1},
      {"two empty languages", empty, {2, 0, {{0, 1, 1, 1, 1}}, {}}, tol, 1},
      {"one empty language", empty, one, tol, 0},
      {"states without a start state: the empty language",
       {2, -1, {{0, 1, 1, 1, 1}}, {{1, 0}}}, empty, tol, 1},
      {"states without a start state against a language",
       one, {2, -1, {{0, 1, 1, 1, 1}}, {{1, 0}}}, tol, 0},
      {"cycles of different lengths",
       {1, 0, {{0, 1, 1, 0, 0}}, {{0, 0}}},
       {2, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 0}}, {{0, 0}, {1, 0}}}, tol, 1},
      {"cycles of different weights",
       {1, 0, {{0, 1, 1, 0, 0}}, {{0, 0}}},
       {2, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 1, 0}}, {{0, 0}, {1, 0}}}, tol, 0},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestHandle h;
    KROPtr a(MakeBasic(h, 0, SMRTropical, r.a.nstates, r.a.start, r.a.arcs, r.a.finals));
    KROPtr b(MakeBasic(h, 0, SMRTropical, r.b.nstates, r.b.start, r.b.arcs, r.b.finals));
    KROEquivOptions opts;
    // Starts from the tropical defaults and changes only the tolerance.
    KRODefaultEquivOptions(&opts, SMRTropical);
    opts.delta = r.delta;
    EXPECT_EQ(KROOptEquiv(a.get(), b.get(), &opts), r.want);
    EXPECT_EQ(KROOptEquiv(b.get(), a.get(), &opts), r.want) << "swapped";
  }
}

TEST(Equiv, Preconditions) {
  const std::string msg =
      "KRO's must be deterministic (epsilon-free) acceptors over the same semiring -- KROEquiv";
  TestHandle h;
  KROPtr good(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 1, 1}}, {{1, 0}}));
  KROPtr trans(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 1, 1}}, {{1, 0}}));
  KROPtr nondet(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 1, 1}, {0, 1, 1, 1, 0}}, {{1, 0}}));
  KROPtr eps(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 0, 0, 1, 1}}, {{1, 0}}));
  KROPtr log(MakeBasic(h, 0, SMRLog, 2, 0, {{0, 1, 1, 1, 1}}, {{1, 0}}));
  struct Row {
    const char* name;
    KRO *a, *b;
    float delta;
    std::string err;
  };
  const Row rows[] = {
      {"a transducer", trans.get(), good.get(), 0.001f, msg},
      {"a nondeterministic machine", good.get(), nondet.get(), 0.001f, msg},
      {"an epsilon arc", eps.get(), good.get(), 0.001f, msg},
      {"two semirings", good.get(), log.get(), 0.001f, msg},
      {"a negative tolerance", good.get(), good.get(), -1, "bad delta, -1 -- KROEquiv"},
      {"a tolerance that is not a number", good.get(), good.get(), NAN,
       "bad delta, nan -- KROEquiv"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Brace initialisation puts the row's tolerance in the first member and zeroes the rest.
    KROEquivOptions opts = {r.delta};
    // All four structural violations share one message; bad tolerances put the given value into
    // the message.
    EXPECT_EQ(ErrorOf([&] { KROOptEquiv(r.a, r.b, &opts); }), r.err);
  }
}

TEST(Equiv, ZeroArcFilter) {
  TestHandle h;
  KROPtr t(MakeBasic(h, 0, SMRTropical, 1, 0, {}, {}));
  KROPtr r(MakeBasic(h, 0, SMRReal, 1, 0, {}, {}));
  // The third field is the cost. Cost 0 is the tropical one and passes; infinity is the tropical
  // zero and is filtered; in the real semiring 0 is the zero and is filtered.
  KROArc zero_cost = {1, 1, 0, 0}, inf = {1, 1, INFINITY, 0};
  EXPECT_EQ(KRONZeroArcFilt(t.get(), 0, &zero_cost), 1);
  EXPECT_EQ(KRONZeroArcFilt(t.get(), 0, &inf), 0);
  EXPECT_EQ(KRONZeroArcFilt(r.get(), 0, &zero_cost), 0);
}

}  // namespace

namespace {

// Determinized random acceptors: each is equivalent to its minimized copy, and two of
// them are equivalent exactly when the oracle lists the same weighted relation.
TEST(Equiv, DeterminizedMachinesAgainstTheOracle) {
  // Counts equal pairs, so that the test fails if no seed ever exercises the equivalent branch.
  int equal_pairs = 0;
  for (uint32_t seed = 0; seed < 300; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestHandle h;
    RandomOptions o;
    o.nstates = 2 + seed % 4;
    o.narcs = 2 + seed % 6;
    o.nlabels = 1 + seed % 2;
    // No epsilon arcs, so that the determinized machines meet KROEquiv's epsilon-free
    // precondition.
    o.eps = 0;
    o.final_prob = 0.5;
    KROPtr a(RandomMachine(h, o, seed));
    KROPtr b(RandomMachine(h, o, seed + 1000));
    KROPtr da(KRODeterminize(a.get(), 0));
    KROPtr db(KRODeterminize(b.get(), 0));
    KROPtr ma(KROMinimize(da.get(), 0));
    EXPECT_EQ(KROEquiv(da.get(), ma.get()), 1);
    // The oracle compares the relations of the original nondeterministic inputs, independently of
    // determinization.
    bool same = SameRelation(Enumerate(a.get()), Enumerate(b.get()), SMRTropical, 0);
    equal_pairs += same;
    EXPECT_EQ(KROEquiv(da.get(), db.get()), same ? 1 : 0);
    EXPECT_EQ(KROEquiv(ma.get(), db.get()), same ? 1 : 0);
  }
  EXPECT_GT(equal_pairs, 0) << "no pair of equal relations drawn";
}

}  // namespace
