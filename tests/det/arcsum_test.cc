/*
 * Tests KROArcSum and kroforward. KROArcSum sums the arcs of a state that share input label,
 * output label and destination. kroforward remaps states through an index map. In mode 0,
 * KROArcSum builds a new machine and leaves the input as it was. In mode 1, it edits the input in
 * place when its class can set arcs, and otherwise returns a converted basic machine. Arcs are
 * sorted first unless the input records its input-label order as known, and only neighbouring
 * twins fold.
 */
#include "det/arcsum.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ArcSum, Table) {
  struct Row {
    const char* name;
    SMR* smr;
    std::vector<ArcSpec> arcs;
    bool claim_sorted;  // record "arcs input label sorted" as known and true
    std::string want;
  };
  // Expected arc lines of state 0. In log, two costs of 0 sum to -log 2 = -0.693147182. Tropical
  // zero arcs (Infinity) drop out, yet a real sum of 1 + -1 = 0 is kept. In the known-order row
  // the two 1:1 arcs are not neighbours, so both survive.
  const Row rows[] = {
      {"parallel arcs fold", SMRTropical, {{0, 1, 1, 2.0f, 1}, {0, 1, 1, 0.5f, 1}}, false,
       "  1:1/0.5 -> 1\n"},
      {"log sum", SMRLog, {{0, 1, 1, 0.0f, 1}, {0, 1, 1, 0.0f, 1}}, false,
       "  1:1/-0.693147182 -> 1\n"},
      {"zero arc dropped", SMRTropical, {{0, 2, 2, kInf, 1}, {0, 1, 1, 1.0f, 1}}, false,
       "  1:1/1 -> 1\n"},
      {"zero arc after a kept twin folds", SMRTropical,
       {{0, 1, 1, 1.0f, 1}, {0, 1, 1, kInf, 1}}, false, "  1:1/1 -> 1\n"},
      {"a sum that comes out zero stays", SMRReal,
       {{0, 1, 1, 1.0f, 1}, {0, 1, 1, -1.0f, 1}}, false, "  1:1/0 -> 1\n"},
      {"sorted first", SMRTropical,
       {{0, 3, 1, 1.0f, 1}, {0, 1, 2, 4.0f, 1}, {0, 1, 1, 5.0f, 1}, {0, 1, 2, 3.0f, 1},
        {0, 1, 1, 6.0f, 0}},
       false, "  1:1/6 -> 0\n  1:1/5 -> 1\n  1:2/3 -> 1\n  3:1/1 -> 1\n"},
      {"a known order is not redone", SMRTropical,
       {{0, 1, 1, 1.0f, 1}, {0, 1, 2, 2.0f, 1}, {0, 1, 1, 3.0f, 1}}, true,
       "  1:1/1 -> 1\n  1:2/2 -> 1\n  1:1/3 -> 1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    KROPtr in(MakeBasic(h, 1, row.smr, 2, 0, row.arcs, {{1, row.smr->one}}));
    if (row.claim_sorted) in->cls->setprops(in.get(), 0x1, 0x1);
    std::string before = Describe(in.get());
    KROPtr out(KROArcSum(in.get(), 0));
    EXPECT_EQ(Describe(in.get()), before);
    std::string d = Describe(out.get());
    // State 0 is not final, so its final weight is the semiring zero and its potential the one: 0
    // and 1 for real, Infinity and 0 otherwise.
    std::string head = "type 1 start 0\n0 final=" +
                       std::string(row.smr == SMRReal ? "0 pot=1\n" : "Infinity pot=0\n");
    ASSERT_EQ(d.substr(0, head.size()), head);
    d = d.substr(head.size());
    EXPECT_EQ(d.substr(0, d.find("\n1 final") + 1), row.want);
  }
}

TEST(ArcSum, ModeOneInPlaceOrConverted) {
  // A copy of the basic class whose setarcs raises an error and which claims no class properties,
  // so mode 1 cannot rewrite the arcs in place.
  static KROClass no_setarcs = [] {
    KROClass c = kro_basic_class_rec;
    c.name = "no setarcs";
    c.setarcs = kro_error_setarcs;
    c.cprops = 0;
    return c;
  }();
  TestHandle h;
  KROPtr in(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 2.0f, 1}, {0, 1, 1, 1.0f, 1}},
                      {{1, 0.0f}}));
  KRO* same = KROArcSum(in.get(), 1);
  EXPECT_EQ(same, in.get());
  EXPECT_EQ(in->cls->numarcs(in.get(), 0), 1);

  KRO* other = KROBasicClass->copy(in.get(), KROBasicClass, h);
  other->cls = &no_setarcs;  // the same store, without setarcs
  // The extra reference is the one mode 1 takes over: the count drops from 2 to 1 once the
  // converted basic machine comes back.
  KRORetain(other);
  KROPtr out(KROArcSum(other, 1));
  EXPECT_STREQ(out->cls->name, "basic");
  EXPECT_EQ(other->refcount, 1);
  KRORelease(other);
}

// A map entry of -1 removes the state and the arcs into it, then closes the gap. In row three, old
// states 2 and 3 become 1 and 2, and start 1 becomes -1. A state mapped to another keeps its own
// arcs and place, while arcs into it and the start are redirected.
TEST(Forward, Maps) {
  struct Row {
    const char* name;
    int start;
    std::vector<int> map;
    std::string want;
  };
  // 0 -> 1, 0 -> 2, 1 -> 2, 2 -> 3, 3 -> 0; state 3 final.
  const Row rows[] = {
      {"identity", 0, {0, 1, 2, 3},
       "type 0 start 0\n"
       "0 final=Infinity pot=0\n  1:1/1 -> 1\n  2:2/2 -> 2\n"
       "1 final=Infinity pot=0\n  3:3/3 -> 2\n"
       "2 final=Infinity pot=0\n  4:4/4 -> 3\n"
       "3 final=0 pot=0\n  5:5/5 -> 0\n"},
      {"2 goes to 0 and stays", 0, {0, 1, 0, 3},
       "type 0 start 0\n"
       "0 final=Infinity pot=0\n  1:1/1 -> 1\n  2:2/2 -> 0\n"
       "1 final=Infinity pot=0\n  3:3/3 -> 0\n"
       "2 final=Infinity pot=0\n  4:4/4 -> 3\n"
       "3 final=0 pot=0\n  5:5/5 -> 0\n"},
      {"1 deleted, start redirected", 1, {0, -1, 2, 3},
       "type 0 start -1\n"
       "0 final=Infinity pot=0\n  2:2/2 -> 1\n"
       "1 final=Infinity pot=0\n  4:4/4 -> 2\n"
       "2 final=0 pot=0\n  5:5/5 -> 0\n"},
      {"start mapped to another state", 2, {0, 1, 1, 3},
       "type 0 start 1\n"
       "0 final=Infinity pot=0\n  1:1/1 -> 1\n  2:2/2 -> 1\n"
       "1 final=Infinity pot=0\n  3:3/3 -> 1\n"
       "2 final=Infinity pot=0\n  4:4/4 -> 3\n"
       "3 final=0 pot=0\n  5:5/5 -> 0\n"},
      {"no start state", -1, {0, 1, 2, -1},
       "type 0 start -1\n"
       "0 final=Infinity pot=0\n  1:1/1 -> 1\n  2:2/2 -> 2\n"
       "1 final=Infinity pot=0\n  3:3/3 -> 2\n"
       "2 final=Infinity pot=0\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    KROPtr m(MakeBasic(h, 0, SMRTropical, 4, row.start,
                       {{0, 1, 1, 1.0f, 1}, {0, 2, 2, 2.0f, 2}, {1, 3, 3, 3.0f, 2},
                        {2, 4, 4, 4.0f, 3}, {3, 5, 5, 5.0f, 0}},
                       {{3, 0.0f}}));
    std::vector<int> map = row.map;
    kroforward(m.get(), map.data());
    EXPECT_EQ(Describe(m.get()), row.want);
  }
  TestHandle h;
  // A machine with no states accepts a null map.
  KROPtr empty(KROOptCreate(0, KROBasicClass, SMRTropical, h));
  kroforward(empty.get(), nullptr);
  EXPECT_EQ(Describe(empty.get()), "type 0 start -1\n");
}

}  // namespace
