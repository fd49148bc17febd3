/*
 * Checks KROSynchronize, which rewrites a weighted transducer so that its input and output labels
 * advance together. It is run in eager mode 0, in lazy mode 2 (a machine of class "normalize") and
 * in mode 1, which may hand back the input itself. Worked examples are compared with expected
 * machines through Shape, which drops potentials. Random machines are checked against the path
 * oracle (Enumerate, SameRelation) and against ExpectSynchronizedShape, and cyclic inputs against
 * the brute-force Unbalanced test. Later tests cover the lazy machine's final weights and
 * potentials, which modes return or take over the input, property bits, and pruning through
 * KROOptSynchronize.
 */
#include "ops/synchronize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/props.h"
#include "core/semiring.h"
#include "shortest/prune.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// Start, final weights and arcs, without the potentials.
std::string Shape(KRO* m) {
  // Describe prints a header and then one line per state and per arc; Shape rebuilds that text
  // line by line, so both machines in a comparison go through the same trimming.
  std::string d = Describe(m), out;
  size_t at = 0;
  while (at < d.size()) {
    size_t end = d.find('\n', at);
    std::string line = d.substr(at, end - at);
    // Only state lines carry " pot=", after the final weight, so cutting there turns "1 final=0
    // pot=0" into "1 final=0" and leaves arc lines as they are.
    size_t pot = line.find(" pot=");
    if (pot != std::string::npos) line.erase(pot);
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

// Label 0 stands for no label here: 1:0 and 0:2 are one-sided, while 0:0 and 1:2 are not.
bool OneSided(const KROArc& a) { return (a.ilabel == 0) != (a.olabel == 0); }

// Arcs that emit on one side only belong to the closing chains: from the destination
// of such an arc at most one arc goes on, one-sided too, and a state without arcs
// there is final with weight one.
void ExpectSynchronizedShape(KRO* m, const std::string& trace) {
  SMR* smr = m->smr;
  for (int32_t s = 0; s < m->cls->numstates(m); s++) {
    KROArc* a = nullptr;
    int32_t n = m->cls->arcs(m, s, &a);
    // The arcs are copied before the inner arcs call on the same machine, so the walk does not
    // depend on the buffer that call hands back staying put.
    std::vector<KROArc> arcs(a, a + n);
    for (const KROArc& x : arcs) {
      if (!OneSided(x)) continue;
      int32_t t = x.nextstate;
      KROArc* b = nullptr;
      int32_t k = m->cls->arcs(m, t, &b);
      // A one-sided arc starts or continues a closing chain, so its destination may have at most
      // one arc; on failure the ASSERT returns from the whole check.
      ASSERT_LE(k, 1) << trace << ": state " << t << " after a flush arc";
      if (k == 1)
        EXPECT_TRUE(OneSided(b[0])) << trace << ": state " << t;
      else
        EXPECT_TRUE(smr->equal(smr, m->cls->final(m, t), smr->one)) << trace << ": state " << t;
    }
  }
}

// Whether some cycle reached from the start reads more labels on one side: the pairs
// (state, net count) reached from (start, 0) pass a net of n only then.
bool Unbalanced(KRO* m) {
  // n bounds the net count of any path that closes only balanced cycles: such a path nets the same
  // as a path without repeated states, which has fewer than n arcs, so the count stays within n
  // and the set of pairs stays finite.
  int32_t n = m->cls->numstates(m);
  std::set<std::pair<int32_t, int32_t>> seen;
  std::vector<std::pair<int32_t, int32_t>> todo = {{m->cls->start(m), 0}};
  while (!todo.empty()) {
    auto [s, net] = todo.back();
    todo.pop_back();
    // The bound is checked before the pair is recorded; for the input-only self-loop row of the
    // refusal test (n = 2) the pairs run (1,0), (1,1), (1,2), (1,3), and the last one returns
    // true.
    if (std::abs(net) > n) return true;
    // A pair already seen adds nothing new, which ends the search when every reached cycle is
    // balanced.
    if (!seen.insert({s, net}).second) continue;
    KROArc* a = nullptr;
    int32_t k = m->cls->arcs(m, s, &a);
    for (int32_t i = 0; i < k; i++)
      todo.push_back({a[i].nextstate, net + (a[i].ilabel != 0) - (a[i].olabel != 0)});
  }
  return false;
}

// One worked case: the input machine (states, start, arcs, pairs of state and final weight) and
// the expected result in the same form; an ArcSpec lists source, input label, output label, weight
// and destination.
struct Example {
  const char* name;
  int nstates, start;
  std::vector<ArcSpec> arcs;
  std::vector<std::pair<int, float>> finals;
  int want_nstates, want_start;
  std::vector<ArcSpec> want_arcs;
  std::vector<std::pair<int, float>> want_finals;
};

// In these tropical rows weight 0 is the semiring one. A pending label waits until the other side
// arrives, so 0 -1:0/0.5-> 1 -0:2/1-> 2 becomes 0 -0:0/0.5-> 1 -1:2/1-> 2. A final state still
// holding a label gains a flush arc that carries its final weight (1.5) into a new state with
// final weight 0.
TEST(Synchronize, WorkedExamples) {
  // clang-format off
  const Example rows[] = {
      {"input label waits for an output label",
       3, 0, {{0, 1, 0, 0.5f, 1}, {1, 0, 2, 1, 2}}, {{2, 0.25f}},
       3, 0, {{0, 0, 0, 0.5f, 1}, {1, 1, 2, 1, 2}}, {{2, 0.25f}}},
      {"a final state with a pending label flushes it",
       2, 0, {{0, 1, 0, 0, 1}}, {{1, 1.5f}},
       3, 0, {{0, 0, 0, 0, 1}, {1, 1, 0, 1.5f, 2}}, {{2, 0}}},
      {"two pending labels flush in a chain",
       3, 0, {{0, 1, 0, 0, 1}, {1, 2, 0, 0, 2}}, {{2, 2}},
       5, 0, {{0, 0, 0, 0, 1}, {1, 0, 0, 0, 2}, {2, 1, 0, 2, 3}, {3, 2, 0, 0, 4}}, {{4, 0}}},
      {"output label waits for an input label",
       3, 0, {{0, 0, 7, 1, 1}, {1, 3, 0, 2, 2}}, {{2, 0}},
       3, 0, {{0, 0, 0, 1, 1}, {1, 3, 7, 2, 2}}, {{2, 0}}},
      {"a pending label shifts along arcs that read both sides",
       4, 0, {{0, 1, 0, 0, 1}, {1, 2, 5, 0, 2}, {2, 0, 6, 0, 3}}, {{3, 0}},
       4, 0, {{0, 0, 0, 0, 1}, {1, 1, 5, 0, 2}, {2, 2, 6, 0, 3}}, {{3, 0}}},
      // States are numbered in discovery order.
      {"a synchronized input is renumbered only",
       3, 2, {{2, 1, 4, 1, 0}, {2, 0, 0, 2, 1}, {0, 3, 3, 0, 1}}, {{1, 0.5f}},
       3, 0, {{0, 1, 4, 1, 1}, {0, 0, 0, 2, 2}, {1, 3, 3, 0, 2}}, {{2, 0.5f}}},
      {"a balanced cycle",
       2, 0, {{0, 1, 0, 1, 1}, {1, 0, 2, 0, 0}}, {{1, 0}},
       3, 0, {{0, 0, 0, 1, 1}, {1, 1, 2, 0, 0}, {1, 1, 0, 0, 2}}, {{2, 0}}},
  };
  // clang-format on
  for (const Example& r : rows) {
    SCOPED_TRACE(r.name);
    TestHandle h;
    KROPtr in(MakeBasic(h, 1, SMRTropical, r.nstates, r.start, r.arcs, r.finals));
    KROPtr want(MakeBasic(h, 1, SMRTropical, r.want_nstates, r.want_start, r.want_arcs,
                          r.want_finals));
    // Mode 0 builds the result eagerly.
    KROPtr got(KROSynchronize(in.get(), 0));
    EXPECT_EQ(Shape(got.get()), Shape(want.get()));
    // Mode 2 returns a lazy machine; expanding it into a basic machine must give the same shape as
    // the eager result.
    KROPtr lazy(KROSynchronize(in.get(), 2));
    EXPECT_STREQ(lazy->cls->name, "normalize");
    // KROConvert takes the reference it is given, so the lazy machine is retained first and stays
    // owned by lazy.
    KROPtr expanded(KROConvert(KRORetain(lazy.get()), KROBasicClass, SMRTropical));
    EXPECT_EQ(Shape(expanded.get()), Shape(want.get()));
  }
}

// A pending label's state is not final, and the flush state's potential is one while
// the other states carry the input's.
TEST(Synchronize, FinalWeightsAndPotentialsOfTheLazyMachine) {
  TestHandle h;
  // Input 0 -1:0-> 1 with final weight 1.5 at state 1 and potentials 3 and 1.5; the lazy result
  // holds the pending label 1 in state 1 and flushes it on an arc into a new state 2.
  KROPtr in(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 0, 0, 1}}, {{1, 1.5f}}));
  in->cls->setpotential(in.get(), 0, 3);
  in->cls->setpotential(in.get(), 1, 1.5f);
  KROPtr lazy(KROSynchronize(in.get(), 2));
  KRO* m = lazy.get();
  ASSERT_EQ(m->cls->start(m), 0);
  KROArc* a = nullptr;
  // The arcs of states 0 and 1 are asked for first, so state 2 has been reached through an arc
  // before it is queried.
  ASSERT_EQ(m->cls->arcs(m, 0, &a), 1);
  ASSERT_EQ(m->cls->arcs(m, 1, &a), 1);
  // INFINITY is the tropical zero: neither original state is final any more, because state 1's
  // final weight moved onto the flush arc.
  EXPECT_EQ(m->cls->final(m, 0), INFINITY);
  EXPECT_EQ(m->cls->final(m, 1), INFINITY);
  EXPECT_EQ(m->cls->final(m, 2), 0);
  EXPECT_EQ(m->cls->potential(m, 0), 3);
  EXPECT_EQ(m->cls->potential(m, 1), 1.5f);
  // The flush state has the tropical one (0) as its potential and has no arcs.
  EXPECT_EQ(m->cls->potential(m, 2), 0);
  EXPECT_EQ(m->cls->arcs(m, 2, &a), 0);
}

TEST(Synchronize, Modes) {
  struct Row {
    const char* name;
    int nstates, start;
    bool as_const;
    int mode;
    bool same_object;  // the input itself comes back
    const char* cls;
  };
  const Row rows[] = {
      {"no start, mode 1: the input itself", 3, -1, false, 1, true, "basic"},
      {"no start, mode 0: an empty basic machine", 3, -1, false, 0, false, "basic"},
      {"no start, mode 2: an empty basic machine", 3, -1, false, 2, false, "basic"},
      {"const input, mode 1", 3, 0, true, 1, false, "basic"},
      {"const input, mode 2", 3, 0, true, 2, false, "normalize"},
      {"other mode values act as 0", 3, 0, false, 7, false, "basic"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestHandle h;
    {
      // Arcs 0 -1:0-> 1 -0:2-> 2 with state 2 final: one pending label; a start of -1 gives a
      // machine without a start state.
      KRO* in = MakeBasic(h, 1, SMRTropical, r.nstates, r.start,
                          {{0, 1, 0, 1, 1}, {1, 0, 2, 0, 2}}, {{2, 0}});
      // The conversion takes in and returns the const machine, so from here on in names only the
      // converted machine.
      if (r.as_const) in = KROConvert(in, KROImportClass("const", "test"), SMRTropical);
      // The relation is enumerated before the call, since mode 1 may hand back or give up the
      // input; a machine without a start has the empty relation.
      Relation want = r.start >= 0 ? Enumerate(in) : Relation{};
      KRO* out = KROSynchronize(in, r.mode);
      EXPECT_EQ(out == in, r.same_object);
      EXPECT_STREQ(out->cls->name, r.cls);
      if (r.start < 0 && !r.same_object) {
        EXPECT_EQ(out->cls->numstates(out), 0);
      }
      EXPECT_TRUE(SameRelation(want, Enumerate(out), SMRTropical));
      KRORelease(out);
      // Mode 1 takes over the caller's reference: it returns in itself or, as the live count below
      // demands, lets go of it; the other modes leave the reference with the caller.
      if (r.mode != 1) KRORelease(in);
    }
    // Zero live objects means every result, conversion and input of the row was released.
    EXPECT_EQ(h.live(), 0u);
  }
}

TEST(Synchronize, KeepsTheRelationOfRandomMachines) {
  TestHandle h;
  // Three semirings times 200 seeds; every fifth seed gives type 0 and the others type 1, and
  // sizes and epsilon rates cycle with the seed so the machines differ.
  for (SMR* smr : {SMRTropical, SMRLog, SMRReal}) {
    for (uint32_t seed = 0; seed < 200; seed++) {
      RandomOptions o;
      o.smr = smr;
      o.type = seed % 5 == 0 ? 0 : 1;
      o.nstates = 3 + seed % 6;
      o.narcs = 4 + seed % 9;
      o.eps = seed % 2 ? 0.5 : 0.3;
      o.final_prob = 0.4;
      std::string trace = std::string(smr->name) + " seed " + std::to_string(seed);
      KROPtr in(RandomMachine(h, o, seed));
      Relation want = Enumerate(in.get());
      KROPtr out(KROSynchronize(in.get(), 0));
      EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), smr)) << trace;
      // Only the eager result gets the shape check; the lazy one is checked through its relation.
      ExpectSynchronizedShape(out.get(), trace);
      KROPtr lazy(KROSynchronize(in.get(), 2));
      EXPECT_TRUE(SameRelation(want, Enumerate(lazy.get()), smr)) << trace << " lazy";
    }
  }
}

// Cyclic inputs: refused exactly when a cycle reached from the start reads more labels
// on one side; otherwise synchronized into a machine of the same shape rules.
TEST(Synchronize, RefusesDelaysThatGrowWithoutBound) {
  // The refusal is reported through the error text caught by ErrorOf, which ends with the function
  // name.
  const std::string msg =
      "delays grow without bound: a cycle reads more labels on one side than on the other "
      "-- KROSynchronize";
  struct Row {
    const char* name;
    int nstates;
    std::vector<ArcSpec> arcs;
    bool refused;
  };
  // Each row starts at 0 and has state 1 final; the epsilon self-loop and the balanced cycle net
  // zero per round, and the loop at state 2 is never reached from the start, so those three rows
  // are accepted.
  const std::vector<Row> rows = {
      {"input-only self-loop", 2, {{0, 1, 2, 0, 1}, {1, 3, 0, 0, 1}}, true},
      {"output-only self-loop", 2, {{0, 1, 2, 0, 1}, {1, 0, 3, 0, 1}}, true},
      {"two-arc cycle with one extra input", 3,
       {{0, 1, 0, 0, 1}, {1, 2, 3, 0, 2}, {2, 0, 0, 0, 0}}, true},
      {"epsilon self-loop", 2, {{0, 1, 2, 0, 1}, {1, 0, 0, 0, 1}}, false},
      {"balanced two-arc cycle", 2, {{0, 1, 0, 0, 1}, {1, 0, 2, 0, 0}}, false},
      {"unbalanced cycle out of reach", 3, {{0, 1, 1, 0, 1}, {2, 5, 0, 0, 2}}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestHandle h;
    KROPtr in(MakeBasic(h, 1, SMRTropical, r.nstates, 0, r.arcs, {{1, 0}}));
    // Both the eager and the lazy mode must refuse inside the KROSynchronize call itself, since
    // only that call runs under ErrorOf.
    for (int mode : {0, 2}) {
      KRO* out = nullptr;
      std::string err = ErrorOf([&] { out = KROSynchronize(in.get(), mode); });
      EXPECT_EQ(err, r.refused ? msg : "") << "mode " << mode;
      KRORelease(out);
    }
    // A stored claim of acyclicity (a file's property words may lie) changes nothing.
    in->cls->setprops(in.get(), 0x10, 0x10);
    KRO* out = nullptr;
    EXPECT_EQ(ErrorOf([&] { out = KROSynchronize(in.get(), 0); }), r.refused ? msg : "");
    KRORelease(out);
  }
  // Random cyclic transducers against the brute-force test.
  for (uint32_t seed = 0; seed < 300; seed++) {
    TestHandle h;
    RandomOptions o;
    o.type = 1;
    o.acyclic = false;
    o.nstates = 2 + seed % 5;
    o.narcs = 2 + seed % 7;
    o.eps = 0.4;
    KROPtr in(RandomMachine(h, o, seed));
    KRO* out = nullptr;
    std::string err = ErrorOf([&] { out = KROSynchronize(in.get(), 0); });
    EXPECT_EQ(!err.empty(), Unbalanced(in.get())) << "seed " << seed << ": " << err;
    if (out) ExpectSynchronizedShape(out, "seed " + std::to_string(seed));
    KRORelease(out);
  }
}

TEST(Synchronize, PropertiesFollowTheInput) {
  struct Row {
    const char* name;
    std::vector<ArcSpec> arcs;
    bool test_input;  // compute the input's properties first
    uint32_t want;
  };
  // The two epsilon-acyclicity bits travel with KRO_PROP_ACYCLIC in the expected values.
  const uint32_t eps_bits = KRO_PROP_ACYCLIC_IEPS | KRO_PROP_ACYCLIC_EPS;
  const std::vector<Row> rows = {
      {"nothing known of the input", {{0, 1, 0, 0, 1}}, false, 0},
      {"acyclic input", {{0, 1, 0, 0, 1}}, true, KRO_PROP_ACYCLIC | eps_bits},
      {"balanced cycle without epsilon cycles", {{0, 1, 0, 0, 1}, {1, 0, 2, 0, 0}}, true,
       eps_bits},
      {"an epsilon cycle", {{0, 1, 1, 0, 1}, {1, 0, 0, 0, 1}}, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestHandle h;
    KROPtr in(MakeBasic(h, 1, SMRTropical, 2, 0, r.arcs, {{1, 0}}));
    // Only rows that test the input first give KROSynchronize known bits to pass on; the first row
    // asks nothing and expects nothing known.
    if (r.test_input) KROTest(in.get(), KRO_PROP_ACYCLIC | eps_bits);
    KROPtr lazy(KROSynchronize(in.get(), 2));
    uint32_t known = 0;
    // props returns the property values and fills known with the mask of bits that are known.
    uint32_t p = lazy->cls->props(lazy.get(), &known);
    // Known bits and values must both equal want: the balanced cycle keeps its epsilon bits but
    // KRO_PROP_ACYCLIC is not even known false, and an epsilon self-loop leaves nothing known.
    EXPECT_EQ(known, r.want);
    EXPECT_EQ(p, r.want);
  }
}

// With a threshold or a state limit the result is expanded and pruned in every mode;
// every input path within the threshold survives with its weight, and nothing of the
// lazy machine is left behind.
TEST(Synchronize, PrunedResults) {
  // For 120 seeds, each of modes 0, 1 and 2 is run with threshold 1.5 and then with a state limit
  // of 3.
  for (uint32_t seed = 0; seed < 120; seed++) {
    TestHandle h;
    {
      RandomOptions o;
      o.type = 1;
      o.nstates = 4 + seed % 5;
      o.narcs = 6 + seed % 8;
      o.eps = 0.4;
      o.final_prob = 0.4;
      KROPtr in(RandomMachine(h, o, seed));
      // Paths lists every successful path of the input with its labels and weight; best is the
      // least weight among them, so the threshold keeps paths up to best + 1.5.
      std::vector<PathEntry> paths = Paths(in.get());
      // A machine without successful paths has nothing to keep; the continue also skips the live
      // count for that seed.
      if (paths.empty()) continue;
      float best = INFINITY;
      for (const PathEntry& p : paths) best = std::min(best, p.weight);
      const float threshold = 1.5f;
      for (int mode : {0, 1, 2}) {
        std::string trace = "seed " + std::to_string(seed) + " mode " + std::to_string(mode);
        KROSynchronizeOptions opts;
        KRODefaultSynchronizeOptions(&opts, SMRTropical);
        opts.mode = mode;
        opts.threshold = threshold;
        // Mode 1 takes over its argument, so it gets a const conversion of a retained in, and in
        // stays owned by its KROPtr.
        KRO* arg = mode == 1 ? KROConvert(KRORetain(in.get()), KROImportClass("const", "test"),
                                          SMRTropical)
                             : in.get();
        KROPtr out(KROOptSynchronize(arg, &opts));
        // Even mode 2 returns an expanded basic machine once pruning is asked for.
        EXPECT_STREQ(out->cls->name, "basic") << trace;
        Relation got = Enumerate(out.get());
        for (const PathEntry& p : paths) {
          // The 0.01 margin leaves out paths too close to the bound for float rounding to decide.
          if (p.weight > best + threshold - 0.01f) continue;
          auto it = got.find({p.in, p.out});
          ASSERT_NE(it, got.end()) << trace;
          // A kept label pair may weigh less than the single path, since other paths with the same
          // labels also count toward its weight.
          EXPECT_LE(it->second, p.weight) << trace;
        }
        // A threshold of the tropical zero (INFINITY) keeps every path, so only the state limit of
        // 3 prunes.
        opts.threshold = SMRTropical->zero;
        opts.nstates = 3;
        // Mode 1 would take in itself, which the KROPtr still owns, so mode 0 runs in its place.
        opts.mode = mode == 1 ? 0 : mode;
        KROPtr limited(KROOptSynchronize(in.get(), &opts));
        EXPECT_LT(limited->cls->numstates(limited.get()), 3) << trace;
      }
    }
    EXPECT_EQ(h.live(), 0u) << "seed " << seed;
  }
}

}  // namespace
