/*
 * Tests KROArcSort in its three modes: 0 builds an eager sorted copy, 2 wraps the input in a lazy
 * "arcsort" machine that sorts one state at a time, and 1 sorts in place when the class allows it.
 * The cases check the order each compare function gives and the property bits the result reports.
 * They also check the shared lazy buffer, how the lazy machine derives properties from its input,
 * the cases that decide between in-place sorting and conversion, and a machine with no start. A
 * last randomized test checks that kro_sort_arcs places arcs, ties included, exactly where
 * DSTHeapSort does.
 */
#include "lazy/arcsort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/dfs.h"
#include "core/semiring.h"
#include "dst/heap.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Orders arcs by descending destination. As a compare that is not one of the library's,
// compar_props maps it to no property bit.
int32_t ByDestDesc(void*, const KROArc* a, const KROArc* b) {
  return a->nextstate == b->nextstate ? 0 : a->nextstate > b->nextstate ? -1 : 1;
}

// State 0 with five arcs in no order; state 1 without arcs; state 2 final.
KRO* Fixture(SYSHandle* h, int start = 0) {
  // Arc specs read {from, ilabel, olabel, cost, to}. The ilabel-1 arcs and the olabel-2 arcs
  // differ in cost or destination, so the expected strings also fix the order of ties.
  return MakeBasic(h, 1, SMRTropical, 3, start,
                   {{0, 2, 1, 3.0f, 1}, {0, 1, 5, 0.5f, 2}, {0, 1, 2, 2.0f, 2},
                    {0, 0, 9, 1.0f, 1}, {0, 1, 2, 1.5f, 1}},
                   {{2, 0.0f}});
}

std::string Arcs(KRO* kro, int32_t s) {
  std::string out;
  KROArcs it = kro->cls->arcsopen(kro, s);
  for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it))
    out += std::to_string(a->ilabel) + ":" + std::to_string(a->olabel) + "/" +
           std::to_string(a->cost).substr(0, 3) + ">" + std::to_string(a->nextstate) + " ";
  KROArcsClose(it);
  return out;
}

// Returns the known-bits mask and writes the property values through props.
uint32_t Known(KRO* kro, uint32_t* props) {
  uint32_t known = 0;
  *props = kro->cls->props(kro, &known);
  return known;
}

TEST(ArcSort, EagerAndLazyOrders) {
  struct Row {
    const char* name;
    KROArcCmpFunc cmp;
    uint32_t bit;
    std::string want;
  };
  // Each compare maps to its own bit: 0x1 input label, 0x2 output label, 0x4 cost. Both the eager
  // and the lazy result must report that bit as known and set.
  const Row rows[] = {
      {"input label", KROILabelCmp, 0x1,
       "0:9/1.0>1 1:2/1.5>1 1:2/2.0>2 1:5/0.5>2 2:1/3.0>1 "},
      {"output label", KROOLabelCmp, 0x2,
       "2:1/3.0>1 1:2/1.5>1 1:2/2.0>2 1:5/0.5>2 0:9/1.0>1 "},
      {"cost", KROArcCostCmp, 0x4,
       "1:5/0.5>2 0:9/1.0>1 1:2/1.5>1 1:2/2.0>2 2:1/3.0>1 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(compar_props(row.cmp), row.bit);
    TestHandle h;
    KROPtr in(Fixture(h));
    std::string before = Describe(in.get());
    KROPtr eager(KROArcSort(in.get(), row.cmp, SMRTropical, 0));
    // Mode 2 keeps a reference to its input, hence 2 references, and neither mode changes the
    // input.
    KROPtr lazy(KROArcSort(in.get(), row.cmp, SMRTropical, 2));
    EXPECT_EQ(Describe(in.get()), before);
    EXPECT_STREQ(lazy->cls->name, "arcsort");
    EXPECT_EQ(in->refcount, 2);
    for (KRO* m : {eager.get(), lazy.get()}) {
      EXPECT_EQ(Arcs(m, 0), row.want);
      EXPECT_EQ(Arcs(m, 1), "");
      uint32_t props = 0;
      EXPECT_EQ(Known(m, &props) & row.bit, row.bit);
      EXPECT_EQ(props & row.bit, row.bit);
    }
    EXPECT_EQ(Describe(eager.get()), Describe(lazy.get()));
    KROArc* arcs = nullptr;
    // A state without arcs gives a count of 0 through arcs() as well as through the iterator.
    EXPECT_EQ(lazy->cls->arcs(lazy.get(), 1, &arcs), 0);
  }
  EXPECT_EQ(compar_props(ByDestDesc), 0u);
}

TEST(ArcSort, LazyBufferGrowsAndIsShared) {
  TestHandle h;
  std::vector<ArcSpec> arcs;
  // State 0 gets 40 arcs with input labels 40 down to 1, more than a small buffer holds. A null
  // semiring is accepted here.
  for (int i = 0; i < 40; i++) arcs.push_back({0, 40 - i, 1, 0.0f, 1});
  arcs.push_back({1, 3, 3, 0.0f, 0});
  KROPtr in(MakeBasic(h, 0, SMRTropical, 2, 0, arcs, {{1, 0.0f}}));
  KROPtr lazy(KROArcSort(in.get(), KROILabelCmp, nullptr, 2));
  KROArc* a = nullptr;
  ASSERT_EQ(lazy->cls->arcs(lazy.get(), 0, &a), 40);
  for (int i = 0; i < 40; i++) EXPECT_EQ(a[i].ilabel, i + 1);
  KROArc* b = nullptr;
  ASSERT_EQ(lazy->cls->arcs(lazy.get(), 1, &b), 1);
  // Equal pointers show that arcs() reuses one buffer, so after the second call a points at state
  // 1's arcs.
  EXPECT_EQ(a, b);  // one buffer for the whole machine
}

// A class that reports fixed property words (values may lie outside the known mask).
uint32_t fake_props_value, fake_props_known;
uint32_t fake_props(KRO*, uint32_t* known) {
  *known = fake_props_known;
  return fake_props_value;
}

TEST(ArcSort, LazyPropertyTable) {
  struct Row {
    const char* name;
    uint32_t props, known;
    KROArcCmpFunc cmp;
    uint32_t want;  // reported as values and as the known mask
  };
  // The lazy machine reports the same word as values and as known. Bits known and set in the input
  // are kept, except that the new order clears the other orders' bits and 0x80000. The new order's
  // bit is set, and 0 known in every bit still yields just 0x1.
  const Row rows[] = {
      {"input sorted, no eps; by output label", 0x401, 0x401, KROOLabelCmp, 0x402},
      {"true but unknown bits stay unknown", 0x410, 0x10, KROILabelCmp, 0x11},
      {"grouped and cost order cleared", 0x80006 | 0x8, 0x1FFFFF, KROArcCostCmp, 0xC},
      {"own compare function", 0x3, 0x3, ByDestDesc, 0},
      {"known false bits come back unknown", 0x0, 0x1FFFFF, KROILabelCmp, 0x1},
  };
  static KROClass fake = [] {
    KROClass c = kro_basic_class_rec;
    c.name = "fake props";
    c.props = fake_props;
    c.cprops = 0;
    return c;
  }();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    KROPtr basic(Fixture(h));
    // Copying into the fake class keeps the fixture's arcs but lets each row choose the input's
    // properties.
    KROPtr in(KROBasicClass->copy(basic.get(), &fake, h));
    fake_props_value = row.props;
    fake_props_known = row.known;
    KROPtr lazy(KROArcSort(in.get(), row.cmp, nullptr, 2));
    uint32_t props = 0;
    EXPECT_EQ(Known(lazy.get(), &props), row.want);
    EXPECT_EQ(props, row.want);
  }
}

TEST(ArcSort, ModeOneByClass) {
  // Without setprops the arcs are sorted in place and no property is recorded.
  static KROClass no_setprops = [] {
    KROClass c = kro_basic_class_rec;
    c.name = "no setprops";
    c.setprops = kro_error_setprops;
    c.cprops = 0;
    return c;
  }();
  // A class that reorders arcs by itself is converted first.
  static KROClass reordering = [] {
    KROClass c = kro_basic_class_rec;
    c.name = "reordering";
    c.cprops = KRO_CAN_ARCREORDERING;
    return c;
  }();
  TestHandle h;
  KROPtr basic(Fixture(h));
  {
    KRO* in = KROBasicClass->copy(basic.get(), &no_setprops, h);
    KROPtr out(KROArcSort(in, KROILabelCmp, nullptr, 1));
    EXPECT_EQ(out.get(), in);
    EXPECT_EQ(Arcs(out.get(), 0), "0:9/1.0>1 1:2/1.5>1 1:2/2.0>2 1:5/0.5>2 2:1/3.0>1 ");
    uint32_t props = 0;
    EXPECT_EQ(Known(out.get(), &props), 0u);
  }
  {
    KRO* in = KROBasicClass->copy(basic.get(), &reordering, h);
    KRORetain(in);
    KROPtr out(KROArcSort(in, KROOLabelCmp, nullptr, 1));
    EXPECT_NE(out.get(), in);
    EXPECT_STREQ(out->cls->name, "basic");
    EXPECT_EQ(in->refcount, 1);  // the conversion released the caller's reference
    EXPECT_EQ(Arcs(out.get(), 0), "2:1/3.0>1 1:2/1.5>1 1:2/2.0>2 1:5/0.5>2 0:9/1.0>1 ");
    KRORelease(in);
  }
  {
    // An own order sorts but sets no bit; the basic class still records setprops(0, 0).
    KROPtr out(KROArcSort(basic.get(), ByDestDesc, nullptr, 0));
    KROArc* a = nullptr;
    ASSERT_EQ(out->cls->arcs(out.get(), 0, &a), 5);
    // Destinations descend: the two arcs to state 2 come first, then the three to state 1.
    for (int i = 0; i < 5; i++) EXPECT_EQ(a[i].nextstate, i < 2 ? 2 : 1) << i;
    uint32_t props = 0;
    EXPECT_EQ(Known(out.get(), &props), 0u);
  }
}

TEST(ArcSort, LazyWithoutStartIsEmpty) {
  TestHandle h;
  // With start -1, even mode 2 returns an empty basic machine and keeps no reference to the input.
  KROPtr in(Fixture(h, -1));
  KROPtr out(KROArcSort(in.get(), KROILabelCmp, nullptr, 2));
  EXPECT_STREQ(out->cls->name, "basic");
  EXPECT_EQ(Describe(out.get()), "type 1 start -1\n");
  EXPECT_EQ(in->refcount, 1);
}

}  // namespace

namespace {

// The heap sort's own order for a label compare, the one every sort of arcs keeps.
int HeapLabelOrder(void* cmp, const void* a, const void* b) {
  return reinterpret_cast<KROArcCmpFunc>(cmp)(nullptr, static_cast<const KROArc*>(a),
                                              static_cast<const KROArc*>(b));
}

}  // namespace

// States of up to a few dozen arcs, with and without arcs equal under the order (same
// labels and destination, another cost): every label sort places them exactly as the
// heap sort does, ties included.
TEST(ArcSort, LabelSortsPlaceArcsAsTheHeapSortDoes) {
  TestHandle h;
  uint32_t x = 12345;
  // A linear congruential step; each call yields 15 bits of the new state.
  auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7fff; };
  for (KROArcCmpFunc cmp : {KROILabelCmp, KROOLabelCmp}) {
    for (int round = 0; round < 3000; round++) {
      size_t n = 1 + next() % 24;
      uint32_t range = round % 3 == 0 ? 2 : 6;  // a small range makes equal arcs likely
      std::vector<KROArc> arcs(n);
      for (size_t i = 0; i < n; i++)
        arcs[i] = {static_cast<int32_t>(next() % range), static_cast<int32_t>(next() % range),
                   static_cast<float>(i), static_cast<int32_t>(next() % range)};
      std::vector<KROArc> want = arcs;
      DSTHeapSort(h, want.data(), n, sizeof(KROArc), HeapLabelOrder,
                  reinterpret_cast<void*>(cmp));
      // kro_sort_arcs sorts the original order in place, which is then compared arc by arc with
      // the heap sort's result.
      kro_sort_arcs(h, arcs.data(), static_cast<int32_t>(n), cmp, nullptr);
      for (size_t i = 0; i < n; i++)
        ASSERT_EQ(memcmp(&arcs[i], &want[i], sizeof(KROArc)), 0) << "round " << round << " arc " << i;
    }
  }
}
