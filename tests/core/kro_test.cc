/*
 * Exercises the KRO machine layer: creating a basic machine, the error fillers that stand in for
 * slots a class leaves out, capability words, the arc-iterator protocol, the generic arcs adapter,
 * state enumeration and copying. A small lazy Chain machine defined here supplies only start,
 * final and arcsopen. The generic adapter builds its arcs slot from those iterators, so the same
 * checks run over array-backed and iterator-backed machines. Machines are owned through KROPtr and
 * allocated from a TestHandle. Tests that need a fatal error to end the process run the call in a
 * child through RunInChild.
 */
#include "core/kro.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/basic.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// A lazy chain 0 -> 1 -> ... -> n-1 (final), with a jump 0 -> n-1 on label 9: it has
// no numstates, hands out every arc through nextarcs, and takes its arcs slot from the
// generic adapter over arcsopen.
struct Chain {
  KROGenericArcsCache cache;  // first field: the generic arcs adapter uses it
  int32_t n;
  // Counts chain_arcsopen calls, so a test can see whether the generic adapter reopened a state or
  // served it from its cache.
  int32_t opened = 0;
};

// Per-iterator state, allocated by chain_arcsopen and deleted by chain_arcsclose; pos counts the
// arcs already handed out, and arc holds the one last returned.
struct ChainIter {
  KROArc arc;
  int32_t state, pos;
  Chain* chain;
};

// One forward arc unless s is the last state, plus the jump from state 0 when n > 2, where it
// would not repeat the forward arc; for n = 4, state 0 has 2 arcs and state 3 has none.
int32_t chain_narcs(const ChainIter* c) {
  return (c->state + 1 < c->chain->n ? 1 : 0) + (c->state == 0 && c->chain->n > 2 ? 1 : 0);
}

// Builds the arc at pos into c->arc and returns its address, so the pointer holds only until the
// next call; past the end it returns the shared KRONoArc, which callers compare by address.
KROArc* chain_nextarcs(KROArcs* it) {
  auto* c = static_cast<ChainIter*>(it->aux);
  if (c->pos >= chain_narcs(c)) return &KRONoArc;
  // For n = 3 and state 0 this yields {1, 1, 0.5, 1} and then {9, 9, 2.0, 2}.
  c->arc = c->pos == 0 ? KROArc{1, 1, 0.5f, c->state + 1} : KROArc{9, 9, 2.0f, c->chain->n - 1};
  c->pos++;
  return &c->arc;
}
void chain_arcsclose(KROArcs* it) { delete static_cast<ChainIter*>(it->aux); }
void chain_arcsreset(KROArcs* it) { static_cast<ChainIter*>(it->aux)->pos = 0; }
// Only moves pos; a position past chain_narcs makes the next call return KRONoArc.
void chain_seekpos(KROArcs* it, int32_t pos) { static_cast<ChainIter*>(it->aux)->pos = pos; }

// Slots left out of the initializer are zero, so this class has no seeklabel or seekeps.
const KROArcsClass chain_arcs_class = {
    .name = "chain arcs",
    .nextarcs = chain_nextarcs,
    .arcsclose = chain_arcsclose,
    .arcsreset = chain_arcsreset,
    .seekpos = chain_seekpos,
};

Chain* chain(KRO* kro) { return static_cast<Chain*>(kro->data); }
// An empty chain has no start state and reports -1, as the empty basic machine does.
int32_t chain_start(KRO* kro) { return chain(kro)->n > 0 ? 0 : -1; }
float chain_final(KRO* kro, int32_t s) {
  // Only the last state is final, with the semiring one; every other state gets the semiring zero.
  return s == chain(kro)->n - 1 ? kro->smr->one : kro->smr->zero;
}
// Each call makes a new ChainIter; the three leading pointers are null, so the iterator has no arc
// array and every arc comes through nextarcs.
KROArcs chain_arcsopen(KRO* kro, int32_t s) {
  chain(kro)->opened++;
  auto* c = new ChainIter{{}, s, 0, chain(kro)};
  return {nullptr, nullptr, nullptr, c, &chain_arcs_class};
}
// The cache is freed while the Chain holding it still exists; the KRO record goes back to the
// handle's memfree last, after the data it points to.
void chain_free(KRO* kro) {
  kro_generic_arcs_free(chain(kro)->cache);
  delete chain(kro);
  kro->handle->memfree(kro->handle, kro);
}

// There is no numstates or numarcs, so state counts come from traversal, and kro_generic_arcs
// fills the arcs slot by opening iterators through arcsopen.
KROClass chain_class = {
    .name = "chain",
    .start = chain_start,
    .final = chain_final,
    .potential = kro_null_potential,
    .arcs = kro_generic_arcs,
    .arcsopen = chain_arcsopen,
    .free = chain_free,
    .props = kro_null_props,
};

KRO* make_chain(SYSHandle* h, int32_t n) {
  auto* c = new Chain;
  c->n = n;
  // The cache must be ready before KROCreateObject, because the arcs slot reads it as the first
  // field of kro->data.
  kro_generic_arcs_create(&c->cache, h);
  return KROCreateObject(c, 0, &chain_class, SMRTropical, h);
}

// Drains from the iterator's current position and copies each arc, since the returned pointer is
// reused by the next call.
std::vector<KROArc> take_all(KROArcs& it) {
  std::vector<KROArc> v;
  for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it)) v.push_back(*a);
  return v;
}

// A machine with no states and no start has every property known and true, as nothing in it can
// refute one.
TEST(Kro, CreateEmptyBasicKnowsEverything) {
  TestHandle h;
  KROPtr m(KROOptCreate(0, KROBasicClass, SMRTropical, h));
  EXPECT_EQ(m->cls->numstates(m.get()), 0);
  EXPECT_EQ(m->cls->start(m.get()), -1);
  EXPECT_EQ(m->refcount, 1);
  EXPECT_EQ(m->handle, h.get());
  uint32_t known = 0;
  EXPECT_EQ(m->cls->props(m.get(), &known), KRO_ALL_PROPS);
  EXPECT_EQ(known, KRO_ALL_PROPS);
}

TEST(Kro, ErrorFillersReportAndReturn) {
  TestHandle h;
  KROClass bare = {.name = "bare"};
  KRO* m = KROCreateObject(nullptr, 0, &bare, SMRTropical, h);
  // Points at an unrelated address, so the test can see that the arcs filler never writes through
  // its output pointer.
  KROArc* out = reinterpret_cast<KROArc*>(&bare);  // must stay untouched
  uint32_t known = 7;
  KROArc arc = {1, 1, 0, 0};
  int32_t st = 0;
  KROReadOptions ro;
  KRODefaultReadOptions(&ro);
  ro.handle = h;
  struct Row {
    const char* slot;
    std::function<void()> call;
  } rows[] = {
      {"numstates", [&] { bare.numstates(m); }},
      {"start", [&] { bare.start(m); }},
      {"final", [&] { bare.final(m, 0); }},
      {"potential", [&] { bare.potential(m, 0); }},
      {"numarcs", [&] { bare.numarcs(m, 0); }},
      {"numinputeps", [&] { bare.numinputeps(m, 0); }},
      {"numoutputeps", [&] { bare.numoutputeps(m, 0); }},
      {"arcs", [&] { bare.arcs(m, 0, &out); }},
      {"arcsopen", [&] { bare.arcsopen(m, 0); }},
      {"free", [&] { bare.free(m); }},
      {"props", [&] { bare.props(m, &known); }},
      {"settype", [&] { bare.settype(m, 1); }},
      {"setsmr", [&] { bare.setsmr(m, SMRLog); }},
      {"setstart", [&] { bare.setstart(m, 0); }},
      {"setfinal", [&] { bare.setfinal(m, 0, 0); }},
      {"setpotential", [&] { bare.setpotential(m, 0, 0); }},
      {"addstates", [&] { bare.addstates(m, 1); }},
      {"deletestates", [&] { bare.deletestates(m, &st, 1); }},
      {"setarcs", [&] { bare.setarcs(m, 0, &arc, 1); }},
      {"addarcs", [&] { bare.addarcs(m, 0, &arc, 1); }},
      {"setprops", [&] { bare.setprops(m, 1, 1); }},
      {"copy", [&] { bare.copy(m, &bare, h); }},
      {"read", [&] { bare.read(stdin, &bare, SMRTropical, &ro); }},
      {"write", [&] { bare.write(stdout, m, &bare, nullptr); }},
  };
  // Each expected message is built from the slot name and the class name "bare".
  for (const Row& r : rows)
    EXPECT_EQ(ErrorOf(r.call),
              std::string("no \"") + r.slot + "\" method specified for KRO class \"bare\"")
        << r.slot;
  // The props filler leaves known as it was, and the arcs filler leaves out as it was.
  EXPECT_EQ(known, 7u);
  EXPECT_EQ(out, reinterpret_cast<KROArc*>(&bare));
  // Released straight through memfree, because this class's free slot is itself a filler.
  h.get()->memfree(h, m);
}

// Fillers reached through a handle whose error returns give the slot's filler result.
TEST(Kro, FillerResultsWhenTheErrorReturns) {
  // Copies the default handle but makes error return, so each filler goes on to give its fallback
  // result instead of stopping the process.
  SYSHandle quiet = kro_default_handle_rec;
  quiet.error = [](SYSHandle*, const char*) {};
  KROClass bare = {.name = "bare"};
  KRO m = {nullptr, 0, &bare, SMRLog, &quiet, 1};
  KROArc* out = nullptr;
  uint32_t known = 5;
  EXPECT_EQ(bare.numstates(&m), 0);
  EXPECT_EQ(bare.start(&m), 0);
  // The machine uses SMRLog, whose zero is +infinity, so final and potential fall back to an
  // infinite weight.
  EXPECT_TRUE(std::isinf(bare.final(&m, 0)));
  EXPECT_TRUE(std::isinf(bare.potential(&m, 0)));
  EXPECT_EQ(bare.arcs(&m, 0, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(bare.props(&m, &known), 0u);
  EXPECT_EQ(known, 5u);
  EXPECT_EQ(bare.addstates(&m, 3), 0);
  EXPECT_EQ(bare.copy(&m, &bare, &quiet), nullptr);
  // arcsopen falls back to the null arcs iterator, which yields no arcs.
  KROArcs it = bare.arcsopen(&m, 0);
  EXPECT_EQ(it.acls, &null_arcs_class_rec);
  EXPECT_EQ(KROArcsNext(it), &KRONoArc);
}

TEST(Kro, IteratorFillersNameTheIteratorRecord) {
  KROArcs it = KRONullArcsIter;
  EXPECT_EQ(it.acls->seeklabel(&it, 3), 0);
  EXPECT_EQ(it.acls->seekeps(&it), 0);
  // The generic arcs class has no seeklabel, and with the default handle the report ends the child
  // with exit status 1 and this message on stderr.
  ChildResult c = RunInChild([] {
    KROArcs g = {nullptr, nullptr, nullptr, nullptr, &generic_arcs_class_rec};
    g.acls->seeklabel(&g, 1);
  });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err,
            "ERROR: no \"seeklabel\" method specified for KRO class \"generic arcs\".\n");
}

TEST(Kro, CapabilityWords) {
  EXPECT_EQ(KROTestClass(KROBasicClass, KRO_CAN_NUMINPUTEPS), 0u);
  EXPECT_EQ(KROTestClass(KROBasicClass, KRO_CAN_SETARCS), KRO_CAN_SETARCS);
  // Every slot but the two epsilon counts, plus the three static bits.
  EXPECT_EQ(KROTestClass(KROBasicClass, 0xFFFFFFFF), 0x4C3FFF3u);
  EXPECT_EQ(KROTestClass(&null_class_rec, 0xFFFFFFFF), 0x4000001u);
  EXPECT_EQ(KROTestClass(&chain_class, 0xFFFFFFFF), 0x4000000u);

  // probe borrows the basic copy slot and declares SEEKPOS statically through cprops; DELETESTATES
  // has no method, so only COPY and SEEKPOS come back.
  KROClass probe = {.name = "probe", .copy = KROBasicClass->copy, .cprops = KRO_CAN_SEEKPOS};
  EXPECT_EQ(KROTestClass(&probe, KRO_CAN_COPY | KRO_CAN_DELETESTATES | KRO_CAN_SEEKPOS),
            KRO_CAN_COPY | KRO_CAN_SEEKPOS);
  // After the first KROTestClass the word is cached, so swapping in the error filler for copy
  // still reports COPY.
  probe.copy = kro_error_copy;  // the word is computed once
  EXPECT_EQ(KROTestClass(&probe, KRO_CAN_COPY), KRO_CAN_COPY);
  EXPECT_STREQ(cpropinfo[18].name, "seekeps/seeknoeps");
  // Entry i of cpropinfo describes bit 1 << i, for each of the 26 capability bits.
  for (int i = 0; i < 26; i++) EXPECT_EQ(cpropinfo[i].bit, 1u << i);
}

// The basic machine and chain(3) have the same arcs from state 0, the forward arc and then the
// label-9 jump to state 2, so one loop checks both kinds of iterator.
TEST(Kro, ArcProtocolOverArrayAndLazyIterators) {
  TestHandle h;
  KROPtr b(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 1, 1, 0.5f, 1}, {0, 9, 9, 2.0f, 2}, {1, 1, 1, 0.5f, 2}},
                     {{2, 0.0f}}));
  KROPtr lazy(make_chain(h, 3));
  for (KRO* m : {b.get(), lazy.get()}) {
    KROArcs it = m->cls->arcsopen(m, 0);
    std::vector<KROArc> all = take_all(it);
    ASSERT_EQ(all.size(), 2u) << m->cls->name;
    EXPECT_EQ(all[1].ilabel, 9);
    KROArcsReset(it);
    EXPECT_EQ(take_all(it).size(), 2u);
    // Position 1 is the jump arc, whose destination is state 2.
    KROArcsSeekPos(it, 1);
    EXPECT_EQ(KROArcsNext(it)->nextstate, 2);
    EXPECT_EQ(KROArcsNext(it), &KRONoArc);
    KROArcsClose(it);
  }
  // State 2 of the basic machine has no arcs, so its iterator carries no array and yields KRONoArc
  // at once.
  KROArcs none = b->cls->arcsopen(b.get(), 2);
  EXPECT_EQ(none.base, nullptr);
  EXPECT_EQ(KROArcsNext(none), &KRONoArc);
  KROArcsClose(none);
}

// The first arcs call opens one iterator for state 0 and keeps its arcs; asking for state 0 again
// returns the same pointer with no reopen, and asking for state 3, which has no arcs, opens a
// second iterator.
TEST(Kro, GenericArcsCachesOneState) {
  TestHandle h;
  KROPtr m(make_chain(h, 4));
  KROArc* a = nullptr;
  EXPECT_EQ(m->cls->arcs(m.get(), 0, &a), 2);
  EXPECT_EQ(a[1].nextstate, 3);
  EXPECT_EQ(chain(m.get())->opened, 1);
  KROArc* again = nullptr;
  EXPECT_EQ(m->cls->arcs(m.get(), 0, &again), 2);
  EXPECT_EQ(again, a);
  EXPECT_EQ(chain(m.get())->opened, 1);  // not reopened
  EXPECT_EQ(m->cls->arcs(m.get(), 3, &a), 0);
  EXPECT_EQ(chain(m.get())->opened, 2);
}

// kro_generic_arcsopen iterates over its own copy of the state's arcs, so a later setarcs on state
// 0 does not change what it yields.
TEST(Kro, GenericArcsopenCopiesTheArcs) {
  TestHandle h;
  KROPtr b(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 4, 4, 1.0f, 1}}, {{1, 0.0f}}));
  KROArcs it = kro_generic_arcsopen(b.get(), 0);
  ASSERT_NE(it.base, nullptr);
  EXPECT_NE(it.base, static_cast<KROBasicData*>(b->data)->states[0].arcs);
  KROArc replaced = {5, 5, 0, 0};
  b->cls->setarcs(b.get(), 0, &replaced, 1);
  EXPECT_EQ(KROArcsNext(it)->ilabel, 4);  // independent of later changes
  KROArcsClose(it);
  KROArcs empty = kro_generic_arcsopen(b.get(), 1);
  EXPECT_EQ(empty.base, nullptr);
  EXPECT_EQ(KROArcsNext(empty), &KRONoArc);
  KROArcsClose(empty);
  // Closing the iterator reset its base to null.
  EXPECT_EQ(it.base, nullptr);
  uintptr_t word = 99;
  // kro_generic_arcsopen_create zeroes the word it is given, here turning 99 into 0.
  kro_generic_arcsopen_create(&word);
  EXPECT_EQ(word, 0u);
}

// The chain has no numstates, so KROCountStates and KROStatesOpen reach its states by traversal
// from the start; the basic machine counts all 7 states even though none has an arc.
TEST(Kro, StatesOfLazyAndDenseMachines) {
  TestHandle h;
  KROPtr lazy(make_chain(h, 5));
  EXPECT_EQ(KROCountStates(lazy.get()), 5);
  std::vector<int> seen;
  KROStates it = KROStatesOpen(lazy.get());
  for (int s = it.next(&it); s >= 0; s = it.next(&it)) seen.push_back(s);
  it.close(&it);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  KROPtr empty(make_chain(h, 0));
  EXPECT_EQ(KROCountStates(empty.get()), 0);
  KROPtr b(MakeBasic(h, 0, SMRTropical, 7, 0, {}, {}));
  EXPECT_EQ(KROCountStates(b.get()), 7);
}

// Describe matches because the copy numbers the states in the order it discovers them, which for a
// chain is 0 to n-1; no property is known afterwards, since the lazy source knew none.
TEST(Kro, CopyOfLazyMachineKeepsDiscoveryOrder) {
  TestHandle h;
  KROPtr lazy(make_chain(h, 4));
  KROPtr copy(KROBasicClass->copy(lazy.get(), KROBasicClass, h));
  EXPECT_EQ(Describe(copy.get()), Describe(lazy.get()));
  EXPECT_EQ(copy->cls->numstates(copy.get()), 4);
  uint32_t known = 1;
  copy->cls->props(copy.get(), &known);
  EXPECT_EQ(known, 0u);  // the lazy source knew nothing
}

}  // namespace
