/*
 * Checks that KROReverse builds a basic machine whose states are the input's shifted up by one. A
 * new start state 0 gets an epsilon arc to each former final state, weighted by that state's final
 * weight; every arc is flipped; and the former start state becomes final with weight 0. Each test
 * builds its input with MakeBasic under a TestHandle and compares the result through Describe's
 * text. The tests also cover the semiring, the handle, potentials, reference counts under release
 * flags 0 and 1, lazy inputs and a bad destination error.
 */
#include "lazy/reverse.h"

#include <gtest/gtest.h>

#include <string>

#include "core/basic.h"
#include "core/semiring.h"
#include "lazy/project.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

TEST(Reverse, Table) {
  struct Row {
    const char* name;
    int type, nstates, start;
    std::vector<ArcSpec> arcs;
    std::vector<std::pair<int, float>> finals;
    std::string want;
  };
  // In the third row, old arc 2 -> 5 (7:8, cost 1.5) becomes 6 -> 3, old final 5 (0.5) becomes
  // start 0's arc to 6, and old start 2 becomes state 3 with final 0.
  const Row rows[] = {
      {"no start state", 1, 3, -1, {{0, 1, 2, 1.0f, 1}}, {{1, 0.0f}}, "type 1 start -1\n"},
      {"single final start", 0, 1, 0, {}, {{0, 2.0f}},
       "type 0 start 0\n"
       "0 final=Infinity pot=0\n"
       "  0:0/2 -> 1\n"
       "1 final=0 pot=0\n"},
      {"arc 2 -> 5 becomes 6 -> 3", 1, 6, 2, {{2, 7, 8, 1.5f, 5}}, {{5, 0.5f}},
       "type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  0:0/0.5 -> 6\n"
       "1 final=Infinity pot=0\n"
       "2 final=Infinity pot=0\n"
       "3 final=0 pot=0\n"
       "4 final=Infinity pot=0\n"
       "5 final=Infinity pot=0\n"
       "6 final=Infinity pot=0\n"
       "  7:8/1.5 -> 3\n"},
      // Arcs into one state come grouped by source state in walk order, in arc order
      // within each; the new start's arcs come in the order of the final states.
      {"arc order", 1, 4, 1,
       {{0, 1, 1, 1.0f, 3}, {1, 2, 2, 2.0f, 3}, {0, 3, 3, 3.0f, 3}, {1, 4, 4, 4.0f, 0},
        {3, 5, 5, 5.0f, 3}, {2, 6, 6, 6.0f, 3}},
       {{3, 0.25f}, {0, 0.75f}},
       "type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  0:0/0.75 -> 1\n"
       "  0:0/0.25 -> 4\n"
       "1 final=Infinity pot=0\n"
       "  4:4/4 -> 2\n"
       "2 final=0 pot=0\n"
       "3 final=Infinity pot=0\n"
       "4 final=Infinity pot=0\n"
       "  1:1/1 -> 1\n"
       "  3:3/3 -> 1\n"
       "  2:2/2 -> 2\n"
       "  6:6/6 -> 3\n"
       "  5:5/5 -> 4\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    KROPtr in(MakeBasic(h, row.type, SMRTropical, row.nstates, row.start, row.arcs, row.finals));
    KROPtr r(KROReverse(in.get(), 0));
    EXPECT_EQ(Describe(r.get()), row.want);
    EXPECT_STREQ(r->cls->name, "basic");
    EXPECT_EQ(r->smr, SMRTropical);
    EXPECT_EQ(r->handle, h.get());
    // With release flag 0 the reversal keeps no reference to its input, so only the KROPtr's
    // reference remains.
    EXPECT_EQ(in->refcount, 1);
  }
}

TEST(Reverse, PotentialsAndRelease) {
  TestHandle h;
  size_t before = h.live();
  KRO* in = MakeBasic(h, 0, SMRLog, 2, 0, {{0, 1, 1, 0.5f, 1}}, {{1, 3.0f}});
  // The potentials 4 and 5 on old states 0 and 1 should show up on new states 1 and 2, while the
  // new start state gets potential 0.
  in->cls->setpotential(in, 0, 4.0f);
  in->cls->setpotential(in, 1, 5.0f);
  KROPtr r(KROReverse(in, 1));  // the input goes with its last reference
  EXPECT_EQ(h.live() - before, 3u + 2u);  // object, record, states, two arc arrays
  EXPECT_EQ(Describe(r.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n"
            "  0:0/3 -> 2\n"
            "1 final=0 pot=4\n"
            "2 final=Infinity pot=5\n"
            "  1:1/0.5 -> 1\n");

  // Without a start state the result is empty and release 1 still releases.
  KRO* none = MakeBasic(h, 1, SMRReal, 2, -1, {}, {{1, 1.0f}});
  KRORetain(none);
  KROPtr e(KROReverse(none, 1));
  EXPECT_EQ(none->refcount, 1);
  EXPECT_EQ(Describe(e.get()), "type 1 start -1\n");
  EXPECT_EQ(e->smr, SMRReal);
  KRORelease(none);
}

TEST(Reverse, LazySourceIsWalkedThroughItsOperations) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 1, 2, 1.0f, 1}, {1, 3, 4, 2.0f, 2}},
                      {{2, 0.0f}}));
  KROPtr lazy(KROInvert(in.get(), 2));
  KROPtr eager(KROInvert(in.get(), 0));
  KROPtr a(KROReverse(lazy.get(), 0));
  KROPtr b(KROReverse(eager.get(), 0));
  // Reversing the inversion built with flag 2 must give the same text as reversing the one built
  // with flag 0.
  EXPECT_EQ(Describe(a.get()), Describe(b.get()));
  // Reversing the lazy source with release 0 leaves its reference count as it was.
  EXPECT_EQ(lazy->refcount, 1);
}

TEST(Reverse, BadDestinationIsReported) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 1.0f, -3}}, {{1, 0.0f}}));
  // The arc's destination -3 is outside the two states, so reversing it raises this error text.
  EXPECT_EQ(ErrorOf([&] { KROReverse(in.get(), 0); }),
            "bad destination state -3 -- KROReverse");
}

}  // namespace
