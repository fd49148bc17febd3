/*
 * Tests the basic class's growable state and arc arrays and their capacity rules, renumbering when
 * states are deleted, and properties kept by copy but cleared by edits. It also checks KROConvert:
 * passing references through, converting semirings in place, and releasing every intermediate,
 * down to a live-allocation count of zero on the handle. The singleton constructor is checked as
 * well.
 */
#include "core/basic.h"

#include <gtest/gtest.h>

#include "core/semiring.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

KROBasicData* data(KRO* m) { return static_cast<KROBasicData*>(m->data); }
KROBasicState& state(KRO* m, int s) { return data(m)->states[s]; }

TEST(Basic, AddStatesMakesTheFirstStateTheStart) {
  TestHandle h;
  KROPtr m(KROOptCreate(0, KROBasicClass, SMRReal, h));
  // Adding no states returns -1 and allocates nothing.
  EXPECT_EQ(m->cls->addstates(m.get(), 0), -1);
  EXPECT_EQ(data(m.get())->maxstates, 0);
  EXPECT_EQ(m->cls->addstates(m.get(), 1), 0);
  EXPECT_EQ(m->cls->start(m.get()), 0);
  EXPECT_EQ(m->cls->final(m.get(), 0), SMRReal->zero);
  EXPECT_EQ(m->cls->potential(m.get(), 0), SMRReal->one);
  // Capacity trace: one state held, two added, so 3 are needed. Doubling to 2 falls short, so
  // capacity becomes exactly 3.
  EXPECT_EQ(m->cls->addstates(m.get(), 2), 1);
  EXPECT_EQ(data(m.get())->maxstates, 3);  // doubling (2) is not enough: exact need
  // Now 4 are needed against a capacity of 3, so capacity doubles to 6.
  EXPECT_EQ(m->cls->addstates(m.get(), 1), 3);
  EXPECT_EQ(data(m.get())->maxstates, 6);
  // known starts at 1, so the check proves that props cleared it.
  uint32_t known = 1;
  m->cls->props(m.get(), &known);
  EXPECT_EQ(known, 0u);
}

TEST(Basic, ArcArraysGrowAndShrink) {
  TestHandle h;
  KROPtr m(MakeBasic(h, 1, SMRTropical, 2, 0, {}, {}));
  KROArc a = {1, 2, 0.5f, 1};
  // Adding one arc at a time grows the capacity 1, 2, 4, doubling each time it is full.
  for (int cap : {1, 2, 4}) {
    m->cls->addarcs(m.get(), 0, &a, 1);
    EXPECT_EQ(state(m.get(), 0).maxarcs, cap);
  }
  KROArc five[5] = {a, a, a, a, a};
  m->cls->addarcs(m.get(), 0, five, 5);  // 3 + 5 in capacity 4: doubled to 8
  EXPECT_EQ(state(m.get(), 0).maxarcs, 8);
  EXPECT_EQ(m->cls->numarcs(m.get(), 0), 8);

  KROArc* own = nullptr;
  // n holds the count of 8 before the setarcs calls below.
  int n = m->cls->arcs(m.get(), 0, &own);
  own[0].ilabel = 7;  // edit in place, then hand the array back
  m->cls->setarcs(m.get(), 0, own, 4);
  EXPECT_EQ(state(m.get(), 0).maxarcs, 8);  // 8 <= 2 * 4: kept
  EXPECT_EQ(state(m.get(), 0).arcs[0].ilabel, 7);
  m->cls->setarcs(m.get(), 0, state(m.get(), 0).arcs, 3);
  EXPECT_EQ(state(m.get(), 0).maxarcs, 3);  // 8 > 2 * 3: shrunk to exactly 3
  EXPECT_EQ(n, 8);
  // Setting zero arcs frees the array and leaves no capacity.
  m->cls->setarcs(m.get(), 0, nullptr, 0);
  EXPECT_EQ(state(m.get(), 0).maxarcs, 0);
  EXPECT_EQ(state(m.get(), 0).arcs, nullptr);
  m->cls->setarcs(m.get(), 1, five, 2);  // a foreign array is copied
  EXPECT_NE(state(m.get(), 1).arcs, five);
  EXPECT_EQ(m->cls->numarcs(m.get(), 1), 2);
}

TEST(Basic, DeleteStatesRenumbers) {
  TestHandle h;
  // Five states with start 2. State 0 has arcs to 1, 2, 3 and 4; state 2 goes to 4; state 4 goes
  // to 0 and is final with 1.
  KROPtr m(MakeBasic(h, 0, SMRTropical, 5, 2,
                     {{0, 1, 1, 0, 1}, {0, 2, 2, 0, 2}, {0, 3, 3, 0, 3}, {0, 4, 4, 0, 4},
                      {2, 5, 5, 0, 4}, {4, 6, 6, 0, 0}},
                     {{4, 1.0f}}));
  int32_t del[] = {1, 3, 3};
  // Deleting 1 and 3 (3 twice) renumbers 2 to 1 and 4 to 2, and drops the arcs into deleted
  // states. The start follows to 1.
  m->cls->deletestates(m.get(), del, 3);
  EXPECT_EQ(Describe(m.get()),
            "type 0 start 1\n"
            "0 final=Infinity pot=0\n"
            "  2:2/0 -> 1\n"
            "  4:4/0 -> 2\n"
            "1 final=Infinity pot=0\n"
            "  5:5/0 -> 2\n"
            "2 final=1 pot=0\n"
            "  6:6/0 -> 0\n");
  int32_t start[] = {1};
  // Deleting the start state leaves none.
  m->cls->deletestates(m.get(), start, 1);
  EXPECT_EQ(m->cls->start(m.get()), -1);
  m->cls->deletestates(m.get(), start, 0);  // n = 0 changes nothing
  EXPECT_EQ(m->cls->numstates(m.get()), 2);
}

TEST(Basic, PropsKeptByCopyClearedByEdits) {
  TestHandle h;
  KROPtr m(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}}, {{1, 0.0f}}));
  // props & known gives 0x10, the bit both set and known.
  m->cls->setprops(m.get(), 0x10, 0x30);
  uint32_t known = 0;
  EXPECT_EQ(m->cls->props(m.get(), &known) & known, 0x10u);
  EXPECT_EQ(known, 0x30u);
  KROPtr c(KROBasicClass->copy(m.get(), KROBasicClass, h));
  EXPECT_EQ(c->cls->props(c.get(), &known) & known, 0x10u);
  EXPECT_EQ(known, 0x30u);
  // Changing a final weight forgets everything known.
  c->cls->setfinal(c.get(), 0, 2.0f);
  c->cls->props(c.get(), &known);
  EXPECT_EQ(known, 0u);
  m->cls->settype(m.get(), 1);  // changing the type keeps what is known
  m->cls->props(m.get(), &known);
  EXPECT_EQ(known, 0x30u);
}

TEST(Basic, ConvertPassesTheReference) {
  TestHandle h;
  KRO* m = MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.5f, 1}}, {{1, 0.0f}});
  // Same class and semiring: the input itself comes back, with no extra reference.
  KRO* same = KROConvert(m, KROBasicClass, SMRTropical);
  EXPECT_EQ(same, m);
  EXPECT_EQ(same->refcount, 1);
  KRO* logm = KROConvert(same, KROBasicClass, SMRLog);  // basic has setsmr: in place
  EXPECT_EQ(logm, m);
  EXPECT_EQ(logm->smr, SMRLog);

  // A class without setsmr passes through the basic class and ends in the semiring.
  KROClass fixed = kro_basic_class_rec;
  fixed.name = "fixed";
  fixed.setsmr = kro_error_setsmr;
  fixed.cprops = kro_basic_class_rec.cprops & ~0x4000000u & 0x3FE0000u;
  // fixed cannot change semiring, so converting into it goes by copy. The result still holds a
  // single reference.
  KRO* f = KROConvert(logm, &fixed, SMRLog);
  EXPECT_EQ(f->cls, &fixed);
  EXPECT_EQ(f->refcount, 1);
  // Back to basic and into the real semiring. Only the final machine stays referenced.
  KRO* back = KROConvert(f, KROBasicClass, SMRReal);
  EXPECT_EQ(back->cls, KROBasicClass);
  EXPECT_EQ(back->smr, SMRReal);
  EXPECT_EQ(back->refcount, 1);
  KRORelease(back);
  EXPECT_EQ(h.live(), 0u);  // every intermediate was released
}

TEST(Basic, ConvertKeepsASharedInputAlive) {
  TestHandle h;
  KRO* m = MakeBasic(h, 0, SMRTropical, 1, 0, {}, {});
  // Holding a second reference forces KROConvert to copy rather than reuse m. It drops one of m's
  // references, leaving 1.
  KRORetain(m);
  KROClass other = kro_basic_class_rec;
  other.name = "other";
  other.cprops = 0;
  KRO* c = KROConvert(m, &other, SMRTropical);
  EXPECT_NE(c, m);
  EXPECT_EQ(m->refcount, 1);
  KRORelease(c);
  KRORelease(m);
  EXPECT_EQ(h.live(), 0u);
}

TEST(Basic, Singleton) {
  TestHandle h;
  // Type 1 with labels 3:4 and weight 0.5: start 0, one arc, and state 1 final.
  KROPtr m(KROOptSingleton(1, 3, 4, 0.5f, SMRTropical, h));
  EXPECT_EQ(Describe(m.get()),
            "type 1 start 0\n"
            "0 final=Infinity pot=0\n"
            "  3:4/0.5 -> 1\n"
            "1 final=0 pot=0\n");
  // known starts at 1, so the check proves props reports nothing known.
  uint32_t known = 1;
  m->cls->props(m.get(), &known);
  EXPECT_EQ(known, 0u);
}

}  // namespace
