/*
 * Tests the prune class. It keeps each state's arcs as a linked list of nodes with head, tail and
 * narcs, drawn from a node pool whose free list is threaded through unused nodes. The helpers
 * reach into KROPruneData to check the list invariants and count free nodes. The tests cover
 * adding and deleting states, reuse of nodes by setarcs, iterators that hand out the nodes
 * themselves, and editing the arcs array. Random edit sequences are checked against the basic
 * class. Reading and writing the body is checked in both byte orders, along with malformed bodies.
 */
#include "classes/prune.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/bytes.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

KROPruneData* Data(KRO* kro) { return static_cast<KROPruneData*>(kro->data); }

// The list invariants of every state: narcs is the length from head, tail the last node.
void ExpectListsWhole(KRO* kro) {
  // Walks every state's list from head. An empty list (head null) passes only if narcs is 0 and
  // tail is null.
  KROPruneData* d = Data(kro);
  for (int32_t s = 0; s < d->nstates; s++) {
    const KROPruneState& q = d->states[s];
    int32_t n = 0;
    KROPruneArc* last = nullptr;
    for (KROPruneArc* a = q.head; a; a = a->next, n++) last = a;
    EXPECT_EQ(n, q.narcs) << "state " << s;
    EXPECT_EQ(last, q.tail) << "state " << s;
  }
}

size_t FreeNodes(KRO* kro) {
  size_t n = 0;
  // Each free node stores the next free node in its first pointer-sized bytes. memcpy reads that
  // pointer out of the raw node memory, and the walk ends at null.
  for (void* p = Data(kro)->nodes->free; p; memcpy(&p, p, sizeof p)) n++;
  return n;
}

KRO* EmptyPrune(SYSHandle* h) { return KROOptCreate(0, KROPruneClass, SMRTropical, h); }

// Arc i gets labels i+1, weight i and destination dests[i]. For example, {1, 2} gives 1:1/0 -> 1
// and 2:2/1 -> 2.
std::vector<KROArc> ArcsTo(std::vector<int32_t> dests) {
  std::vector<KROArc> arcs;
  for (size_t i = 0; i < dests.size(); i++)
    arcs.push_back({static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 1),
                    static_cast<float>(i), dests[i]});
  return arcs;
}

// addstates returns the index of the first new state, or -1 when asked for none. The first states
// added set the start to 0. New states are not final and have potential one.
TEST(PruneClass, AddStates) {
  TestHandle h;
  KROPtr m(EmptyPrune(h));
  EXPECT_EQ(m->cls->start(m.get()), -1);
  EXPECT_EQ(m->cls->addstates(m.get(), 0), -1);
  EXPECT_EQ(m->cls->addstates(m.get(), 2), 0);
  EXPECT_EQ(m->cls->start(m.get()), 0);
  EXPECT_EQ(m->cls->addstates(m.get(), 3), 2);
  EXPECT_EQ(m->cls->numstates(m.get()), 5);
  EXPECT_EQ(m->cls->final(m.get(), 4), SMRTropical->zero);
  EXPECT_EQ(m->cls->potential(m.get(), 4), SMRTropical->one);
  EXPECT_EQ(KROTestClass(KROPruneClass, ~0u),
            0x800000u | 0x1 | 0x2 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 |
                0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | KRO_CPROPS_COMPUTED);
}

// setarcs reuses the nodes it has, appends what is missing and gives back the rest.
TEST(PruneClass, SetArcsReusesNodes) {
  // The rows cover shrinking, growing, emptying, filling from empty and an equal count. The
  // expected free count follows from before minus after.
  struct Row {
    const char* name;
    int before, after;
  } rows[] = {
      {"5 to 3", 5, 3}, {"3 to 5", 3, 5}, {"4 to 0", 4, 0}, {"0 to 2", 0, 2}, {"2 to 2", 2, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestHandle h;
    KROPtr m(EmptyPrune(h));
    m->cls->addstates(m.get(), 6);
    KROArc other = {1, 1, 0, 0};
    // This arc on state 5 makes the pool allocate before state 0's lists are built. Nodes that
    // state 0 frees or takes then come from that shared pool.
    m->cls->addarcs(m.get(), 5, &other, 1);  // the pool's first chunk, with room to spare
    std::vector<KROArc> a = ArcsTo({1, 2, 3, 4, 5});
    m->cls->setarcs(m.get(), 0, a.data(), r.before);
    // Records the node addresses of the first list, so the next setarcs can be checked for reusing
    // them.
    std::vector<KROPruneArc*> nodes;
    for (KROPruneArc* n = Data(m.get())->states[0].head; n; n = n->next) nodes.push_back(n);
    size_t free_before = FreeNodes(m.get());
    std::vector<KROArc> b = ArcsTo({5, 4, 3, 2, 1});
    m->cls->setarcs(m.get(), 0, b.data(), r.after);
    ExpectListsWhole(m.get());
    // For example, 5 to 3 returns 2 nodes to the free list, and 3 to 5 takes 2 from it.
    EXPECT_EQ(FreeNodes(m.get()), free_before + r.before - r.after);
    // The first nodes are kept in place.
    KROPruneArc* n = Data(m.get())->states[0].head;
    // The first min(before, after) nodes keep their addresses and are overwritten with the new
    // arcs.
    for (int i = 0; i < std::min(r.before, r.after); i++, n = n->next) EXPECT_EQ(n, nodes[i]);
    KROArc* got = nullptr;
    ASSERT_EQ(m->cls->arcs(m.get(), 0, &got), r.after);
    for (int i = 0; i < r.after; i++) EXPECT_EQ(got[i].nextstate, b[i].nextstate);
    if (r.after == 0) {
      EXPECT_EQ(Data(m.get())->states[0].head, nullptr);
    }
  }
}

// Deleting states renumbers the rest and unlinks arcs into deleted states from the
// head, the middle and the tail of a list.
TEST(PruneClass, DeleteStates) {
  TestHandle h;
  // State 0 has arcs to 2, 1 and 2, so arcs into 2 sit at the head and tail of its list. State 1's
  // only arc goes to 2. State 3's arcs go to 3, 1 and 2, with the arc into 2 at the tail. State 3
  // is final with 1.5.
  KRO* basic = MakeBasic(h, 0, SMRTropical, 4, 0,
                         {{0, 1, 1, 0, 2}, {0, 2, 2, 0, 1}, {0, 3, 3, 0, 2}, {1, 4, 4, 0, 2},
                          {3, 5, 5, 0, 3}, {3, 6, 6, 0, 1}, {3, 7, 7, 0, 2}},
                         {{3, 1.5f}});
  KROPtr m(KROConvert(basic, KROPruneClass, SMRTropical));
  int32_t del[] = {2};
  // Deleting state 2 leaves state 0 only its middle arc, to 1, and empties state 1. State 3 is
  // renumbered to 2, along with the arcs into it.
  m->cls->deletestates(m.get(), del, 1);
  ExpectListsWhole(m.get());
  // With one node left, head and tail must be the same node.
  KROPruneState& q0 = Data(m.get())->states[0];
  EXPECT_EQ(q0.narcs, 1);
  EXPECT_EQ(q0.head, q0.tail);
  EXPECT_EQ(Describe(m.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n"
            "  2:2/0 -> 1\n"
            "1 final=Infinity pot=0\n"
            "2 final=1.5 pot=0\n"
            "  5:5/0 -> 2\n"
            "  6:6/0 -> 1\n");
  int32_t start[] = {0, 7, -1};  // ids outside the machine are ignored
  // Deleting state 0, which is the start, leaves no start state. Ids 7 and -1 are outside the
  // machine, so two states remain.
  m->cls->deletestates(m.get(), start, 3);
  EXPECT_EQ(m->cls->start(m.get()), -1);
  EXPECT_EQ(m->cls->numstates(m.get()), 2);
  ExpectListsWhole(m.get());
}

// Iterators hand out the nodes: an arc stays valid while the iterator advances, a reset
// starts over, a state without arcs ends at once.
TEST(PruneClass, Iterators) {
  TestHandle h;
  KROPtr m(KROConvert(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}, {0, 2, 2, 0, 1}}, {}),
                      KROPruneClass, SMRTropical));
  KROArcs none = m->cls->arcsopen(m.get(), 1);
  // State 1 has no arcs, so the first call already returns the KRONoArc sentinel.
  EXPECT_EQ(KROArcsNext(none), &KRONoArc);
  KROArcsClose(none);
  KROArcs it = m->cls->arcsopen(m.get(), 0);
  KROArc* first = KROArcsNext(it);
  KROArc* second = KROArcsNext(it);
  EXPECT_EQ(KROArcsNext(it), &KRONoArc);
  EXPECT_EQ(first->ilabel, 1);
  EXPECT_EQ(second->ilabel, 2);
  KROArcsReset(it);
  // After a reset, the first call returns the same pointer as before, which is the node itself
  // rather than a fresh copy.
  EXPECT_EQ(KROArcsNext(it), first);
  KROArcsClose(it);
}

// The arcs slot's array may be edited and handed back; changes of arcs invalidate it.
TEST(PruneClass, ArcsArrayEditedInPlace) {
  TestHandle h;
  KROPtr m(KROConvert(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}, {0, 2, 2, 0, 1}}, {}),
                      KROPruneClass, SMRTropical));
  KROArc* a = nullptr;
  // The array that arcs returns is swapped in place and passed straight back to setarcs.
  int32_t n = m->cls->arcs(m.get(), 0, &a);
  std::swap(a[0], a[1]);
  m->cls->setarcs(m.get(), 0, a, n);
  KROArc extra = {9, 9, 0, 0};
  m->cls->addarcs(m.get(), 0, &extra, 1);
  // A new call must reflect both the swap and the arc appended by addarcs.
  ASSERT_EQ(m->cls->arcs(m.get(), 0, &a), 3);
  EXPECT_EQ(a[0].ilabel, 2);
  EXPECT_EQ(a[1].ilabel, 1);
  EXPECT_EQ(a[2].ilabel, 9);
}

// Random edits applied to a basic and a prune machine leave them equal.
TEST(PruneClass, EditsAgreeWithTheBasicClass) {
  TestHandle h;
  // Each seed builds the same random machine twice, one kept basic and one converted. Even seeds
  // are acyclic.
  for (uint32_t seed = 0; seed < 100; seed++) {
    RandomOptions opts;
    opts.acyclic = seed % 2 == 0;
    KROPtr basic(RandomMachine(h, opts, seed));
    KROPtr prune(KROConvert(RandomMachine(h, opts, seed), KROPruneClass, SMRTropical));
    std::mt19937 rng(seed);
    for (int step = 0; step < 30; step++) {
      int32_t n = basic->cls->numstates(basic.get());
      // state() is only called when n > 0, because the switch below chooses case 0 for an empty
      // machine.
      auto state = [&] { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
      std::vector<KROArc> arcs(rng() % 5);
      for (auto& a : arcs) {
        int32_t l = static_cast<int32_t>(rng() % 4);
        // Destinations are drawn among existing states. The 0 for an empty machine is only reached
        // by case 0, which ignores arcs.
        a = {l, l, static_cast<float>(rng() % 3), n ? state() : 0};
      }
      int32_t k = static_cast<int32_t>(arcs.size());
      // With no states, only adding states is possible. Otherwise the five edits are chosen at
      // random.
      switch (n == 0 ? 0 : rng() % 5) {
        case 0:
          for (KRO* m : {basic.get(), prune.get()}) m->cls->addstates(m, 1 + k);
          break;
        case 1: {
          int32_t s = state();
          for (KRO* m : {basic.get(), prune.get()}) m->cls->addarcs(m, s, arcs.data(), k);
          break;
        }
        case 2: {
          int32_t s = state();
          for (KRO* m : {basic.get(), prune.get()}) m->cls->setarcs(m, s, arcs.data(), k);
          break;
        }
        case 3: {
          // The two ids may be equal, which also tests deleting the same state twice.
          std::vector<int32_t> del = {state(), state()};
          for (KRO* m : {basic.get(), prune.get()}) m->cls->deletestates(m, del.data(), 2);
          break;
        }
        default: {
          int32_t s = state();
          for (KRO* m : {basic.get(), prune.get()}) m->cls->setfinal(m, s, 0.5f);
        }
      }
      // The descriptions are compared after every step, so the first diverging edit fails with its
      // seed and step.
      ASSERT_EQ(Describe(prune.get()), Describe(basic.get())) << "seed " << seed << " step " << step;
    }
    ExpectListsWhole(prune.get());
  }
}

// The generic body with the property words, header id 18, in both byte orders.
TEST(PruneClass, RoundTripsInBothByteOrders) {
  TestHandle h;
  // A type 1 log machine: state 0 has arcs 1:2/0.5 -> 1 and 3:0/1 -> 0, and state 1 is final with
  // 2.
  KRO* basic = MakeBasic(h, 1, SMRLog, 2, 0, {{0, 1, 2, 0.5f, 1}, {0, 3, 0, 1.f, 0}}, {{1, 2.f}});
  basic->cls->setprops(basic, 0x8000, 0x8400);
  KROPtr m(KROConvert(basic, KROPruneClass, SMRLog));
  auto body = [](Bytes b) {
    // The layout is header id 18, the type, 2 states, start 0 and the two property words. Each
    // state then gives two floats, potential then final weight (the zero INFINITY for state 0, 2
    // for state 1), followed by its arc count and arcs.
    return b.header(18, 5).i32(1).i32(2).i32(0).u32(0x8000).u32(0x8400)
        .f32(0).f32(INFINITY).i32(2).arc(1, 2, 0.5f, 1).arc(3, 0, 1.f, 0)
        .f32(0).f32(2.f).i32(0).s;
  };
  std::string bytes = MachineBytes(m.get());
  EXPECT_EQ(bytes, body(Bytes()));
  // The host-order bytes and a byte-swapped copy must both read back, by file and by pipe, as the
  // host-order bytes with the same property words.
  for (const std::string& file : {bytes, body(SwappedBytes())}) {
    for (bool pipe : {false, true}) {
      KROPtr back(LoadThrough(file, pipe, h));
      EXPECT_EQ(back->cls, KROPruneClass);
      EXPECT_EQ(MachineBytes(back.get()), bytes);
      uint32_t known = 0;
      EXPECT_EQ(back->cls->props(back.get(), &known), 0x8000u);
      EXPECT_EQ(known, 0x8400u);
    }
  }
}

TEST(PruneClass, MalformedBodiesEndInCleanErrors) {
  const std::string failed = "read failed, file=\"FILE\" -- KROLoad";
  auto head = [](int32_t nstates, int32_t start) {
    // Builds a head of header id 18, type 0, the given state count and start, and two zero
    // property words.
    return Bytes().header(18).i32(0).i32(nstates).i32(start).u32(0).u32(0);
  };
  // Each case must fail with the given message. Structural faults are read failures, and semantic
  // ones come from KROVerify.
  ExpectLoadErrors({
      {"head cut short", Bytes().header(18).i32(0).i32(1).i32(0).s, failed},
      {"negative state count", head(-1, -1).s, failed},
      {"state count past the file", head(0x7fffffff, 0).f32(0).f32(0).i32(0).s, failed},
      {"end of file inside a state record", head(1, 0).f32(0).f32(0).s, failed},
      {"arc count past the file", head(1, 0).f32(0).f32(0).i32(1000).arc(1, 1, 0, 0).s, failed},
      {"negative arc count", head(1, 0).f32(0).f32(0).i32(-1).s, failed},
      {"arc cut short", head(1, 0).f32(0).f32(0).i32(1).i32(1).i32(1).s, failed},
      {"bad destination", head(1, 0).f32(0).f32(0).i32(1).arc(1, 1, 0, 1).s,
       "bad destination state, 1, from state 0, arc 0, source=\"FILE\" -- KROVerify"},
      {"bad start", head(1, 3).f32(0).f32(0).i32(0).s,
       "bad start state: 3, source=\"FILE\" -- KROVerify"},
      {"extraneous data", head(1, 0).f32(0).f32(0).i32(0).i32(0).s,
       "extraneous data, file=\"FILE\" -- KROLoad"},
  });
}

}  // namespace
