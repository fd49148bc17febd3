#include "shortest/labelpush.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "shortest/potentials.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

int32_t NumArcs(KRO* m) {
  int32_t n = 0;
  for (int32_t s = 0; s < m->cls->numstates(m); s++) {
    KROArc* a = nullptr;
    n += m->cls->arcs(m, s, &a);
  }
  return n;
}

std::vector<float> Potentials(KRO* m) {
  std::vector<float> p;
  for (int32_t s = 0; s < m->cls->numstates(m); s++) p.push_back(m->cls->potential(m, s));
  return p;
}

// Label pushing in either direction, with and without the caps that keep the
// topology, keeps the weighted relation of random acyclic transducers and acceptors;
// with the caps it adds no state and no arc and leaves the stored potentials alone.
TEST(LabelPush, KeepsTheRelation) {
  struct Row {
    const char* name;
    uint32_t flags;
  };
  const Row rows[] = {
      {"to final", 0x2},
      {"to initial", 0x1},
      {"both: to final", 0x3},
      {"to final, keep topology", 0x402},
      {"to initial, keep topology", 0x401},
      {"both, keep topology", 0x403},
  };
  TestHandle h;
  for (SMR* smr : {SMRTropical, SMRLog, SMRReal}) {
    for (const Row& row : rows) {
      for (uint32_t seed = 0; seed < 150; seed++) {
        RandomOptions o;
        o.smr = smr;
        o.type = seed % 4 == 0 ? 0 : 1;
        o.nstates = 4 + seed % 5;
        o.narcs = 6 + seed % 7;
        o.nlabels = 2;
        o.eps = seed % 3 == 0 ? 0.5 : 0.25;
        o.final_prob = 0.4;
        KROPtr in(RandomMachine(h, o, seed));
        for (int32_t s = 0; s < in->cls->numstates(in.get()); s++)
          in->cls->setpotential(in.get(), s, smr->one == 0 ? float(s) : float(s + 1));
        Relation want = Enumerate(in.get());
        KROPtr out(krostrpush(in.get(), row.flags, 0));
        ASSERT_TRUE(out.get());
        EXPECT_EQ(out->type, in->type);
        EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), smr))
            << smr->name << " " << row.name << " seed " << seed << "\n"
            << Describe(in.get()) << "\n" << Describe(out.get());
        if (row.flags & 0x400) {
          EXPECT_EQ(out->cls->numstates(out.get()), in->cls->numstates(in.get()))
              << row.name << " seed " << seed;
          EXPECT_EQ(NumArcs(out.get()), NumArcs(in.get())) << row.name << " seed " << seed;
          EXPECT_EQ(Potentials(out.get()), Potentials(in.get())) << row.name << " seed " << seed;
        }
      }
    }
  }
}

// Caps bounded from one side only would let a state keep a label that the arc into it
// has already emitted: each machine has a path through an output-epsilon arc whose
// destination's string the arc's source cannot hold, and pushing would emit 2 twice
// on it. Both bounds on every arc keep the relation.
TEST(LabelPush, CapsKeepEveryArcConsistent) {
  TestHandle h;
  struct Row {
    const char* name;
    uint32_t flags;
    std::vector<ArcSpec> arcs;
    int final;
  };
  const Row rows[] = {
      // 0 -1:2-> 1 -2:1-> 2 (final), 1 -3:0-> 3 -4:0-> 2.
      {"to final", 0x402, {{0, 1, 2, 1, 1}, {1, 2, 1, 1, 2}, {1, 3, 0, 1, 3}, {3, 4, 0, 1, 2}}, 2},
      // 0 -1:1-> 1, 0 -2:0-> 2 -3:0-> 1, 1 -4:2-> 3 (final).
      {"to initial", 0x401, {{0, 1, 1, 1, 1}, {0, 2, 0, 1, 2}, {2, 3, 0, 1, 1}, {1, 4, 2, 1, 3}}, 3},
  };
  for (const Row& row : rows) {
    KROPtr in(MakeBasic(h, 1, SMRTropical, 4, 0, row.arcs, {{row.final, 0}}));
    Relation want = Enumerate(in.get());
    KROPtr out(krostrpush(in.get(), row.flags, 0));
    EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), SMRTropical)) << row.name;
    EXPECT_EQ(out->cls->numstates(out.get()), 4) << row.name;
  }
}

struct Case {
  const char* name;
  uint32_t flags;
  std::string want;
};

TEST(LabelPush, WorkedCases) {
  TestHandle h;
  // A label shared by every path from a state moves onto the arcs into it.
  KROPtr shared(MakeBasic(h, 1, SMRTropical, 4, 0,
                          {{0, 1, 0, 1, 1}, {1, 2, 5, 0, 2}, {1, 3, 5, 0, 3}},
                          {{2, 0}, {3, 0.5f}}));
  const Case shared_cases[] = {
      {"to initial, start on no cycle", 0x1,
       "type 1 start 0\n0 final=Infinity pot=0\n  1:5/1 -> 1\n1 final=Infinity pot=0\n"
       "  2:0/0 -> 2\n  3:0/0 -> 3\n2 final=0 pot=0\n3 final=0.5 pot=0\n"},
      {"to final: nothing to move", 0x2,
       "type 1 start 0\n0 final=Infinity pot=0\n  1:0/1 -> 1\n1 final=Infinity pot=0\n"
       "  2:0/0 -> 2\n  3:0/0 -> 3\n2 final=Infinity pot=0\n  0:5/0 -> 4\n"
       "3 final=Infinity pot=0\n  0:5/0.5 -> 4\n4 final=0 pot=0\n"},
  };
  for (const Case& c : shared_cases) {
    KROPtr out(krostrpush(shared.get(), c.flags, 0));
    EXPECT_EQ(Describe(out.get()), c.want) << c.name;
  }

  // A three-label output becomes the arc (first label, its weight) and two new states
  // with one-label epsilon-input arcs of weight one: 0 -1:1-> 1 -2:0-> 2 (final) with
  // 1's string [2 3] pushed onto the first arc.
  KROPtr chain(MakeBasic(h, 1, SMRTropical, 4, 0,
                         {{0, 1, 1, 2, 1}, {1, 2, 2, 0, 2}, {2, 3, 3, 0, 3}, {0, 4, 0, 0, 3}},
                         {{3, 0}}));
  // Toward the initial state, the start is on no cycle: its arcs take its string.
  KROPtr out(krostrpush(chain.get(), 0x1, 0));
  EXPECT_EQ(Describe(out.get()),
            "type 1 start 0\n0 final=Infinity pot=0\n  1:1/2 -> 4\n  4:0/0 -> 3\n"
            "1 final=Infinity pot=0\n  2:0/0 -> 2\n2 final=Infinity pot=0\n  3:0/0 -> 3\n"
            "3 final=0 pot=0\n4 final=Infinity pot=0\n  0:2/0 -> 5\n"
            "5 final=Infinity pot=0\n  0:3/0 -> 1\n");
}

// A start state on a cycle cannot take its string onto its own arcs: a new start
// emits it, and the arc back into the start emits the string again (two labels, a
// chain state).
TEST(LabelPush, StartOnACycle) {
  TestHandle h;
  // 0 -1:4-> 1 (final), 1 -2:4-> 0 ... every path from 0 begins with 4.
  KROPtr in(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 4, 1, 1}, {1, 2, 4, 1, 0}}, {{1, 0}}));
  KROPtr out(krostrpush(in.get(), 0x1, 0));
  EXPECT_EQ(Describe(out.get()),
            "type 1 start 3\n0 final=Infinity pot=0\n  1:0/1 -> 1\n1 final=0 pot=0\n"
            "  2:4/1 -> 2\n2 final=Infinity pot=0\n  0:4/0 -> 0\n"
            "3 final=Infinity pot=0\n  0:4/0 -> 0\n");
  // With the caps the start keeps the empty string and nothing is added.
  KROPtr kept(krostrpush(in.get(), 0x401, 0));
  EXPECT_EQ(Describe(kept.get()), Describe(in.get()));
}

// An acceptor comes back an acceptor whose input labels are the pushed labels.
TEST(LabelPush, AcceptorsStayAcceptors) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 0, SMRTropical, 3, 0,
                      {{0, 0, 0, 1, 1}, {1, 3, 3, 1, 2}, {0, 0, 0, 2, 2}}, {{2, 0}}));
  KROPtr out(krostrpush(in.get(), 0x1, 0));
  EXPECT_EQ(Describe(out.get()),
            "type 0 start 0\n0 final=Infinity pot=0\n  3:3/1 -> 1\n  0:0/2 -> 2\n"
            "1 final=Infinity pot=0\n  0:0/1 -> 2\n2 final=0 pot=0\n");
}

}  // namespace

namespace {

// Arcs out of or into a state without a string (one the start does not reach, toward
// the final states; one that reaches no final state, toward the initial state) keep
// their labels.
TEST(LabelPush, StatesWithoutStringsKeepTheirArcs) {
  TestHandle h;
  // 0 -1:4-> 1 -2:5-> 2 (final); 0 -3:6-> 3, which reaches no final state; 4, which the
  // start does not reach, -5:7-> 2.
  KROPtr in(MakeBasic(h, 1, SMRTropical, 5, 0,
                      {{0, 1, 4, 0, 1}, {1, 2, 5, 0, 2}, {0, 3, 6, 0, 3}, {4, 5, 7, 0, 2}},
                      {{2, 0}}));
  auto olabel = [](KRO* m, int32_t s, int32_t i) {
    KROArc* a = nullptr;
    m->cls->arcs(m, s, &a);
    return a[i].olabel;
  };
  KROPtr init(krostrpush(in.get(), 0x1, 0));
  EXPECT_EQ(olabel(init.get(), 0, 1), 6);  // into 3
  KROPtr fin(krostrpush(in.get(), 0x2, 0));
  EXPECT_EQ(olabel(fin.get(), 4, 0), 7);  // out of 4
  // The other arcs did move: toward the initial state the start's arc carries 4 5.
  EXPECT_EQ(olabel(init.get(), 0, 0), 4);
  EXPECT_EQ(olabel(init.get(), 1, 0), 0);
}

}  // namespace
