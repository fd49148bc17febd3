/*
 * Tests for topological sorting (KROTopSort) and sorting by an explicit state order (krosort).
 * Each sort is run once into a new machine (mode 0) and once on a machine it owns (mode 1), and
 * both results must print the same. The tests also check which property bits each sort records,
 * and how the arc filter decides which arcs must point forward. Edge cases covered are machines
 * without a start state, classes that cannot be rewritten in place, and rejected orders.
 */
#include "shortest/topsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/props.h"
#include "core/semiring.h"
#include "support/lazy_view.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// Returns the machine's property bits and stores in *known which of those bits are determined.
uint32_t recorded(KRO* m, uint32_t* known) { return m->cls->props(m, known); }

// True when every arc the filter keeps leads to a higher-numbered state. A self-loop fails as well
// as a backward arc, and a machine with no states passes.
bool arcs_ascend(KRO* m, KROArcFilterFunc keep) {
  int n = m->cls->numstates(m);
  for (int s = 0; s < n; s++) {
    KROArc* a;
    int k = m->cls->arcs(m, s, &a);
    for (int i = 0; i < k; i++)
      if (keep(m, s, &a[i]) && a[i].nextstate <= s) return false;
  }
  return true;
}

// 3 semirings times 150 seeds. Every seed not divisible by 4 asks for an acyclic machine, which
// gives 112 per semiring and 336 in all, so the bound of 300 below still leaves room for a few
// that come out cyclic.
TEST(TopSort, InPlaceAndByCopyAgree) {
  TestHandle h;
  int sorted = 0;
  for (SMR* smr : {SMRTropical, SMRLog, SMRReal}) {
    for (uint32_t seed = 0; seed < 150; seed++) {
      RandomOptions opts;
      opts.smr = smr;
      opts.type = seed % 2;
      opts.nstates = 1 + seed % 8;
      opts.narcs = static_cast<int>(seed % 12);
      opts.acyclic = seed % 4 != 0;
      KROPtr in(RandomMachine(h, opts, seed));
      // Each state gets a distinct potential, so Describe shows whether potentials moved with
      // their states.
      for (int s = 0; s < opts.nstates; s++) in->cls->setpotential(in.get(), s, 0.5f * s);
      std::string before = Describe(in.get());
      // Acyclicity is read from the input before sorting, because a random machine asked to be
      // cyclic may still close no cycle.
      bool acyclic = KROTest(in.get(), KRO_PROP_ACYCLIC) != 0;  // random arcs may close none
      KROPtr copy(KROTopSort(in.get(), KROAnyArcFilt, 0));
      EXPECT_EQ(Describe(in.get()), before);
      // Mode 1 takes ownership, so a basic copy is released into it. The same pointer must come
      // back, which proves the sort rewrote it in place.
      KROPtr work(KROBasicClass->copy(in.get(), KROBasicClass, h));
      KRO* w = work.get();
      KROPtr inplace(KROTopSort(work.release(), KROAnyArcFilt, 1));
      ASSERT_EQ(inplace.get(), w);
      ASSERT_EQ(Describe(inplace.get()), Describe(copy.get())) << "seed " << seed;

      uint32_t known = 0;
      uint32_t props = recorded(copy.get(), &known);
      // The bits 0x90 are determined both for acyclic and for cyclic inputs; only their values
      // differ.
      EXPECT_EQ(known & 0x90, 0x90u);
      if (acyclic) {
        sorted++;
        EXPECT_EQ(props & 0x90, 0x90u);
        EXPECT_TRUE(arcs_ascend(copy.get(), KROAnyArcFilt)) << Describe(copy.get());
        EXPECT_TRUE(SameRelation(Enumerate(in.get()), Enumerate(copy.get()), smr));
      } else {
        EXPECT_EQ(props & 0x90, 0u);
        // A cyclic input comes back in its original state order.
        EXPECT_EQ(Describe(copy.get()), before) << "a cyclic machine is returned unsorted";
      }
    }
  }
  EXPECT_GT(sorted, 300);
}

TEST(TopSort, InputEpsilonFilter) {
  TestHandle h;
  // The cycles 0 -> 2 -> 1 -> 0 and 1 <-> 2 each hold an arc with an input label.
  KROPtr in(MakeBasic(h, 1, SMRTropical, 3, 0,
                      {{0, 0, 1, 0, 2}, {2, 0, 0, 0, 1}, {1, 4, 0, 0, 0}, {1, 5, 5, 0, 2}},
                      {{1, 0}}));
  // Only arcs with input label 0 (0 -> 2 and 2 -> 1) constrain the order 0, 2, 1. Old state 2
  // becomes 1 and old state 1 becomes 2, while the arcs labelled 4 and 5 may point backward.
  KROPtr out(KROTopSort(in.get(), KROIEpsArcFilt, 0));
  EXPECT_EQ(Describe(out.get()),
            "type 1 start 0\n"
            "0 final=Infinity pot=0\n"
            "  0:1/0 -> 1\n"
            "1 final=Infinity pot=0\n"
            "  0:0/0 -> 2\n"
            "2 final=0 pot=0\n"
            "  4:0/0 -> 0\n"
            "  5:5/0 -> 1\n");
  EXPECT_TRUE(arcs_ascend(out.get(), KROIEpsArcFilt));
  uint32_t known = 0;
  // This filter records a different set of bits than the any-arc sort does.
  EXPECT_EQ(recorded(out.get(), &known) & known, 0x120u);
  EXPECT_EQ(known, 0x120u);
  // With the epsilon filter the same graph is acyclic too; with every arc it is not.
  KROPtr eps(KROTopSort(in.get(), KROEpsArcFilt, 0));
  EXPECT_EQ(recorded(eps.get(), &known) & known, 0x240u);
  // With every arc counted, 1 -> 0 closes a cycle with 0 -> 2 -> 1. The machine comes back
  // unchanged and the bits are known to be clear.
  KROPtr any(KROTopSort(in.get(), KROAnyArcFilt, 0));
  EXPECT_EQ(Describe(any.get()), Describe(in.get()));
  EXPECT_EQ(recorded(any.get(), &known) & known, 0u);
  EXPECT_EQ(known, 0x90u);
}

// A filter of the caller's own still reorders the states (start 1 becomes 0 and its arc now
// ascends), but no property is recorded.
TEST(TopSort, OtherFiltersRecordNothing) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 0, SMRTropical, 2, 1, {{1, 1, 1, 0, 0}}, {{0, 0}}));
  auto other = [](KRO*, int32_t, const KROArc*) -> int32_t { return 1; };
  KROPtr out(KROTopSort(in.get(), other, 0));
  uint32_t known = 0;
  recorded(out.get(), &known);
  EXPECT_EQ(known, 0u);
  EXPECT_EQ(Describe(out.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n"
            "  1:1/0 -> 1\n"
            "1 final=0 pot=0\n");
}

TEST(TopSort, WithoutStartState) {
  TestHandle h;
  uint32_t known = 0;
  {
    // By copy, a machine without a start state yields no states at all and records the bits as
    // set.
    KROPtr in(MakeBasic(h, 0, SMRTropical, 2, -1, {{1, 1, 1, 0, 0}}, {{0, 0}}));
    KROPtr out(KROTopSort(in.get(), KROAnyArcFilt, 0));
    EXPECT_EQ(Describe(out.get()), "type 0 start -1\n");
    EXPECT_EQ(recorded(out.get(), &known) & known & 0x90, 0x90u);
    // In place the states stay, and so may their backward arcs: nothing is claimed.
    KRO* raw = in.release();
    KROPtr same(KROTopSort(raw, KROAnyArcFilt, 1));
    EXPECT_EQ(same.get(), raw);
    recorded(same.get(), &known);
    EXPECT_EQ(known, 0u);
  }
  // A machine with zero states, sorted in place, is returned as is and has its bits recorded.
  KRO* empty = KROOptCreate(0, KROBasicClass, SMRTropical, h);
  empty->cls->setstart(empty, -1);
  KROPtr out(KROTopSort(empty, KROAnyArcFilt, 1));
  EXPECT_EQ(out.get(), empty);
  EXPECT_EQ(recorded(out.get(), &known) & known, 0x90u);
}

// Mode 1 on a class that cannot be rewritten in place sorts into a new machine and
// releases the input: nothing may read the input after that (the sanitizer build
// catches a stray read). Every registered class must give what mode 0 gives.
TEST(TopSort, ModeOneOnEveryClass) {
  TestHandle h;
  struct Row {
    const char* name;
    KROArcFilterFunc filter;
    int type;
    std::vector<ArcSpec> arcs;
  };
  const std::vector<Row> rows = {
      {"acyclic", KROAnyArcFilt, 0, {{0, 2, 2, 0.5f, 2}, {0, 1, 1, 1, 1}, {1, 3, 3, 0, 2}}},
      {"input epsilons", KROIEpsArcFilt, 1, {{0, 0, 4, 0, 2}, {2, 1, 0, 1, 1}, {1, 0, 0, 2, 0}}},
      {"epsilons", KROEpsArcFilt, 1, {{0, 0, 0, 0, 2}, {2, 1, 0, 1, 1}, {1, 0, 2, 2, 0}}},
  };
  int converted = 0;
  for (const Row& row : rows) {
    for (size_t c = 0; c < kro_registered_class_count; c++) {
      const KROClassName& cn = kro_registered_classes[c];
      SCOPED_TRACE(std::string(row.name) + " as " + cn.name);
      KRO* in = MakeBasic(h, row.type, SMRTropical, 3, 0, row.arcs, {{2, 0.25f}});
      KRO* m = nullptr;
      // Classes that the conversion rejects are skipped.
      if (!ErrorOf([&] { m = KROConvert(in, cn.cls, SMRTropical); }).empty()) continue;
      converted++;
      // Mode 0 runs first, because mode 1 may release m.
      KROPtr expected(KROTopSort(m, row.filter, 0));
      KROPtr out(KROTopSort(m, row.filter, 1));
      ASSERT_NE(out.get(), nullptr);
      EXPECT_EQ(Describe(out.get()), Describe(expected.get()));
      EXPECT_TRUE(arcs_ascend(out.get(), row.filter)) << Describe(out.get());
    }
  }
  // Counting successes over three rows, this requires more than one row per class, on average, to
  // convert.
  EXPECT_GT(converted, static_cast<int>(kro_registered_class_count));
}

TEST(Sort, PermutationsInPlaceAndByCopy) {
  TestHandle h;
  std::mt19937 rng(7);
  for (uint32_t seed = 0; seed < 100; seed++) {
    RandomOptions opts;
    opts.type = 1;
    opts.acyclic = false;
    opts.nstates = 1 + seed % 9;
    opts.narcs = 12;
    // Every fifth seed builds a machine without a start state.
    opts.start = seed % 5 != 0;
    KROPtr in(RandomMachine(h, opts, seed));
    int n = opts.nstates;
    for (int s = 0; s < n; s++) in->cls->setpotential(in.get(), s, 0.25f * s);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    // Old state s becomes state order[s].
    KROPtr copy(krosort(in.get(), order.data(), n, 0));
    KROPtr work(KROBasicClass->copy(in.get(), KROBasicClass, h));
    KRO* w = work.get();
    KROPtr inplace(krosort(work.release(), order.data(), n, 1));
    ASSERT_EQ(inplace.get(), w);
    ASSERT_EQ(Describe(inplace.get()), Describe(copy.get())) << "seed " << seed;
    // State s of the input is state order[s] of the result.
    int start = in->cls->start(in.get());
    // A missing start state stays -1.
    EXPECT_EQ(copy->cls->start(copy.get()), start < 0 ? -1 : order[start]);
    for (int s = 0; s < n; s++) {
      int t = order[s];
      EXPECT_EQ(copy->cls->final(copy.get(), t), in->cls->final(in.get(), s));
      EXPECT_EQ(copy->cls->potential(copy.get(), t), in->cls->potential(in.get(), s));
      KROArc *a, *b;
      int na = in->cls->arcs(in.get(), s, &a);
      ASSERT_EQ(copy->cls->arcs(copy.get(), t, &b), na);
      for (int i = 0; i < na; i++) {
        EXPECT_EQ(b[i].nextstate, order[a[i].nextstate]);
        EXPECT_EQ(b[i].ilabel, a[i].ilabel);
        EXPECT_EQ(b[i].cost, a[i].cost);
      }
    }
  }
}

TEST(Sort, IdentityAndEdges) {
  TestHandle h;
  KRO* in = MakeBasic(h, 0, SMRTropical, 3, 1, {{1, 1, 1, 2, 0}, {0, 2, 2, 1, 2}}, {{2, 0.5f}});
  std::string before = Describe(in);
  int identity[] = {0, 1, 2};
  // An identity order in mode 1 returns the same object unchanged.
  KROPtr same(krosort(in, identity, 3, 1));
  EXPECT_EQ(same.get(), in);
  EXPECT_EQ(Describe(same.get()), before);

  // Zero states with a null order gives an empty machine with no start state.
  KROPtr none(krosort(same.get(), nullptr, 0, 0));
  EXPECT_EQ(Describe(none.get()), "type 0 start -1\n");

  // The order entry 3 is out of range for 3 states, and the error names both the value and the
  // index.
  int bad[] = {0, 3, 1};
  EXPECT_EQ(ErrorOf([&] { krosort(same.get(), bad, 3, 0); }),
            "bad state order, 3, for state 1 -- krosort");
  EXPECT_EQ(ErrorOf([&] { krosort(same.get(), identity, 4, 0); }),
            "bad # of states, 4, for a machine of 3 states -- krosort");
  // A shorter order passes the count check, but state 0's arc to state 2, which lies past the
  // order, is rejected.
  int two[] = {1, 0};
  EXPECT_EQ(ErrorOf([&] { krosort(same.get(), two, 2, 0); }),
            "bad destination state, 2, from state 0 -- krosort");

  // A class without the setters takes the copy path in mode 1 and is released.
  KRO* view = MakeLazyView(same.get(), nullptr, true);
  // The order swaps 0 and 2: the start 1 stays put, the final state 2 becomes 0, and the arcs 1 ->
  // 0 and 0 -> 2 become 1 -> 2 and 2 -> 0.
  int rev[] = {2, 1, 0};
  KROPtr out(krosort(view, rev, 3, 1));
  EXPECT_EQ(out->cls, KROBasicClass);
  EXPECT_EQ(same->refcount, 1);
  EXPECT_EQ(Describe(out.get()),
            "type 0 start 1\n"
            "0 final=0.5 pot=0\n"
            "1 final=Infinity pot=0\n"
            "  1:1/2 -> 2\n"
            "2 final=Infinity pot=0\n"
            "  2:2/1 -> 0\n");
}

}  // namespace
