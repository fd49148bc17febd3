// The minimization driver on weighted and unweighted deterministic acceptors: the
// relation is kept (listed by the oracle for acyclic machines, by walks of random
// strings for cyclic ones), the result is minimal (an independent count of distinct
// normalized suffix relations), and the semiring comes back as it was.
#include "det/minimize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "shortest/connect.h"
#include "support/dfa.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// Weights exact in float32; real weights of cyclic machines are at most 1, so that
// the best path exists.
std::vector<float> Weights(SMR* smr, bool acyclic) {
  if (smr != SMRReal) return {0.0f, 1.0f, 2.0f};
  if (acyclic) return {0.5f, 1.0f, 2.0f};
  return {0.25f, 0.5f, 1.0f};
}

// The weight of a string in a deterministic acceptor (zero when it is not accepted).
float WalkWeight(KRO* kro, const Labels& in) {
  SMR* smr = kro->smr;
  int32_t s = kro->cls->start(kro);
  if (s < 0) return smr->zero;
  float w = smr->one;
  for (int32_t l : in) {
    KROArc* arcs = nullptr;
    int32_t n = kro->cls->arcs(kro, s, &arcs), i = 0;
    while (i < n && arcs[i].ilabel != l) i++;
    if (i == n) return smr->zero;
    w = smr->times(smr, w, arcs[i].cost);
    s = arcs[i].nextstate;
  }
  return smr->times(smr, w, kro->cls->final(kro, s));
}

// Distinct suffix relations, each divided by its best weight, over the states that the
// start reaches and that reach a final state: the number of states of a minimal
// deterministic machine for a small acyclic acceptor.
int MinimalStates(KRO* kro) {
  SMR* smr = kro->smr;
  int n = kro->cls->numstates(kro);
  std::vector<std::map<Labels, float>> suffix(n);
  std::vector<bool> done(n), reached(n);
  std::function<void(int)> visit = [&](int s) {
    if (done[s]) return;
    done[s] = true;
    float f = kro->cls->final(kro, s);
    if (!smr->equal(smr, f, smr->zero)) suffix[s][{}] = f;
    KROArc* arcs = nullptr;
    int na = kro->cls->arcs(kro, s, &arcs);
    std::vector<KROArc> copy(arcs, arcs + na);
    for (const KROArc& a : copy) {
      visit(a.nextstate);
      for (const auto& [str, w] : suffix[a.nextstate]) {
        Labels x = {a.ilabel};
        x.insert(x.end(), str.begin(), str.end());
        suffix[s][x] = smr->times(smr, a.cost, w);
      }
    }
  };
  std::function<void(int)> reach = [&](int s) {
    if (reached[s]) return;
    reached[s] = true;
    KROArc* arcs = nullptr;
    int na = kro->cls->arcs(kro, s, &arcs);
    std::vector<KROArc> copy(arcs, arcs + na);
    for (const KROArc& a : copy) reach(a.nextstate);
  };
  int start = kro->cls->start(kro);
  if (start < 0) return 0;
  reach(start);
  std::set<std::map<Labels, float>> distinct;
  for (int s = 0; s < n; s++) {
    if (!reached[s]) continue;
    visit(s);
    if (suffix[s].empty()) continue;
    float best = suffix[s].begin()->second;
    for (const auto& e : suffix[s])
      if (smr->less(smr, e.second, best)) best = e.second;
    std::map<Labels, float> norm;
    for (const auto& [str, w] : suffix[s]) norm[str] = smr->div(smr, w, best);
    distinct.insert(norm);
  }
  return static_cast<int>(distinct.size());
}

TEST(Minimize, AcyclicWeightedMachines) {
  TestHandle h;
  for (SMR* smr : {SMRTropical, SMRLog, SMRReal})
    for (uint32_t seed = 0; seed < 60; seed++) {
      SCOPED_TRACE(std::string(smr->name) + " seed " + std::to_string(seed));
      int k = 2 + static_cast<int>(seed % 6);
      KROPtr in(RedundantDfa(h, smr, seed, k, 3 * k, 3, true, Weights(smr, true)));
      Relation want = Enumerate(in.get());
      int minimal = MinimalStates(in.get());
      for (int mode : {0, 1}) {
        KROPtr work(mode == 1 ? KROBasicClass->copy(in.get(), KROBasicClass, h) : nullptr);
        KROPtr got(KROMinimize(mode == 1 ? work.release() : in.get(), mode));
        EXPECT_EQ(got->smr, smr);
        EXPECT_EQ(got->cls, KROBasicClass);
        EXPECT_TRUE(SameRelation(want, Enumerate(got.get()), smr, 1e-2f));
        EXPECT_EQ(got->cls->numstates(got.get()), minimal);
      }
    }
}

TEST(Minimize, CyclicWeightedMachines) {
  TestHandle h;
  for (SMR* smr : {SMRTropical, SMRLog, SMRReal})
    for (uint32_t seed = 0; seed < 40; seed++) {
      SCOPED_TRACE(std::string(smr->name) + " seed " + std::to_string(seed));
      int k = 2 + static_cast<int>(seed % 5);
      KROPtr in(RedundantDfa(h, smr, seed, k, 4 * k, 3, false, Weights(smr, false)));
      KROPtr got(KROMinimize(in.get(), 0));
      EXPECT_EQ(got->smr, smr);
      // Copies of one base state are equivalent: at most k states remain, and a second
      // minimization changes nothing.
      int ns = got->cls->numstates(got.get());
      EXPECT_LE(ns, k);
      KROPtr again(KROMinimize(got.get(), 0));
      EXPECT_EQ(again->cls->numstates(again.get()), ns);
      // Every string of up to four labels weighs the same.
      std::vector<Labels> strings = {{}};
      for (size_t i = 0; i < strings.size() && strings[i].size() < 4; i++)
        for (int32_t l = 1; l <= 3; l++) {
          Labels x = strings[i];
          x.push_back(l);
          strings.push_back(x);
        }
      for (const Labels& x : strings) {
        float a = WalkWeight(in.get(), x), b = WalkWeight(got.get(), x);
        if (std::isinf(a) || std::isinf(b) || a == 0 || b == 0)
          EXPECT_EQ(a, b);
        else
          EXPECT_NEAR(a, b, 1e-2 * std::max(1.0f, std::fabs(a)));
      }
    }
}

TEST(Minimize, UnweightedMachinesOverEverySemiring) {
  TestHandle h;
  // Costless acceptors are minimized structurally, also where there is no division
  // or a plus that does not select. Dead arcs do not keep equivalent states apart.
  for (SMR* smr : AllSemirings()) {
    SCOPED_TRACE(smr->name);
    float one = smr->one;
    KROPtr in(MakeBasic(h, 0, smr, 6, 0,
                        {{0, 1, 1, one, 1}, {0, 2, 2, one, 2}, {1, 3, 3, one, 3}, {2, 3, 3, one, 4},
                         {1, 4, 4, one, 5}},
                        {{3, one}, {4, one}}));
    KROPtr got(KROMinimize(in.get(), 0));
    if (smr == SMRTrivial) {  // one is zero: nothing is final
      EXPECT_EQ(got->cls->numstates(got.get()), 0);
      continue;
    }
    EXPECT_EQ(got->cls->numstates(got.get()), 3);
    EXPECT_TRUE(SameRelation(Enumerate(in.get()), Enumerate(got.get()), smr));
  }
}

TEST(Minimize, EmptyAndErrors) {
  TestHandle h;
  // States without a start state: empty, and mode 1 takes the input over.
  KROPtr nostart(MakeBasic(h, 0, SMRTropical, 2, -1, {{0, 1, 1, 1.0f, 1}}, {{1, 0.0f}}));
  KROPtr e0(KROMinimize(nostart.get(), 0));
  EXPECT_EQ(Describe(e0.get()), "type 0 start -1\n");
  KROPtr e1(KROMinimize(KRORetain(nostart.get()), 1));
  EXPECT_EQ(Describe(e1.get()), "type 0 start -1\n");
  // An acyclic machine whose start reaches no final state.
  KROPtr dead(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 1.0f, 1}}, {}));
  KROPtr e2(KROMinimize(dead.get(), 0));
  EXPECT_EQ(Describe(e2.get()), "type 0 start -1\n");

  SMR nodiv = *SMRTropical;
  nodiv.name = "nodiv";
  nodiv.div = smr_error_div;
  nodiv.sprops = 0xE;
  KROPtr weighted_nodiv(MakeBasic(h, 0, &nodiv, 2, 0, {{0, 1, 1, 1.0f, 1}}, {{1, 0.0f}}));
  KROPtr trans(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 1.0f, 1}}, {{1, 0.0f}}));
  KROPtr nondet(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 1.0f, 1}, {0, 1, 1, 0.0f, 0}},
                          {{1, 0.0f}}));
  KROPtr fine(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 1.0f, 1}}, {{1, 0.0f}}));
  struct Row {
    const char* name;
    KRO* kro;
    float delta;
    std::string msg;
  };
  const Row rows[] = {
      {"transducer", trans.get(), 0.001f, "KRO must be a deterministic acceptor -- KROMinimize"},
      {"not deterministic", nondet.get(), 0.001f,
       "KRO must be a deterministic acceptor -- KROMinimize"},
      {"no division", weighted_nodiv.get(), 0.001f,
       "minimization not defined for nodiv semiring  -- KROMinimize"},
      {"negative delta", fine.get(), -1.0f, "bad delta, -1 -- KROMinimize"},
      {"not-a-number delta", fine.get(), std::nanf(""), "bad delta, nan -- KROMinimize"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KROMinimizeOptions opts = {0, row.delta};
    std::string before = Describe(row.kro);
    EXPECT_EQ(ErrorOf([&] { KROOptMinimize(row.kro, &opts); }), row.msg);
    EXPECT_EQ(Describe(row.kro), before);
  }
}

// Delta 0 compares weights exactly: costs that differ below the default step keep
// states apart, and no cost is rounded.
TEST(Minimize, ExactWeights) {
  TestHandle h;
  const float a = 1.0f, b = 1.0f + 1.0f / 8192;
  KROPtr in(MakeBasic(h, 0, SMRTropical, 5, 0,
                      {{0, 1, 1, 0.0f, 1}, {0, 2, 2, 0.0f, 2}, {1, 3, 3, a, 3}, {2, 3, 3, b, 4},
                       {1, 4, 4, 0.0f, 3}, {2, 4, 4, 0.0f, 4}},
                      {{3, 0.0f}, {4, 0.0f}}));
  KROMinimizeOptions rounded = {0, 0.0009765625f}, exact = {0, 0.0f};
  KROPtr r(KROOptMinimize(in.get(), &rounded));
  KROPtr x(KROOptMinimize(in.get(), &exact));
  EXPECT_EQ(r->cls->numstates(r.get()), 3);
  EXPECT_EQ(x->cls->numstates(x.get()), 4);
  EXPECT_EQ(WalkWeight(x.get(), {2, 3}), b);
}

}  // namespace
