/*
 * Projection and inversion are tested eager (mode 0) against lazy (mode 2), checking that the lazy
 * classes give the same arcs, weights, finals, potentials and start as the eager basic result. The
 * lazy machines hand out arcs through iterator nodes taken from a pool kept in their transop
 * record. The tests check that closed nodes are reused, that reset works alone and over another
 * lazy machine, how source reference counts move, and the errors for methods the lazy classes
 * lack. Each test owns a TestHandle, so h.live() shows whether everything built was freed.
 */
#include "lazy/project.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// 0 -1:2/0.5-> 1 -3:0/1-> 2 (final 0.25), 0 -0:4/2-> 2; start 0.
KRO* Fixture(SYSHandle* h, int start = 0) {
  KRO* m = MakeBasic(h, 1, SMRTropical, 3, start,
                     {{0, 1, 2, 0.5f, 1}, {0, 0, 4, 2.0f, 2}, {1, 3, 0, 1.0f, 2}},
                     {{2, 0.25f}});
  // Only state 1 gets a potential other than the default, so a lazy machine must pass potentials
  // through for the check of potential(1) == 7 to hold.
  m->cls->setpotential(m, 1, 7.0f);
  return m;
}

// Reads arcs only through arcsopen and the iterator, so lazy classes, which keep no arc array, are
// read the same way as basic ones. Each pair ends in a space, and the expected strings depend on
// that.
std::string Labels(KRO* kro, int32_t s) {
  std::string out;
  KROArcs it = kro->cls->arcsopen(kro, s);
  for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it))
    out += std::to_string(a->ilabel) + ":" + std::to_string(a->olabel) + " ";
  KROArcsClose(it);
  return out;
}

size_t Chunks(const DSTPool* p) {
  size_t n = 0;
  // Each chunk's first word holds the next chunk's address, copied out with memcpy, and the walk
  // ends at null. An unused pool counts 0, and one chunk counts 1.
  for (void* c = p->chunks; c; memcpy(&c, c, sizeof c)) n++;
  return n;
}

// Only meaningful for the lazy projection and inversion classes, whose data is a KROTransop.
KROTransop* Rec(KRO* lazy) { return static_cast<KROTransop*>(lazy->data); }

TEST(Project, EagerAndLazyRewriteTheSameWay) {
  struct Row {
    const char* name;
    std::function<KRO*(KRO*, int)> op;
    const char* cls;  // class of the lazy machine
    int type;
    std::string arcs0, arcs1;
    // State 0 has 1:2 and 0:4, so input projection gives 0 as the second input label, while output
    // projection and inversion give 4.
    int32_t second_ilabel;  // of state 0, through the arcs operation
  };
  const Row rows[] = {
      {"input", [](KRO* m, int mode) { return KROProject(m, 1, mode); }, "input project", 0,
       "1:1 0:0 ", "3:3 ", 0},
      {"output", [](KRO* m, int mode) { return KROProject(m, 2, mode); }, "output project", 0,
       "2:2 4:4 ", "0:0 ", 4},
      {"invert", [](KRO* m, int mode) { return KROInvert(m, mode); }, "invert", 1,
       "2:1 4:0 ", "0:3 ", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    KROPtr in(Fixture(h));
    KROPtr eager(row.op(in.get(), 0));
    // The same source feeds both modes; mode 2 leaves it in place and the lazy result keeps a
    // reference to it.
    KROPtr lazy(row.op(in.get(), 2));
    EXPECT_STREQ(eager->cls->name, "basic");
    EXPECT_STREQ(lazy->cls->name, row.cls);
    for (KRO* m : {eager.get(), lazy.get()}) {
      EXPECT_EQ(m->type, row.type);
      EXPECT_EQ(Labels(m, 0), row.arcs0);
      EXPECT_EQ(Labels(m, 1), row.arcs1);
      EXPECT_EQ(Labels(m, 2), "");
    }
    // Weights, finals, potentials and the start come through unchanged.
    EXPECT_EQ(Describe(lazy.get()), Describe(eager.get()));
    EXPECT_EQ(lazy->cls->potential(lazy.get(), 1), 7.0f);
    EXPECT_EQ(lazy->cls->final(lazy.get(), 2), 0.25f);
    EXPECT_EQ(lazy->cls->start(lazy.get()), 0);
    // The arcs operation of the lazy class goes through its own iterator.
    KROArc* arcs = nullptr;
    // Asks for the arcs as an array from a class that has none stored, so the count of 2 and
    // arcs[1] come from its iterator.
    ASSERT_EQ(lazy->cls->arcs(lazy.get(), 0, &arcs), 2);
    EXPECT_EQ(arcs[1].ilabel, row.second_ilabel);
  }
}

TEST(Project, EagerSideValuesAndTypes) {
  TestHandle h;
  {
    // A side other than 1 and 2 changes no label and still yields an acceptor.
    KROPtr m(project_now(Fixture(h), 5));
    EXPECT_EQ(m->type, 0);
    EXPECT_EQ(Labels(m.get(), 0), "1:2 0:4 ");
  }
  {
    KROPtr empty(KROOptCreate(1, KROBasicClass, SMRTropical, h));
    KROPtr m(KROProject(empty.get(), 1, 1));
    EXPECT_EQ(m.get(), empty.get());
    EXPECT_EQ(m->type, 0);
    // m and empty hold the same pointer with a single reference between them, so m gives up
    // ownership and the object is released only once.
    m.release();
  }
  {
    // Equal labels stay equal; the type becomes 0.
    KROPtr acc(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 5, 5, 1.0f, 1}}, {{1, 0.0f}}));
    KROPtr m(KROProject(acc.get(), 2, 0));
    EXPECT_EQ(Labels(m.get(), 0), "5:5 ");
    EXPECT_EQ(m->type, 0);
  }
  {
    // The lazy projection treats every side but 1 as output projection.
    KROPtr in(Fixture(h));
    KROPtr m(project_delay(in.get(), 7));
    EXPECT_STREQ(m->cls->name, "output project");
    EXPECT_EQ(Labels(m.get(), 0), "2:2 4:4 ");
  }
}

TEST(Project, LazyMachineWithoutStartIsEmptyBasic) {
  TestHandle h;
  KROPtr in(Fixture(h, -1));
  for (int side : {1, 2, 3}) {
    KROPtr p(KROProject(in.get(), side, 2));
    EXPECT_EQ(Describe(p.get()), "type 0 start -1\n");
    EXPECT_STREQ(p->cls->name, "basic");
  }
  KROPtr inv(KROInvert(in.get(), 2));
  EXPECT_EQ(Describe(inv.get()), "type 1 start -1\n");
  // Still 1, so the empty basic result keeps no reference to the source.
  EXPECT_EQ(in->refcount, 1);
}

TEST(Project, LazyIteratorsResetAndReopenFromThePool) {
  TestHandle h;
  KROPtr in(Fixture(h));
  KROPtr inv(KROInvert(in.get(), 2));
  DSTPool* pool = Rec(inv.get())->nodes;
  EXPECT_EQ(Chunks(pool), 0u);

  KROArcs it = inv->cls->arcsopen(inv.get(), 0);
  // The lazy iterator exposes no array; every arc comes from the node held in aux.
  EXPECT_EQ(it.base, nullptr);
  EXPECT_EQ(it.cur, nullptr);
  EXPECT_EQ(it.end, nullptr);
  auto* node = static_cast<KROTransopNode*>(it.aux);
  KROArc* a = KROArcsNext(it);
  EXPECT_EQ(a, &node->out);  // the arc handed out lives in the node
  EXPECT_EQ(a->ilabel, 2);
  KROArcsReset(it);
  EXPECT_EQ(KROArcsNext(it)->ilabel, 2);
  EXPECT_EQ(KROArcsNext(it)->ilabel, 4);
  EXPECT_EQ(KROArcsNext(it), &KRONoArc);
  KROArcsReset(it);
  // After the reset the first arc is again the inverse of 1:2, whose output label is 1.
  EXPECT_EQ(KROArcsNext(it)->olabel, 1);
  KROArcsClose(it);
  // The first open took one chunk, and closing returns its node to the pool.
  EXPECT_EQ(Chunks(pool), 1u);

  // Closed nodes are reused: opening and closing in a loop takes no new chunk, and
  // eight iterators open at once fit the first chunk.
  size_t blocks = h.live();
  for (int round = 0; round < 100; round++) {
    KROArcs again = inv->cls->arcsopen(inv.get(), round % 3);
    // Each close returns the node that the next open takes, whatever the state.
    EXPECT_EQ(again.aux, node);
    KROArcsClose(again);
  }
  std::vector<KROArcs> open;
  for (int i = 0; i < 8; i++) open.push_back(inv->cls->arcsopen(inv.get(), 0));
  EXPECT_EQ(Chunks(pool), 1u);
  // Eight open at once fit the first chunk without new allocations; the ninth at 346 forces a
  // second chunk.
  EXPECT_EQ(h.live(), blocks);
  open.push_back(inv->cls->arcsopen(inv.get(), 1));
  EXPECT_EQ(Chunks(pool), 2u);
  for (KROArcs& o : open) KROArcsClose(o);
}

TEST(Project, LazyOverLazyResetsTheInnerIterator) {
  TestHandle h;
  KROPtr in(Fixture(h));
  KROPtr proj(KROProject(in.get(), 2, 2));
  KROPtr inv(KROInvert(proj.get(), 2));  // its inner iterators have no array
  KROArcs it = inv->cls->arcsopen(inv.get(), 0);
  EXPECT_EQ(KROArcsNext(it)->ilabel, 2);
  EXPECT_EQ(KROArcsNext(it)->ilabel, 4);
  // The inner projection's iterator also has no array, so the reset must reach it for label 2 to
  // come back.
  KROArcsReset(it);
  EXPECT_EQ(KROArcsNext(it)->ilabel, 2);
  KROArcsClose(it);
  EXPECT_EQ(Describe(inv.get()), Describe(proj.get()));
  // Each lazy layer holds one reference to its source, besides the test's own.
  EXPECT_EQ(proj->refcount, 2);
  EXPECT_EQ(in->refcount, 2);
}

TEST(Project, LazyClassesAnswerOnlyWhatTheyCan) {
  TestHandle h;
  KROPtr in(Fixture(h));
  in->cls->setprops(in.get(), 0x400, 0x400);
  KROPtr lazy(KROProject(in.get(), 1, 2));
  uint32_t known = 123;
  // The source's property 0x400 does not pass through: the lazy machine reports no properties and
  // an empty known mask.
  EXPECT_EQ(lazy->cls->props(lazy.get(), &known), 0u);
  EXPECT_EQ(known, 0u);
  EXPECT_EQ(ErrorOf([&] { lazy->cls->numstates(lazy.get()); }),
            "no \"numstates\" method specified for KRO class \"input project\"");
  EXPECT_EQ(ErrorOf([&] { lazy->cls->setarcs(lazy.get(), 0, nullptr, 0); }),
            "no \"setarcs\" method specified for KRO class \"input project\"");
  DefaultHandleGuard guard(h);  // iterator records report through the default handle
  KROArcs it = lazy->cls->arcsopen(lazy.get(), 0);
  EXPECT_EQ(ErrorOf([&] { it.acls->seekpos(&it, 1); }),
            "no \"seekpos\" method specified for KRO class \"input project arcs\"");
  KROArcsClose(it);
  for (KROClass* c : {&kro_input_project_class_rec, &kro_output_project_class_rec,
                      &kro_invert_class_rec}) {
    EXPECT_EQ(c->id, 0);
    EXPECT_EQ(KROTestClass(c, ~KRO_CPROPS_COMPUTED), 0u) << c->name;
  }
}

TEST(Project, FreeingWithAnOpenIteratorKeepsASharedSource) {
  TestHandle h;
  size_t before = h.live();
  {
    KRO* in = Fixture(h);
    KRO* lazy = KROInvert(in, 2);
    EXPECT_EQ(in->refcount, 2);
    KROArcs it = lazy->cls->arcsopen(lazy, 1);
    KROArcsNext(it);
    // Releasing the lazy machine with an iterator still open frees the node along with the pool
    // and drops the lazy machine's reference to the source, which stays readable.
    KRORelease(lazy);  // the open iterator's node goes with the pool
    EXPECT_EQ(in->refcount, 1);
    EXPECT_EQ(Labels(in, 1), "3:0 ");
    KRORelease(in);
  }
  EXPECT_EQ(h.live(), before);
  {
    KRO* in = Fixture(h);
    KRO* lazy = KROInvert(in, 2);
    KRORelease(in);
    EXPECT_EQ(in->refcount, 1);
    // After the caller's release the lazy machine holds the only reference to the source, so this
    // one release frees both and live returns to its starting count.
    KRORelease(lazy);  // the last reference to the source goes with the lazy machine
  }
  EXPECT_EQ(h.live(), before);
}

}  // namespace
