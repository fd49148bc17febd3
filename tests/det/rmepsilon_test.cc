// Epsilon removal: the relation kept on random machines in every mode, the lazy class
// and the in-place rewrite agreeing state by state (also on epsilon cycles, against a
// brute-force closure), the worked cases, pruning, the property bits against the
// property test, and the mode word with reference counts.
#include "det/rmepsilon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "classes/cache.h"
#include "classes/const.h"
#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "shortest/connect.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

using ArcKey = std::tuple<int32_t, int32_t, int32_t>;  // input, output, destination

KRO* Copy(KRO* m) { return KROBasicClass->copy(m, KROBasicClass, m->handle); }

int32_t NumStates(KRO* m) { return KROCountStates(m); }

// The arcs of s by key; a key met twice is a test failure (arcs must be merged).
std::map<ArcKey, float> ArcsOf(KRO* m, int32_t s) {
  std::map<ArcKey, float> out;
  KROArc* arcs = nullptr;
  int32_t n = m->cls->arcs(m, s, &arcs);
  for (int32_t i = 0; i < n; i++) {
    bool fresh = out.emplace(ArcKey{arcs[i].ilabel, arcs[i].olabel, arcs[i].nextstate},
                             arcs[i].cost).second;
    EXPECT_TRUE(fresh) << "state " << s << " has parallel arcs " << arcs[i].ilabel << ":"
                       << arcs[i].olabel << " -> " << arcs[i].nextstate;
  }
  return out;
}

bool Near(float a, float b) {
  if (a == b) return true;
  return std::fabs(a - b) <= 1e-3f * std::max(1.0f, std::fabs(a));
}

// Same final weight and the same arcs (as sets, costs within a tolerance) state by
// state over the ids 0..n-1.
::testing::AssertionResult SameStates(KRO* a, KRO* b, int32_t n) {
  for (int32_t s = 0; s < n; s++) {
    float fa = a->cls->final(a, s), fb = b->cls->final(b, s);
    if (!Near(fa, fb))
      return ::testing::AssertionFailure()
             << "state " << s << " final " << fa << " against " << fb;
    auto xa = ArcsOf(a, s), xb = ArcsOf(b, s);
    if (xa.size() != xb.size())
      return ::testing::AssertionFailure()
             << "state " << s << " has " << xa.size() << " arcs against " << xb.size();
    for (auto& [k, c] : xa) {
      auto it = xb.find(k);
      if (it == xb.end() || !Near(c, it->second))
        return ::testing::AssertionFailure()
               << "state " << s << " arc " << std::get<0>(k) << ":" << std::get<1>(k) << " -> "
               << std::get<2>(k) << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

// No arc the filter accepts, on the states a state iterator lists.
bool NoFilteredArcs(KRO* m, KROArcFilterFunc filter) {
  KROStates it = KROStatesOpen(m);
  bool none = true;
  for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
    KROArc* arcs = nullptr;
    int32_t n = m->cls->arcs(m, s, &arcs);
    for (int32_t i = 0; i < n; i++)
      if (filter(m, s, arcs + i)) none = false;
  }
  it.close(&it);
  return none;
}

// Tropical epsilon removal by brute force: all-pairs epsilon distances (non-negative
// weights), then each state's arcs and final weight from every state it reaches.
KRO* BruteForceTropical(KRO* in) {
  const int32_t n = NumStates(in);
  const float inf = INFINITY;
  std::vector<std::vector<float>> d(n, std::vector<float>(n, inf));
  for (int32_t s = 0; s < n; s++) {
    d[s][s] = 0;
    KROArc* arcs = nullptr;
    int32_t na = in->cls->arcs(in, s, &arcs);
    for (int32_t i = 0; i < na; i++)
      if (arcs[i].ilabel == 0 && arcs[i].olabel == 0)
        d[s][arcs[i].nextstate] = std::min(d[s][arcs[i].nextstate], arcs[i].cost);
  }
  for (int32_t k = 0; k < n; k++)
    for (int32_t i = 0; i < n; i++)
      for (int32_t j = 0; j < n; j++) d[i][j] = std::min(d[i][j], d[i][k] + d[k][j]);
  KRO* out = KROOptCreate(in->type, KROBasicClass, in->smr, in->handle);
  out->cls->addstates(out, n);
  out->cls->setstart(out, in->cls->start(in));
  for (int32_t s = 0; s < n; s++) {
    float f = inf;
    std::map<ArcKey, float> best;
    for (int32_t t = 0; t < n; t++) {
      if (d[s][t] == inf) continue;
      f = std::min(f, d[s][t] + in->cls->final(in, t));
      KROArc* arcs = nullptr;
      int32_t na = in->cls->arcs(in, t, &arcs);
      for (int32_t i = 0; i < na; i++) {
        const KROArc& a = arcs[i];
        if (a.ilabel == 0 && a.olabel == 0) continue;
        auto [it, fresh] = best.emplace(ArcKey{a.ilabel, a.olabel, a.nextstate}, d[s][t] + a.cost);
        if (!fresh) it->second = std::min(it->second, d[s][t] + a.cost);
      }
    }
    out->cls->setfinal(out, s, f);
    for (auto& [k, c] : best) {
      KROArc a = {std::get<0>(k), std::get<1>(k), c, std::get<2>(k)};
      out->cls->addarcs(out, s, &a, 1);
    }
  }
  return out;
}

TEST(RmEpsilon, RelationKeptInEveryModeOnRandomMachines) {
  SMR* minlog = SMRMinCreate(SMRLog);
  for (SMR* smr : {SMRTropical, SMRLog, SMRReal, SMRBoolean, SMRTrivial, minlog}) {
    for (int type : {0, 1}) {
      for (uint32_t seed = 0; seed < 120; seed++) {
        SCOPED_TRACE(std::string(smr->name) + " type " + std::to_string(type) + " seed " +
                     std::to_string(seed));
        TestHandle h;
        RandomOptions o;
        o.smr = smr;
        o.type = type;
        o.nstates = 3 + static_cast<int>(seed % 6);
        o.narcs = 2 * o.nstates;
        o.eps = 0.45;
        KROPtr in(RandomMachine(h, o, seed));
        Relation want = Enumerate(in.get());
        for (int mode : {0, 1, 2}) {
          KROPtr out(KRORmEpsilon(mode == 1 ? Copy(in.get()) : in.get(), mode));
          ASSERT_NE(out.get(), nullptr);
          EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), smr)) << "mode " << mode;
          EXPECT_TRUE(NoFilteredArcs(out.get(), KROEpsArcFilt)) << "mode " << mode;
        }
        // Only input epsilons: a transducer loses its arcs 0:x as well.
        KRORmEpsilonOptions opts;
        KRODefaultRmEpsilonOptions(&opts, smr);
        opts.filter = KROIEpsArcFilt;
        KROPtr out(KROOptRmEpsilon(in.get(), &opts));
        EXPECT_TRUE(NoFilteredArcs(out.get(), KROIEpsArcFilt));
        if (type == 0) {
          EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), smr));
        }
      }
    }
  }
  SMRMinFree(minlog);
}

// The lazy closure of every state and the in-place rewrite (which reads successors it
// has already rewritten) give the same states; on cyclic tropical machines both match
// the brute-force closure.
TEST(RmEpsilon, LazyAndInPlaceAgreeStateByState) {
  struct Row {
    const char* name;
    SMR* smr;
    bool acyclic;
    int type;
  };
  const Row rows[] = {
      {"tropical cyclic acceptor", SMRTropical, false, 0},
      {"tropical cyclic transducer", SMRTropical, false, 1},
      {"log acyclic transducer", SMRLog, true, 1},
      {"real acyclic acceptor", SMRReal, true, 0},
  };
  for (const Row& row : rows) {
    for (uint32_t seed = 0; seed < 150; seed++) {
      SCOPED_TRACE(std::string(row.name) + " seed " + std::to_string(seed));
      TestHandle h;
      RandomOptions o;
      o.smr = row.smr;
      o.type = row.type;
      o.acyclic = row.acyclic;
      o.nstates = 2 + static_cast<int>(seed % 7);
      o.narcs = 3 * o.nstates;
      o.eps = 0.5;
      KROPtr in(RandomMachine(h, o, seed));
      int32_t n = NumStates(in.get());
      KRORmEpsilonOptions opts;
      KRODefaultRmEpsilonOptions(&opts, row.smr);
      KROPtr lazy(erem_delay(in.get(), &opts));
      KROPtr eager(erem_destruct(Copy(in.get()), &opts));
      EXPECT_TRUE(SameStates(lazy.get(), eager.get(), n));
      // Asked again in another order, the lazy machine recomputes the same states.
      for (int32_t s = n - 1; s >= 0; s--) ArcsOf(lazy.get(), s);
      EXPECT_TRUE(SameStates(lazy.get(), eager.get(), n));
      if (row.smr == SMRTropical) {
        KROPtr brute(BruteForceTropical(in.get()));
        EXPECT_TRUE(SameStates(brute.get(), eager.get(), n));
      }
    }
  }
}

// Hand-checked machines: {name, semiring, type, states, arcs, finals, filter, expected}.
TEST(RmEpsilon, WorkedCases) {
  struct Row {
    const char* name;
    SMR* smr;
    int type;
    int nstates;
    std::vector<ArcSpec> arcs;
    std::vector<std::pair<int, float>> finals;
    KROArcFilterFunc filter;
    std::string want;  // Describe of erem_destruct's result (no trimming)
  };
  const std::vector<Row> rows = {
      {"no epsilons: parallel arcs merge, the rest stays", SMRTropical, 0, 2,
       {{0, 1, 1, 1, 1}, {0, 2, 2, 3, 1}, {0, 1, 1, 0.5f, 1}},
       {{1, 0.25f}},
       KROEpsArcFilt,
       "type 0 start 0\n0 final=Infinity pot=0\n  1:1/0.5 -> 1\n  2:2/3 -> 1\n"
       "1 final=0.25 pot=0\n"},
      {"two epsilon paths to a final state sum", SMRReal, 0, 3,
       {{0, 0, 0, 0.5f, 1}, {0, 0, 0, 0.25f, 2}, {1, 0, 0, 1, 2}},
       {{2, 2}},
       KROEpsArcFilt,
       "type 0 start 0\n0 final=1.5 pot=1\n1 final=2 pot=1\n2 final=2 pot=1\n"},
      {"an epsilon self-loop closes geometrically", SMRReal, 0, 2,
       {{0, 0, 0, 0.5f, 0}, {0, 1, 1, 1, 1}},
       {{0, 1}, {1, 1}},
       KROEpsArcFilt,
       "type 0 start 0\n0 final=2 pot=1\n  1:1/2 -> 1\n1 final=1 pot=1\n"},
      {"an arc reached twice comes out once with the summed cost", SMRReal, 0, 4,
       {{0, 0, 0, 0.5f, 1}, {0, 0, 0, 0.25f, 2}, {1, 0, 0, 1, 3}, {2, 0, 0, 1, 3},
        {3, 7, 7, 2, 0}},
       {},
       KROEpsArcFilt,
       "type 0 start 0\n0 final=0 pot=1\n  7:7/1.5 -> 0\n1 final=0 pot=1\n  7:7/2 -> 0\n"
       "2 final=0 pot=1\n  7:7/2 -> 0\n3 final=0 pot=1\n  7:7/2 -> 0\n"},
      {"the default filter keeps input epsilons with an output", SMRTropical, 1, 3,
       {{0, 0, 5, 1, 1}, {0, 0, 0, 2, 2}, {2, 3, 4, 0.5f, 1}},
       {{1, 0}},
       KROEpsArcFilt,
       "type 1 start 0\n0 final=Infinity pot=0\n  0:5/1 -> 1\n  3:4/2.5 -> 1\n"
       "1 final=0 pot=0\n2 final=Infinity pot=0\n  3:4/0.5 -> 1\n"},
      {"the input filter removes them too", SMRTropical, 1, 3,
       {{0, 0, 5, 1, 1}, {0, 0, 0, 2, 2}, {2, 3, 4, 0.5f, 1}},
       {{1, 0}},
       KROIEpsArcFilt,
       "type 1 start 0\n0 final=1 pot=0\n  3:4/2.5 -> 1\n1 final=0 pot=0\n"
       "2 final=Infinity pot=0\n  3:4/0.5 -> 1\n"},
      {"an epsilon cycle: every member gets the whole closure", SMRTropical, 0, 3,
       {{0, 0, 0, 1, 1}, {1, 0, 0, 1, 0}, {0, 4, 4, 1, 2}, {1, 5, 5, 1, 2}},
       {{2, 0}},
       KROEpsArcFilt,
       "type 0 start 0\n0 final=Infinity pot=0\n  4:4/1 -> 2\n  5:5/2 -> 2\n"
       "1 final=Infinity pot=0\n  5:5/1 -> 2\n  4:4/2 -> 2\n2 final=0 pot=0\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestHandle h;
    KROPtr in(MakeBasic(h, r.type, r.smr, r.nstates, 0, r.arcs, r.finals));
    KRORmEpsilonOptions opts;
    KRODefaultRmEpsilonOptions(&opts, r.smr);
    opts.filter = r.filter;
    opts.delta = 1e-7f;  // the geometric sums converge to their float value
    KROPtr out(erem_destruct(Copy(in.get()), &opts));
    EXPECT_EQ(Describe(out.get()), r.want);
    KROPtr lazy(erem_delay(in.get(), &opts));
    EXPECT_TRUE(SameStates(lazy.get(), out.get(), r.nstates));
  }
}

// Pruning in place: the tolerance of the arc test is 2^-10 whatever the delta, and a
// state the forward pass does not reach keeps no arcs and no final weight.
TEST(RmEpsilon, PruningInPlace) {
  TestHandle h;
  // Best path 0 -1-> 1 (final 0): 1. Through state 2 (eps 0.5, arc 1.5004 to 1):
  // 2.0004, within 2^-10 of the ceiling 2 (threshold 1). State 3 is reached by nothing;
  // its epsilon arc leads to a final state.
  KROPtr in(MakeBasic(h, 0, SMRTropical, 5, 0,
                      {{0, 1, 1, 1, 1}, {0, 0, 0, 0.5f, 2}, {2, 2, 2, 1.5004f, 1},
                       {2, 3, 3, 1.6f, 1}, {3, 0, 0, 0, 4}, {3, 4, 4, 0, 1}},
                      {{1, 0}, {4, 0}}));
  KRORmEpsilonOptions opts;
  KRODefaultRmEpsilonOptions(&opts, SMRTropical);
  opts.threshold = 1;
  opts.delta = 1e-6f;
  KROPtr out(erem_destruct(Copy(in.get()), &opts));
  auto arcs0 = ArcsOf(out.get(), 0);
  EXPECT_EQ(arcs0.count(ArcKey{2, 2, 1}), 1u) << Describe(out.get());
  EXPECT_EQ(arcs0.count(ArcKey{3, 3, 1}), 0u) << Describe(out.get());
  EXPECT_EQ(ArcsOf(out.get(), 3).size(), 0u);
  EXPECT_EQ(out->cls->final(out.get(), 3), INFINITY);
  EXPECT_EQ(out->cls->final(out.get(), 4), INFINITY);

  // Through the driver the result is trimmed and pruned: the path of cost 2.6 goes.
  KROPtr pruned(KROOptRmEpsilon(in.get(), &opts));
  Relation got = Enumerate(pruned.get());
  Relation want = {{{{1}, {1}}, 1.0f}, {{{2}, {2}}, 2.0004f}};
  EXPECT_TRUE(SameRelation(want, got, SMRTropical));
}

// Pruning on random machines in every mode: each string whose best path is within
// the threshold keeps its weight; no string is added or gets better.
TEST(RmEpsilon, PrunedRelationOnRandomMachines) {
  for (uint32_t seed = 0; seed < 150; seed++) {
    TestHandle h;
    RandomOptions o;
    o.type = static_cast<int>(seed % 2);
    o.nstates = 4 + static_cast<int>(seed % 5);
    o.narcs = 2 * o.nstates + 2;
    o.eps = 0.4;
    KROPtr in(RandomMachine(h, o, seed));
    Relation want = Enumerate(in.get());
    float best = INFINITY;
    for (auto& [k, w] : want) best = std::min(best, w);
    for (float t : {0.0f, 0.5f, 1.5f}) {
      for (int mode : {0, 1, 2}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " threshold " + std::to_string(t) +
                     " mode " + std::to_string(mode));
        KRORmEpsilonOptions opts;
        KRODefaultRmEpsilonOptions(&opts, SMRTropical);
        opts.mode = mode;
        opts.threshold = t;
        KROPtr out(KROOptRmEpsilon(mode == 1 ? Copy(in.get()) : in.get(), &opts));
        Relation got = Enumerate(out.get());
        for (auto& [k, w] : want) {
          if (w > best + t - 0.01f) continue;
          auto it = got.find(k);
          EXPECT_TRUE(it != got.end() && Near(it->second, w))
              << "lost an entry of weight " << w << " (best " << best << ")";
        }
        for (auto& [k, w] : got) {
          auto it = want.find(k);
          EXPECT_TRUE(it != want.end() && w >= it->second - 1e-3f) << "entry of weight " << w;
        }
      }
    }
  }
}

// Pruning in place needs division: a semiring without it is an error, by name and
// ceiling.
TEST(RmEpsilon, PruningWithoutDivisionIsAnError) {
  SMR nodiv = smr_tropical_rec;
  nodiv.name = "nodiv";
  nodiv.div = smr_error_div;
  nodiv.sprops = 0xE;
  TestHandle h;
  KRO* in = MakeBasic(h, 0, &nodiv, 2, 0, {{0, 0, 0, 1, 1}}, {{1, 0.5f}});
  KRORmEpsilonOptions opts;
  KRODefaultRmEpsilonOptions(&opts, &nodiv);
  opts.threshold = 2;
  opts.mode = 1;
  EXPECT_EQ(ErrorOf([&] { KROOptRmEpsilon(in, &opts); }),
            "destructive epsilon-removal with pruning not defined for nodiv semiring and "
            "ceiling 3.5 -- KRORmEpsilon");
}

// The bits the lazy class claims are the ones the property test computes on its
// expansion.
TEST(RmEpsilon, ClaimedPropertiesHold) {
  for (KROArcFilterFunc filter : {KROEpsArcFilt, KROIEpsArcFilt}) {
    for (uint32_t seed = 0; seed < 60; seed++) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      TestHandle h;
      RandomOptions o;
      o.type = 1;
      o.acyclic = seed % 2 == 0;
      o.nstates = 6;
      o.narcs = 14;
      o.eps = 0.5;
      KROPtr in(RandomMachine(h, o, seed));
      KRORmEpsilonOptions opts;
      KRODefaultRmEpsilonOptions(&opts, SMRTropical);
      opts.filter = filter;
      KROPtr lazy(erem_delay(in.get(), &opts));
      uint32_t known = 0;
      uint32_t claimed = lazy->cls->props(lazy.get(), &known);
      EXPECT_NE(known & KRO_PROP_ACYCLIC_EPS, 0u);
      EXPECT_EQ(known & KRO_PROP_NO_EPS, filter == KROIEpsArcFilt ? KRO_PROP_NO_EPS : 0u);
      KROPtr expanded(Copy(lazy.get()));
      KRO* e = expanded.get();
      static_cast<KROBasicData*>(e->data)->known = 0;  // computed afresh
      EXPECT_EQ(KROTest(e, known), claimed & known);
    }
  }
}

std::string WithoutPotentials(std::string text) {
  for (size_t at; (at = text.find(" pot=")) != std::string::npos;)
    text.erase(at, text.find('\n', at) - at);
  return text;
}

// The mode word by input: the class of the result, whether it is the input object,
// the input's reference count, and that every mode gives the same machine.
TEST(RmEpsilon, ModeTable) {
  struct Input {
    const char* name;
    bool start;
    float threshold;  // tropical; Infinity: none
    int32_t nstates;
    bool as_const;
  };
  const Input inputs[] = {
      {"no start", false, INFINITY, 0x7fffffff, false},
      {"no start const", false, INFINITY, 0x7fffffff, true},
      {"plain", true, INFINITY, 0x7fffffff, false},
      {"plain const", true, INFINITY, 0x7fffffff, true},
      {"threshold", true, 0.75f, 0x7fffffff, false},
      {"threshold const", true, 0.75f, 0x7fffffff, true},
      {"state limit", true, INFINITY, 3, false},
  };
  std::string want_by_input[std::size(inputs)];
  for (const Input& in_row : inputs) {
    for (int mode : {0, 1, 2, 7}) {
      SCOPED_TRACE(std::string(in_row.name) + " in mode " + std::to_string(mode));
      TestHandle h;
      KRO* in = MakeBasic(h, 0, SMRTropical, 4, in_row.start ? 0 : -1,
                          {{0, 0, 0, 0.5f, 1}, {0, 1, 1, 1, 2}, {1, 2, 2, 0.5f, 2},
                           {1, 0, 0, 1, 3}, {3, 3, 3, 2, 2}},
                          {{2, 0}});
      if (in_row.as_const) in = KROConvert(in, KROConstClass, SMRTropical);
      KRO* orig = in;
      KRORetain(in);  // the test's own reference
      KRORmEpsilonOptions opts;
      KRODefaultRmEpsilonOptions(&opts, SMRTropical);
      opts.mode = mode;
      opts.threshold = in_row.threshold;
      opts.nstates = in_row.nstates;
      KRO* out = KROOptRmEpsilon(in, &opts);
      ASSERT_NE(out, nullptr);
      bool pruned = in_row.threshold != INFINITY || in_row.nstates != 0x7fffffff;
      bool lazy = mode == 2 && in_row.start && !pruned;
      bool inplace = mode == 1 && !in_row.as_const;
      if (lazy)
        EXPECT_STREQ(out->cls->name, "rmepsilon");
      else
        EXPECT_STREQ(out->cls->name, "basic");
      EXPECT_EQ(out == orig, inplace);
      EXPECT_EQ(orig->refcount, lazy ? 3 : mode == 1 && !inplace ? 1 : 2);
      if (mode == 2) {
        EXPECT_EQ(opts.threshold, pruned ? INFINITY : in_row.threshold);
      }

      // Potentials are left out: pruning in mode 2 reads them through a lazy wrapper
      // whose values the expansion copies.
      KROPtr trimmed(KROConnect(Copy(out), 1));
      std::string got = WithoutPotentials(Describe(trimmed.get()));
      trimmed.reset(nullptr);
      std::string& want = want_by_input[&in_row - inputs];
      if (want.empty()) want = got;
      EXPECT_EQ(got, want);
      if (!in_row.start) {
        EXPECT_EQ(got, "type 0 start -1\n");
      }
      KRORelease(out);
      EXPECT_EQ(orig->refcount, mode == 1 ? 1 : 2);
      KRORelease(orig);
      if (mode != 1) KRORelease(orig);
      EXPECT_EQ(h.live(), 0u);
    }
  }
  EXPECT_EQ(want_by_input[2], want_by_input[3]);
  EXPECT_EQ(want_by_input[4], want_by_input[5]);
  // 0 -eps-> 1 -eps-> 3: from 0, arcs 1/1, 2/1, 3/3.5 to 2 and no more.
  EXPECT_EQ(want_by_input[2],
            "type 0 start 0\n0 final=Infinity\n  1:1/1 -> 1\n  2:2/1 -> 1\n"
            "  3:3/3.5 -> 1\n1 final=0\n");
}

// Behind the cache class the lazy machine expands to what the in-place rewrite gives.
TEST(RmEpsilon, LazyBehindCacheMatchesInPlace) {
  for (uint32_t seed = 0; seed < 40; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestHandle h;
    RandomOptions o;
    o.acyclic = false;
    o.nstates = 7;
    o.narcs = 16;
    o.eps = 0.4;
    KROPtr in(RandomMachine(h, o, seed));
    KROPtr lazy(KRORmEpsilon(in.get(), 2));
    KROPtr cached(KROCache(lazy.get(), KROBasicClass, 0x7fffffff));
    KRORmEpsilonOptions opts;
    KRODefaultRmEpsilonOptions(&opts, SMRTropical);
    KROPtr eager(erem_destruct(Copy(in.get()), &opts));
    // The cache expands the states the lazy machine discovers from its start.
    KROPtr forced(KROForce(cached.release()));
    EXPECT_TRUE(SameStates(forced.get(), eager.get(), NumStates(forced.get())));
  }
}

}  // namespace
