#include "lazy/replace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "classes/const.h"
#include "classes/indexed.h"
#include "core/basic.h"
#include "core/delayed.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/files.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

struct Bytes {
  std::string s;
  Bytes& raw(const std::string& t) {
    s += t;
    return *this;
  }
  Bytes& i32(int32_t v) {
    s.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  Bytes& f32(float v) {
    s.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  Bytes& bin(int32_t cls) { return raw(std::string("KRO\n", 4)).i32(cls); }
};

constexpr float INF = INFINITY;

// Top 0 -5:7/1-> 1 (final 0); slot 5: 0 -1:2/2-> 1 (final 3).
KRO* example_top(SYSHandle* h) { return MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 5, 7, 1, 1}}, {{1, 0}}); }
KRO* example_slot(SYSHandle* h) {
  return MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 2, 1}}, {{1, 3}});
}

std::string arcs_of(KRO* m, int32_t s) {
  std::string out;
  KROArcs it = m->cls->arcsopen(m, s);
  for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it))
    out += std::to_string(a->ilabel) + ":" + std::to_string(a->olabel) + "/" +
           std::to_string(static_cast<int>(a->cost)) + "->" + std::to_string(a->nextstate) + " ";
  KROArcsClose(it);
  return out;
}

std::string tuple_of(KRO* m, int32_t id) {
  const KRORepTuple* t = kro_rep_tuple(&static_cast<KRORep*>(m->data)->x, id);
  return t ? std::to_string(t->state) + "," + std::to_string(t->ret) + "," + std::to_string(t->sub)
           : "none";
}

TEST(Replace, WorkedExample) {
  TestHandle h;
  KROPtr top(example_top(h)), slot(example_slot(h));
  KRORepPair pair = {5, slot.get()};
  KROPtr m(KROReplace(top.get(), &pair, 1, 2));
  EXPECT_EQ(m->cls->start(m.get()), 0);
  EXPECT_EQ(tuple_of(m.get(), 0), "0,0,-1");
  EXPECT_EQ(arcs_of(m.get(), 0), "0:0/1->1 ");
  EXPECT_EQ(tuple_of(m.get(), 1), "0,1,5");
  EXPECT_EQ(arcs_of(m.get(), 1), "1:2/2->2 ");
  EXPECT_EQ(tuple_of(m.get(), 2), "1,1,5");
  EXPECT_EQ(arcs_of(m.get(), 2), "0:0/3->3 ");
  EXPECT_EQ(tuple_of(m.get(), 3), "1,0,-1");
  EXPECT_EQ(arcs_of(m.get(), 3), "");
  EXPECT_EQ(m->cls->final(m.get(), 3), 0);
  for (int s : {0, 1, 2}) EXPECT_EQ(m->cls->final(m.get(), s), INF) << s;

  TempPath f;
  ASSERT_EQ(KRODump(f.path.c_str(), m.get()), 0);
  Bytes want;
  want.bin(19).i32(0);                                                   // kind
  want.i32(1).bin(2).i32(1).i32(2).i32(0);                               // top
  want.f32(0).f32(INF).i32(1).i32(5).i32(7).f32(1).i32(1);
  want.f32(0).f32(0).i32(0);
  want.i32(2).i32(6).i32(5);                                             // array
  want.i32(3).bin(2).i32(1).i32(2).i32(0);
  want.f32(0).f32(INF).i32(1).i32(1).i32(2).f32(2).i32(1);
  want.f32(0).f32(3).i32(0);
  want.i32(0x7fffffff);
  want.i32(4).i32(0).i32(0).i32(-1).i32(0).i32(1).i32(5).i32(1).i32(1).i32(5).i32(1).i32(0).i32(-1);
  EXPECT_EQ(f.bytes(), want.s);

  KROPtr back(KROOptLoad(f.path.c_str(), h));
  EXPECT_EQ(back->cls, KROReplaceClass);
  EXPECT_EQ(back->type, 1);
  for (int s = 0; s < 4; s++) {
    EXPECT_EQ(tuple_of(back.get(), s), tuple_of(m.get(), s));
    EXPECT_EQ(arcs_of(back.get(), s), arcs_of(m.get(), s));
  }
}

TEST(Replace, ExpansionRules) {
  TestHandle h;
  // Labels 0 (slot 0 filled), 3 (slot without start), 4 (empty slot), 9 (beyond the
  // count) and -2 (negative) from the start; two calls into slot 0 with two returns.
  KROPtr top(MakeBasic(h, 1, SMRTropical, 3, 0,
                       {{0, 0, 10, 1, 1}, {0, 3, 11, 1, 1}, {0, 4, 12, 1, 1}, {0, 9, 13, 1, 1},
                        {0, -2, 14, 1, 1}, {0, 0, 15, 2, 2}},
                       {{1, 0}, {2, 0}}));
  KROPtr sub(MakeBasic(h, 0, SMRTropical, 1, 0, {{0, 3, 3, 4, 0}}, {{0, 5}}));
  KROPtr nostart(MakeBasic(h, 0, SMRTropical, 1, -1, {}, {{0, 0}}));
  KRORepPair pairs[] = {{0, sub.get()}, {3, nostart.get()}, {4, nullptr}};
  KROPtr m(KROReplace(top.get(), pairs, 3, 0));
  m->cls->start(m.get());
  EXPECT_EQ(arcs_of(m.get(), 0), "0:0/1->1 4:12/1->2 9:13/1->2 -2:14/1->2 0:0/2->3 ");
  EXPECT_EQ(tuple_of(m.get(), 1), "0,1,0");
  EXPECT_EQ(tuple_of(m.get(), 3), "0,2,0");
  // Inside slot 0 label 3 names a filled slot but passes unchanged; return arc last.
  EXPECT_EQ(arcs_of(m.get(), 1), "3:3/4->1 0:0/5->2 ");
  // A reset iterator hands out the return arc again.
  KROArcs it = m->cls->arcsopen(m.get(), 1);
  int n = 0;
  for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it)) n++;
  KROArcsReset(it);
  for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it)) n++;
  KROArcsClose(it);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(kro_replace_kind(m.get()), 0);
  EXPECT_EQ(kro_replace_kind(top.get()), 4);
  EXPECT_EQ(kro_top_to_replace(m.get(), 0), 0);
  EXPECT_EQ(kro_top_to_replace(m.get(), 1), 2);

  KROPtr notop(MakeBasic(h, 0, SMRTropical, 2, -1, {}, {}));
  KROPtr empty(KROReplace(notop.get(), nullptr, 0, 0));
  EXPECT_EQ(empty->cls->start(empty.get()), -1);
}

// Any machine converted to the class is a replace machine over a copy of it with no
// slots; its expansion is the machine.
TEST(Replace, ConversionKeepsTheRelation) {
  TestHandle h;
  for (uint32_t seed = 0; seed < 40; seed++) {
    RandomOptions o;
    o.type = 1;
    o.acyclic = seed % 2 == 0;
    KROPtr in(RandomMachine(h, o, seed));
    std::string want = Describe(in.get());
    KROPtr r(KROConvert(KRORetain(in.get()), KROReplaceClass, in->smr));
    ASSERT_EQ(r->cls, KROReplaceClass);
    if (in->cls->start(in.get()) >= 0 && o.acyclic) {
      // Ids come in discovery order; compare the relations.
      EXPECT_TRUE(SameRelation(Enumerate(in.get()), Enumerate(r.get()), o.smr)) << seed;
    }
  }
  EXPECT_EQ(h.live(), 0u);
}

// The same machine in two slots is written once and read back as one object.
TEST(Replace, SharingThroughFiles) {
  TestHandle h;
  TempPath f;
  {
    KROPtr top(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 1, 1, 0, 1}, {1, 2, 2, 0, 2}}, {{2, 0}}));
    KROPtr slot(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 7, 7, 0.5f, 1}}, {{1, 0}}));
    KRORepPair pairs[] = {{1, slot.get()}, {2, slot.get()}};
    KROPtr m(KROReplace(top.get(), pairs, 2, 0));
    EXPECT_EQ(slot->refcount, 3);
    ASSERT_EQ(KRODump(f.path.c_str(), m.get()), 0);
    std::string body = f.bytes();
    // Slot 2 is the id of slot 1's machine alone.
    Bytes tail;
    tail.i32(2).i32(3).i32(0x7fffffff);
    EXPECT_NE(body.find(tail.s), std::string::npos);
    KROPtr back(KROOptLoad(f.path.c_str(), h));
    KRORepArray* a = KROReplaceGetKroArray(back.get());
    ASSERT_EQ(a->slots.count, 3);
    EXPECT_EQ(a->slots.kros[1], a->slots.kros[2]);
    EXPECT_EQ(a->slots.kros[1]->refcount, 2);
    EXPECT_EQ(a->refs, 1);
    EXPECT_EQ(Describe(back.get()), Describe(m.get()));
  }
  EXPECT_EQ(h.live(), 0u);
}

// Slot and top machines of other storage classes go through files in their own class.
TEST(Replace, NestedStorageClasses) {
  TestHandle h;
  TempPath f;
  KROPtr top(example_top(h)), slot(example_slot(h));
  KRORepPair pair = {5, slot.get()};
  KROPtr plain(KROReplace(top.get(), &pair, 1, 2));
  std::string want = Describe(plain.get());
  for (KROClass* cls : {KROConstClass, KROInputIndexedClass}) {
    KROPtr ctop(KROConvert(KRORetain(top.get()), cls, SMRTropical));
    KROPtr cslot(KROConvert(KRORetain(slot.get()), cls, SMRTropical));
    KRORepPair cp = {5, cslot.get()};
    KROPtr m(KROReplace(ctop.get(), &cp, 1, 2));
    ASSERT_EQ(KRODump(f.path.c_str(), m.get()), 0);
    KROPtr back(KROOptLoad(f.path.c_str(), h));
    EXPECT_EQ(KROReplaceGetKro(back.get())->cls, cls) << cls->name;
    EXPECT_EQ(KROReplaceGetKroArray(back.get())->slots.kros[5]->cls, cls) << cls->name;
    EXPECT_EQ(Describe(back.get()), want) << cls->name;
  }
}

// Two replace machines sharing one array, both slots of an outer one: a copy of the
// outer machine copies the array, the shared top and the leaf once each.
TEST(Replace, SharingThroughCopies) {
  TestHandle h;
  {
    KROPtr leaf(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 4, 4, 1, 1}}, {{1, 0}}));
    KROPtr t1(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}}, {{1, 0}}));
    KRORepPair p = {1, leaf.get()};
    KROPtr r1(KROReplace(t1.get(), &p, 1, 2));
    KRORepArray* a1 = KROReplaceGetKroArray(r1.get());
    a1->refs++;
    KROReplaceOptions o;
    KRODefaultReplaceOptions(&o);
    o.kind = 3;
    o.pairs = a1;
    o.topmode = 2;
    KROPtr r2(KROOptReplace(t1.get(), &o));
    EXPECT_EQ(a1->refs, 2);
    KROPtr outer_top(
        MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 1, 1, 0, 1}, {1, 2, 2, 0, 2}}, {{2, 0}}));
    KRORepPair op[] = {{1, r1.get()}, {2, r2.get()}};
    KROPtr outer(KROReplace(outer_top.get(), op, 2, 2));
    std::string want = Describe(outer.get());
    KROPtr c(outer->cls->copy(outer.get(), outer->cls, h));
    EXPECT_EQ(KROCopyTable, nullptr);
    KRORepArray* ca = KROReplaceGetKroArray(c.get());
    KRO* c1 = ca->slots.kros[1];
    KRO* c2 = ca->slots.kros[2];
    EXPECT_NE(c1, r1.get());
    KRORepArray* shared = KROReplaceGetKroArray(c1);
    EXPECT_EQ(KROReplaceGetKroArray(c2), shared);
    EXPECT_NE(shared, a1);
    EXPECT_EQ(shared->refs, 2);
    EXPECT_EQ(KROReplaceGetKro(c1), KROReplaceGetKro(c2));
    EXPECT_EQ(KROReplaceGetKro(c1)->refcount, 2);
    EXPECT_EQ(shared->slots.kros[1]->refcount, 1);
    EXPECT_EQ(Describe(c.get()), want);

    // One machine in two slots: copied once, held twice.
    KRORepPair twice[] = {{1, r1.get()}, {2, r1.get()}};
    KROPtr o2(KROReplace(outer_top.get(), twice, 2, 2));
    KROPtr c3(o2->cls->copy(o2.get(), o2->cls, h));
    KRORepArray* ca3 = KROReplaceGetKroArray(c3.get());
    EXPECT_EQ(ca3->slots.kros[1], ca3->slots.kros[2]);
    EXPECT_EQ(ca3->slots.kros[1]->refcount, 2);
    EXPECT_EQ(Describe(c3.get()), Describe(o2.get()));
  }
  EXPECT_EQ(h.live(), 0u);
}

// Kind 1: slot machines are replace machines over the same array, so labels inside them
// expand too; the structure survives a file and a copy.
TEST(Replace, RecursiveKind) {
  TestHandle h;
  TempPath f;
  {
    KROPtr top(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}}, {{1, 0}}));
    KROPtr a(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 5, 5, 1, 1}, {1, 2, 2, 0, 2}}, {{2, 0}}));
    KROPtr b(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 6, 6, 2, 1}}, {{1, 0.5f}}));
    KRORepPair pairs[] = {{1, a.get()}, {2, b.get()}};
    KROReplaceOptions o;
    KRODefaultReplaceOptions(&o);
    o.kind = 1;
    o.pairs = pairs;
    o.npairs = 2;
    KROPtr m(KROOptReplace(top.get(), &o));
    EXPECT_EQ(kro_replace_kind(m.get()), 1);
    KRORepArray* arr = KROReplaceGetKroArray(m.get());
    EXPECT_EQ(kro_replace_kind(arr->slots.kros[1]), 1);
    EXPECT_EQ(KROReplaceGetKroArray(arr->slots.kros[2]), arr);
    EXPECT_EQ(arr->refs, 1);
    Relation want = {{{{5, 6}, {5, 6}}, 3.5f}};
    EXPECT_TRUE(SameRelation(want, Enumerate(m.get()), SMRTropical));
    std::string d = Describe(m.get());
    ASSERT_EQ(KRODump(f.path.c_str(), m.get()), 0);
    KROPtr back(KROOptLoad(f.path.c_str(), h));
    EXPECT_EQ(Describe(back.get()), d);
    KRORepArray* barr = KROReplaceGetKroArray(back.get());
    EXPECT_EQ(KROReplaceGetKroArray(barr->slots.kros[1]), barr);
    KROPtr c(m->cls->copy(m.get(), m->cls, h));
    EXPECT_EQ(Describe(c.get()), d);
    KRORepArray* carr = KROReplaceGetKroArray(c.get());
    EXPECT_NE(carr, arr);
    EXPECT_EQ(KROReplaceGetKroArray(carr->slots.kros[2]), carr);
  }
  EXPECT_EQ(h.live(), 0u);
}

TEST(Replace, Substitute) {
  TestHandle h;
  {
    KROPtr top(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 0, 0, 0, 1}, {0, 3, 3, 0, 1}}, {{1, 0}}));
    KROPtr m1(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 8, 8, 1, 1}}, {{1, 0}}));
    KROPtr m2(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 9, 9, 1, 1}}, {{1, 0}}));
    KRORepPair p0[] = {{0, m1.get()}, {1, m1.get()}};
    KROPtr r(KROReplace(top.get(), p0, 2, 0));
    KRORepArray* before = KROReplaceGetKroArray(r.get());
    before->refs++;
    KROReplaceOptions o;
    KRODefaultReplaceOptions(&o);
    o.kind = 3;
    o.pairs = before;
    KROPtr shared(KROOptReplace(top.get(), &o));  // holds r's array
    // Mode 2 changes neither machine and returns a third.
    KRORepPair p3 = {3, m2.get()};
    KROPtr third(KROSubstitute(r.get(), &p3, 1, 2));
    EXPECT_EQ(KROReplaceGetKroArray(r.get())->slots.count, 2);
    EXPECT_EQ(KROReplaceGetKroArray(third.get())->slots.count, 4);
    EXPECT_EQ(kro_rep_slot(&KROReplaceGetKroArray(third.get())->slots, 2), nullptr);
    EXPECT_EQ(arcs_of(third.get(), third->cls->start(third.get())), "0:0/0->1 0:0/0->2 ");

    // Errors leave everything as it was.
    struct Bad {
      std::vector<KRORepPair> pairs;
      std::string error;
    };
    std::vector<Bad> bad = {
        {{{-1, m1.get()}}, "Negative label number -- rep_update_array"},
        {{{2, m1.get()}, {2, m2.get()}}, "Label used twice -- rep_update_array"},
        {{{0x7fffffff, m1.get()}}, "Label number too large -- rep_update_array"},
    };
    for (auto& c : bad)
      for (int mode : {0, 1, 2})
        EXPECT_EQ(ErrorOf([&] { KROSubstitute(r.get(), c.pairs.data(), static_cast<int>(c.pairs.size()), mode); }),
                  c.error)
            << mode;
    EXPECT_EQ(KROReplaceGetKroArray(r.get()), before);
    EXPECT_EQ(before->slots.count, 2);
    EXPECT_EQ(m1->refcount, 5);  // r's array twice, third's twice

    // Mode 1 changes the array of every holder: (0, NULL) empties slot 0, so label 0
    // passes unchanged in both.
    KRORepPair e0 = {0, nullptr};
    EXPECT_EQ(KROSubstitute(KRORetain(r.get()), &e0, 1, 1), r.get());
    KRORelease(r.get());
    EXPECT_EQ(arcs_of(shared.get(), shared->cls->start(shared.get())), "0:0/0->1 3:3/0->1 ");
    EXPECT_EQ(m1->refcount, 4);
    // Arcs kept for the last state asked are not served after a slot changed in place,
    // in the machine changed or in another holder of its array.
    for (KRO* holder : {r.get(), shared.get()}) {
      KROArc* arcs = nullptr;
      int32_t n = holder->cls->arcs(holder, holder->cls->start(holder), &arcs);
      ASSERT_EQ(n, 2);
      EXPECT_EQ(arcs[1].ilabel, 3);
    }
    KRORepPair p3in = {3, m2.get()};
    KROSubstitute(KRORetain(r.get()), &p3in, 1, 1);
    KRORelease(r.get());
    for (KRO* holder : {r.get(), shared.get()}) {
      KROArc* arcs = nullptr;
      int32_t n = holder->cls->arcs(holder, holder->cls->start(holder), &arcs);
      ASSERT_EQ(n, 2);
      EXPECT_EQ(arcs[1].ilabel, 0);  // now a call into slot 3
    }

    // A slot whose states the table names is not replaced in place.
    KRORepPair p1 = {1, m2.get()};
    KROPtr top2(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}}, {{1, 0}}));
    KROPtr s(KROReplace(top2.get(), &p1, 1, 0));
    Describe(s.get());
    KRORepPair p1b = {1, m1.get()};
    EXPECT_EQ(ErrorOf([&] { KROSubstitute(s.get(), &p1b, 1, 1); }),
              "Slot 1 is in use by expanded states -- KROSubstitute");
    // A deep copy starts afresh instead, and the input keeps its slot.
    KROPtr fresh(KROSubstitute(s.get(), &p1b, 1, 0));
    EXPECT_EQ(Describe(fresh.get()),
              "type 0 start 0\n0 final=Infinity pot=0\n  0:0/0 -> 1\n1 final=Infinity pot=0\n"
              "  8:8/1 -> 2\n2 final=Infinity pot=0\n  0:0/0 -> 3\n3 final=0 pot=0\n");
    EXPECT_EQ(kro_rep_slot(&KROReplaceGetKroArray(s.get())->slots, 1), m2.get());
  }
  EXPECT_EQ(h.live(), 0u);
}

TEST(Replace, Mutate) {
  TestHandle h;
  {
    KROPtr top(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}}, {{1, 0}}));
    KROPtr top2(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 2, 2, 0, 1}}, {{1, 0}}));
    KROPtr slot(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 7, 7, 0, 1}}, {{1, 0}}));
    KRORepPair p = {1, slot.get()};
    KROPtr r(KROReplace(top.get(), &p, 1, 2));
    KROArc* arcs = nullptr;
    ASSERT_EQ(r->cls->arcs(r.get(), r->cls->start(r.get()), &arcs), 1);
    EXPECT_EQ(arcs[0].ilabel, 0);  // a call
    KROPtr m2(KROMutate(r.get(), top2.get(), 2));
    EXPECT_EQ(KROReplaceGetKro(m2.get()), top2.get());
    EXPECT_EQ(top2->refcount, 2);
    KROPtr m0(KROMutate(r.get(), top2.get(), 0));
    EXPECT_NE(KROReplaceGetKro(m0.get()), top2.get());
    EXPECT_NE(KROReplaceGetKroArray(m0.get()), KROReplaceGetKroArray(r.get()));
    // In place: the new top holds one more reference, the old one is released, and the
    // arcs asked before are not served again.
    EXPECT_EQ(KROMutate(r.get(), top2.get(), 1), r.get());
    EXPECT_EQ(top2->refcount, 3);
    EXPECT_EQ(top->refcount, 1);
    ASSERT_EQ(r->cls->arcs(r.get(), 0, &arcs), 1);
    EXPECT_EQ(arcs[0].ilabel, 2);

    EXPECT_EQ(ErrorOf([&] { KROMutate(top.get(), top2.get(), 1); }),
              "Input kro not in the replace class -- KROOptMutate");
    KROMutateOptions mo;
    KRODefaultMutateOptions(&mo);
    mo.mutator = nullptr;
    EXPECT_EQ(ErrorOf([&] { KROOptMutate(r.get(), &mo); }), "Null mutator function -- KROOptMutate");
    EXPECT_EQ(ErrorOf([&] { KROSubstitute(top.get(), nullptr, 0, 1); }),
              "Input KRO not in replace class -- KROSubstitute");
    EXPECT_EQ(ErrorOf([&] { KROReplaceGetKro(top.get()); }),
              "Input KRO not in replace class -- KROreplaceGetKro");
    EXPECT_EQ(ErrorOf([&] { KROReplaceGetKroArray(top.get()); }),
              "Input KRO not in replace class -- KROreplaceGetKroArray");
    EXPECT_EQ(ErrorOf([&] { kro_top_to_replace(top.get(), 0); }),
              "Input KRO not in replace class -- kro_top_to_replace");
    TestHandle other;
    EXPECT_EQ(ErrorOf([&] { r->cls->copy(r.get(), r->cls, other); }),
              "can't copy using a different system handle -- rep_copy");
    KROReplaceOptions o;
    KRODefaultReplaceOptions(&o);
    o.kind = 1;
    KRORepPair missing = {1, nullptr};
    o.pairs = &missing;
    o.npairs = 1;
    EXPECT_EQ(ErrorOf([&] { KROOptReplace(top.get(), &o); }),
              "Missing KRO in replacement pair -- KROOptReplace");
    EXPECT_EQ(top->refcount, 1);
  }
  EXPECT_EQ(h.live(), 0u);
}

// A new top lacking states that ids name starts the table afresh.
TEST(Replace, MutateToASmallerTop) {
  TestHandle h;
  KROPtr big(MakeBasic(h, 0, SMRTropical, 4, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 2}, {2, 1, 1, 0, 3}},
                       {{3, 0}}));
  KROPtr small(MakeBasic(h, 0, SMRTropical, 1, 0, {}, {{0, 0}}));
  KROPtr r(KROReplace(big.get(), nullptr, 0, 2));
  Describe(r.get());
  KROMutate(r.get(), small.get(), 1);
  EXPECT_EQ(Describe(r.get()), "type 0 start 0\n0 final=0 pot=0\n");
}

// Malformed bodies end in a clean error, never a crash or a silently wrong machine.
TEST(Replace, MalformedBodies) {
  auto basic1 = [](Bytes b) {  // a one-state basic machine, final 0
    return b.bin(2).i32(0).i32(1).i32(0).f32(0).f32(0).i32(0);
  };
  auto head = [&](int32_t kind) { return basic1(Bytes().bin(19).i32(kind).i32(1)); };
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::string rf = "read failed, file=\"F\" -- KROLoad";
  std::vector<Case> cases = {
      {"kind 4", head(4).s, "bad replace kind 4, file=\"F\" -- rep_read"},
      {"kind -1", Bytes().bin(19).i32(-1).s, "bad replace kind -1, file=\"F\" -- rep_read"},
      {"top is the machine itself", Bytes().bin(19).i32(0).i32(0).s,
       "bad shared machine reference 0, file=\"F\" -- KRODelayedRead"},
      {"top id skips ahead", Bytes().bin(19).i32(0).i32(5).s,
       "bad shared machine id 5, file=\"F\" -- KRODelayedReadId"},
      {"array id names the top", head(0).i32(1).s, "bad replace array, file=\"F\" -- rep_read_array"},
      {"negative count", head(0).i32(2).i32(-3).s, "bad replace array, file=\"F\" -- rep_read_array"},
      {"slot far beyond the file", head(0).i32(2).i32(0x7ffffffe).i32(0x1000000).s,
       "bad replace array, file=\"F\" -- rep_read_array"},
      {"slot beyond count", head(0).i32(2).i32(2).i32(2).s,
       "bad replace array, file=\"F\" -- rep_read_array"},
      {"negative slot", head(0).i32(2).i32(2).i32(-1).s,
       "bad replace array, file=\"F\" -- rep_read_array"},
      {"slot twice", basic1(head(0).i32(2).i32(4).i32(1).i32(3)).i32(1).i32(3).s,
       "bad replace array, file=\"F\" -- rep_read_array"},
      {"slot names the array", head(0).i32(2).i32(4).i32(1).i32(2).s,
       "bad shared machine reference 2, file=\"F\" -- KRODelayedRead"},
      {"kind 0 holder of the array being read",
       head(0).i32(2).i32(4).i32(1).i32(3).bin(19).i32(0).i32(1).i32(2).s,
       "bad replace array, file=\"F\" -- rep_read_array"},
      {"kind 1 naming a whole array",
       head(0).i32(2).i32(0).i32(0x7fffffff).i32(0).i32(1).s + "",
       ""},  // placeholder replaced below
      {"state count beyond the file", head(0).i32(2).i32(0).i32(0x7fffffff).i32(1000).s,
       "bad replace state count 1000, file=\"F\" -- rep_read"},
      {"negative state count", head(0).i32(2).i32(0).i32(0x7fffffff).i32(-1).s,
       "bad replace state count -1, file=\"F\" -- rep_read"},
      {"top state out of range", head(0).i32(2).i32(0).i32(0x7fffffff).i32(1).i32(1).i32(0).i32(-1).s,
       "bad replace state 0, file=\"F\" -- rep_read"},
      {"top state with a return", head(0).i32(2).i32(0).i32(0x7fffffff).i32(1).i32(0).i32(1).i32(-1).s,
       "bad replace state 0, file=\"F\" -- rep_read"},
      {"slot below -1", head(0).i32(2).i32(0).i32(0x7fffffff).i32(1).i32(0).i32(0).i32(-2).s,
       "bad replace state 0, file=\"F\" -- rep_read"},
      {"empty slot", head(0).i32(2).i32(4).i32(0x7fffffff).i32(1).i32(0).i32(0).i32(3).s,
       "bad replace state 0, file=\"F\" -- rep_read"},
      {"slot state out of range",
       basic1(head(0).i32(2).i32(4).i32(1).i32(3)).i32(0x7fffffff).i32(1).i32(1).i32(0).i32(1).s,
       "bad replace state 0, file=\"F\" -- rep_read"},
      {"return out of range",
       basic1(head(0).i32(2).i32(4).i32(1).i32(3)).i32(0x7fffffff).i32(1).i32(0).i32(1).i32(1).s,
       "bad replace state 0, file=\"F\" -- rep_read"},
      {"tuple twice", head(0).i32(2).i32(0).i32(0x7fffffff).i32(2).i32(0).i32(0).i32(-1).i32(0).i32(0).i32(-1).s,
       "bad replace state 1, file=\"F\" -- rep_read"},
      {"truncated tuples", head(0).i32(2).i32(0).i32(0x7fffffff).i32(1).i32(0).s,
       "bad replace state count 1, file=\"F\" -- rep_read"},
      {"no terminator", head(0).i32(2).i32(4).s, rf},
      {"truncated slot machine", head(0).i32(2).i32(4).i32(1).i32(3).bin(2).i32(0).s,
       "read failed, file=\"F\" -- KRODelayedRead"},
  };
  // A kind 1 machine naming array 4, which machine 3 read whole before.
  {
    Bytes o = basic1(Bytes().bin(19).i32(0).i32(1));
    o.i32(2).i32(3).i32(1).i32(3).bin(19).i32(0).i32(1).i32(4).i32(0).i32(0x7fffffff).i32(0);
    o.i32(2).i32(5).bin(19).i32(1).i32(1).i32(4);
    for (Case& c : cases)
      if (std::string(c.name) == "kind 1 naming a whole array") {
        c.bytes = o.s;
        c.error = "bad replace array, file=\"F\" -- rep_read_array";
      }
  }
  for (const Case& c : cases) {
    TestHandle h;
    TempPath f;
    f.write(c.bytes);
    std::string err = ErrorOf([&] {
      FILE* fp = fopen(f.path.c_str(), "rb");
      KRO* m = KROLoadStream(fp, "F", h);
      fclose(fp);
      KRORelease(m);
    });
    EXPECT_EQ(err, c.error) << c.name;
  }
}

// Kind 1 slot machines whose tuples name each other's states in a circle: read whole,
// but opening such a state stops at the nesting cap instead of recursing forever. A
// tuple naming a state past what its slot machine holds is refused once the array is
// read.
TEST(Replace, RecursiveTuplesFromFiles) {
  auto file = [](int32_t w1_state, int32_t w2_state) {
    Bytes b;
    b.bin(19).i32(1).i32(1).bin(2).i32(0).i32(1).i32(0).f32(0).f32(0).i32(0);
    b.i32(2).i32(3);
    b.i32(1).i32(3).bin(19).i32(1).i32(1).i32(2).i32(1).i32(w1_state).i32(0).i32(2);
    b.i32(2).i32(4).bin(19).i32(1).i32(1).i32(2).i32(1).i32(w2_state).i32(0).i32(1);
    b.i32(0x7fffffff).i32(0);
    return b.s;
  };
  TestHandle h;
  TempPath f;
  f.write(file(0, 0));
  KROPtr m(KROOptLoad(f.path.c_str(), h));
  KRO* w1 = KROReplaceGetKroArray(m.get())->slots.kros[1];
  EXPECT_EQ(ErrorOf([&] { w1->cls->arcsopen(w1, 0); }),
            "replacement nested too deeply -- rep_arcsopen");
  EXPECT_EQ(ErrorOf([&] { w1->cls->potential(w1, 0); }),
            "replacement nested too deeply -- rep_potential");
  // The cap is per open: after the error a plain state opens again.
  KRO* top = KROReplaceGetKro(w1);
  EXPECT_EQ(kro_top_to_replace(w1, 0), 1);
  KROArcs it = w1->cls->arcsopen(w1, 1);
  EXPECT_EQ(KROArcsNext(it), &KRONoArc);
  KROArcsClose(it);
  (void)top;
  m.reset(nullptr);

  f.write(file(0, 1));
  EXPECT_EQ(ErrorOf([&] { KROPtr bad(KROOptLoad(f.path.c_str(), h)); }),
            "bad replace state 0, file=\"" + f.path + "\" -- rep_read");
}

// Behind a text header at the top of a file the body carries byte-order words, no kind
// and no root: sub-machine ids start at 0.
TEST(Replace, TextHeaderLayout) {
  for (bool swap : {false, true}) {
    TestHandle h;
    TempPath f;
    auto w = [&](Bytes& b, int32_t v) { b.i32(swap ? DSTIntSwap(v) : v); };
    auto fl = [&](Bytes& b, float v) { b.f32(swap ? DSTFltSwap(v) : v); };
    Bytes b;
    b.raw("KRO/replace\n");
    w(b, 1);     // byte order
    w(b, 0);     // top: id 0, new
    b.raw(std::string("KRO\n", 4));
    w(b, 2);
    for (int32_t v : {1, 2, 0}) w(b, v);
    fl(b, 0), fl(b, INF), w(b, 1), w(b, 5), w(b, 7), fl(b, 1), w(b, 1), fl(b, 0), fl(b, 0), w(b, 0);
    w(b, 1);     // the array section's byte order
    w(b, 1);     // array id 1
    w(b, 6);
    w(b, 5);
    w(b, 2);     // slot machine id 2
    b.raw(std::string("KRO\n", 4));
    w(b, 2);
    for (int32_t v : {1, 2, 0}) w(b, v);
    fl(b, 0), fl(b, INF), w(b, 1), w(b, 1), w(b, 2), fl(b, 2), w(b, 1), fl(b, 0), fl(b, 3), w(b, 0);
    w(b, 0x7fffffff);
    w(b, 0);
    f.write(b.s);
    KROPtr m(KROOptLoad(f.path.c_str(), h));
    EXPECT_EQ(kro_replace_kind(m.get()), 0) << swap;
    KROPtr top(example_top(h)), slot(example_slot(h));
    KRORepPair pair = {5, slot.get()};
    KROPtr want(KROReplace(top.get(), &pair, 1, 2));
    EXPECT_EQ(Describe(m.get()), Describe(want.get())) << swap;
  }
}

// Tops nested in tops: a file nests one body per level, and a reader takes at most a
// fixed number of levels, so that a crafted file cannot exhaust the stack.
TEST(Replace, NestingDepthOfFiles) {
  for (int levels : {KRO_DELAYED_MAX_NESTING - 1, KRO_DELAYED_MAX_NESTING + 5}) {
    TestHandle h;
    TempPath f;
    {
      KROPtr m(example_top(h));
      for (int i = 0; i < levels; i++) m.reset(KROReplace(m.get(), nullptr, 0, 2));
      ASSERT_EQ(KRODump(f.path.c_str(), m.get()), 0);
      if (levels < KRO_DELAYED_MAX_NESTING) {
        KROPtr back(KROOptLoad(f.path.c_str(), h));
        EXPECT_EQ(Describe(back.get()), Describe(m.get()));
      } else {
        EXPECT_EQ(ErrorOf([&] { KROPtr back(KROOptLoad(f.path.c_str(), h)); }),
                  "shared machines nested too deeply, file=\"" + f.path + "\" -- KRODelayedRead");
      }
    }
    // The refused file's partial machines go with the handle.
    if (levels < KRO_DELAYED_MAX_NESTING) {
      EXPECT_EQ(h.live(), 0u);
    }
  }
}

// A handle whose error operation returns: every failure still frees what it built.
TEST(Replace, MalformedBodiesFreeEverything) {
  Bytes b;
  b.bin(19).i32(0).i32(1).bin(2).i32(0).i32(1).i32(0).f32(0).f32(0).i32(0);
  b.i32(2).i32(4).i32(1).i32(3).bin(2).i32(0).i32(1).i32(0).f32(0).f32(0).i32(0);
  b.i32(0x7fffffff).i32(1).i32(0).i32(7).i32(1);
  TempPath f;
  f.write(b.s);
  ChildResult r = RunInChild([&] {
    TestHandle h;
    h.get()->error = [](SYSHandle*, const char*) {};
    FILE* fp = fopen(f.path.c_str(), "rb");
    KRO* m = KROLoadStream(fp, "F", h);
    fclose(fp);
    _exit(m == nullptr && h.live() == 0 ? 0 : 3);
  });
  EXPECT_EQ(r.status, 0);
}

}  // namespace
