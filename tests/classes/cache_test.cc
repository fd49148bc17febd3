/*
 * Tests the caching wrapper KROCache puts around a source machine, through its class operations
 * and its KROCacheData. In unlimited mode every state, final weight and arc list is asked of the
 * source once, and the store's arrays and iterators are handed out directly. In limited mode arcs
 * are evicted by sweeps and fetched again, while per-state reference counts from the last arcs
 * call and from open iterators pin states. KROForce and KROGetCache turn a cache into, or expose,
 * its basic store, and reject any machine that is not a cache.
 */
#include "classes/cache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "classes/const.h"
#include "classes/lazy_source.h"
#include "core/basic.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Reads the cache's private data; valid only for a machine that KROCache returned.
KROCacheData* Data(KRO* kro) { return static_cast<KROCacheData*>(kro->data); }

// Largest int32, passed as the size wherever a test wants unlimited mode.
constexpr int UNLIMITED = 0x7fffffff;

TEST(Cache, CapabilityWords) {
  TestHandle h;
  struct Row {
    const char* name;
    bool lazy;
    int size;
    uint32_t want;
  } rows[] = {
      // numstates from a basic source; numarcs, seekpos, arcspersistent and
      // nextarcpersistent from the basic store; a limited cache's arcs do not persist.
      {"basic source, unlimited", false, UNLIMITED, 0x1 | 0x2 | 0xC20000},
      {"basic source, limited", false, 10, 0x1 | 0x2 | 0x820000},
      {"lazy source, unlimited", true, UNLIMITED, 0x2 | 0xC20000},
      {"lazy source, limited", true, 0, 0x2 | 0x820000},
  };
  // Each row builds a fresh source and cache, so refcounts and capability words do not carry over
  // between rows.
  for (const Row& r : rows) {
    KROPtr src(r.lazy ? MakeLazySource(h, 4) : MakeBasic(h, 0, SMRTropical, 2, 0, {}, {}));
    KROPtr c(KROCache(src.get(), KROBasicClass, r.size));
    // Asking with every bit set returns the whole capability word, which the cache also marks as
    // computed.
    EXPECT_EQ(KROTestClass(c->cls, ~0u), r.want | KRO_CPROPS_COMPUTED) << r.name;
    EXPECT_STREQ(c->cls->name, "cache");
    EXPECT_NE(c->cls, &cache_class_rec) << "each cache has its own record";
    // The cache retains its source: one reference is the test's and one is the cache's.
    EXPECT_EQ(src->refcount, 2) << r.name;
  }
  // The class words are computed into each cache's copy, so the shared record stays empty.
  EXPECT_EQ(cache_class_rec.cprops, 0u);
}

TEST(Cache, BudgetWordsAndBadSize) {
  TestHandle h;
  KROPtr src(MakeLazySource(h, 4));
  KROPtr c0(KROCache(src.get(), KROBasicClass, 0));
  EXPECT_EQ(Data(c0.get())->minfree, 1);
  KROPtr c100(KROCache(src.get(), KROBasicClass, 100));
  EXPECT_EQ(Data(c100.get())->minfree, 34);
  // The failing call must leave no reference behind, so the count below is three: the test's, c0's
  // and c100's.
  EXPECT_EQ(ErrorOf([&] { KROCache(src.get(), KROBasicClass, -1); }),
            "bad cache size, -1 -- KROCache");
  EXPECT_EQ(src->refcount, 3);
}

TEST(Cache, MemoizesEachValueOnce) {
  TestHandle h;
  KROPtr src(MakeLazySource(h, 12));
  lazy_source::Data* sd = LazySourceData(src.get());
  KROPtr c(KROCache(src.get(), KROBasicClass, UNLIMITED));
  KROCacheData* d = Data(c.get());
  // Asking state 10 first makes store states 0 to 10, the others untouched.
  EXPECT_EQ(c->cls->final(c.get(), 10), SMRTropical->zero);
  // States 0 to 10 are created in order, giving a count of eleven.
  EXPECT_EQ(d->nstates, 11);
  EXPECT_EQ(d->store->cls->numstates(d->store), 11);
  // Creating a state does not fetch it, so states 0 to 9 keep all-zero flags.
  for (int s = 0; s < 10; s++) EXPECT_EQ(d->states[s].flags, 0) << s;
  for (int round = 0; round < 3; round++) {
    for (int s = 0; s < 12; s++) {
      c->cls->final(c.get(), s);
      KROArc* a = nullptr;
      EXPECT_EQ(c->cls->arcs(c.get(), s, &a), 2);
      EXPECT_EQ(c->cls->numarcs(c.get(), s), 2);
    }
  }
  for (int s = 0; s < 12; s++) {
    // After three rounds over twelve states, each source method still ran exactly once per state.
    EXPECT_EQ(sd->arcs_calls[s], 1) << s;
    EXPECT_EQ(sd->final_calls[s], 1) << s;
  }
  EXPECT_EQ(c->cls->start(c.get()), 0);
  // The store keeps no epsilon counts: the slot is there, the capability is not.
  EXPECT_EQ(KROTestClass(c->cls, KRO_CAN_NUMINPUTEPS), 0u);
  // The call is passed on to the store's class, so the error names "basic", not "cache".
  EXPECT_EQ(ErrorOf([&] { c->cls->numinputeps(c.get(), 0); }),
            "no \"numinputeps\" method specified for KRO class \"basic\"");
}

TEST(Cache, UnlimitedHandsOutTheStoresArraysAndIterators) {
  TestHandle h;
  KROPtr src(MakeLazySource(h, 5));
  KROPtr c(KROCache(src.get(), KROBasicClass, UNLIMITED));
  KRO* store = Data(c.get())->store;
  for (int s = 0; s < 5; s++) {
    KROArc* a = nullptr;
    KROArc* b = nullptr;
    int n = c->cls->arcs(c.get(), s, &a);
    EXPECT_EQ(store->cls->arcs(store, s, &b), n);
    // In unlimited mode the cache returns the store's own array rather than a copy.
    EXPECT_EQ(a, b) << s;
    KROArcs it = c->cls->arcsopen(c.get(), s);
    EXPECT_EQ(it.acls, &basic_arcs_class_rec);
    EXPECT_EQ(it.base, b);
    KROArcsClose(it);
  }
}

TEST(Cache, KeepsTheSourcesMissingStart) {
  TestHandle h;
  // States but no start state; final asked before and after the start.
  KROPtr src(MakeBasic(h, 0, SMRTropical, 3, -1, {{0, 1, 1, 0.5f, 2}}, {{2, 0.0f}}));
  {
    KROPtr c(KROCache(src.get(), KROBasicClass, UNLIMITED));
    // A start of -1 from the source must survive both the store growing and forcing.
    EXPECT_EQ(c->cls->start(c.get()), -1);
    c->cls->final(c.get(), 2);
    EXPECT_EQ(c->cls->start(c.get()), -1);
    KRO* store = KROGetCache(c.get());
    EXPECT_EQ(store->cls->start(store), -1);
  }
  {
    KROPtr c(KROCache(src.get(), KROBasicClass, UNLIMITED));
    c->cls->final(c.get(), 1);  // the store grows before the start is asked
    KRO* store = KROGetCache(c.get());
    EXPECT_EQ(store->cls->start(store), -1);
    EXPECT_EQ(c->cls->start(c.get()), -1);
  }
  KROPtr forced(KROForce(KROCache(src.get(), KROBasicClass, UNLIMITED)));
  EXPECT_EQ(forced->cls->start(forced.get()), -1);
  EXPECT_EQ(Describe(forced.get()), Describe(src.get()));
}

TEST(Cache, GetCacheCoversTheDestinations) {
  TestHandle h;
  KROPtr src(MakeLazySource(h, 10));
  KROPtr c(KROCache(src.get(), KROBasicClass, UNLIMITED));
  KROArc* a = nullptr;
  c->cls->arcs(c.get(), 4, &a);  // arcs to 5 and 8
  KRO* store = KROGetCache(c.get());
  // Both destinations get store states, so the highest, 8, makes nine states.
  EXPECT_EQ(store->cls->numstates(store), 9);
  EXPECT_EQ(store->cls->start(store), 0);
  // KROGetCache lends the store without retaining it.
  EXPECT_EQ(store->refcount, 1);  // still the cache's
  KROPtr b(MakeBasic(h, 0, SMRTropical, 1, 0, {}, {}));
  EXPECT_EQ(ErrorOf([&] { KROGetCache(b.get()); }), "KRO must be cached class -- KROGetCache");
  EXPECT_EQ(ErrorOf([&] { KROForce(b.get()); }), "KRO must be cached class -- KROForce");
  EXPECT_EQ(b->refcount, 1);
}

TEST(Cache, ForceExpandsALazySource) {
  TestHandle h;
  for (int size : {UNLIMITED, 3}) {
    KROPtr src(MakeLazySource(h, 9));
    KROPtr want(KROConvert(KRORetain(src.get()), KROBasicClass, SMRTropical));
    // Not wrapped in KROPtr, because KROForce consumes this reference.
    KRO* c = KROCache(src.get(), KROBasicClass, size);
    KROArc* a = nullptr;
    c->cls->arcs(c, 3, &a);  // something cached already
    KROPtr got(KROForce(c));
    EXPECT_EQ(got->cls, KROBasicClass);
    EXPECT_EQ(got->refcount, 1);
    EXPECT_EQ(Describe(got.get()), Describe(want.get())) << size;
    // Forcing the only reference releases the source, leaving just the test's reference.
    EXPECT_EQ(src->refcount, 1) << "the cache let go of its source";
  }
  // A cache that others still hold keeps its store; the caller gets a copy.
  KROPtr src(MakeLazySource(h, 6));
  KROPtr other(KROCache(src.get(), KROBasicClass, UNLIMITED));
  KROPtr got(KROForce(KRORetain(other.get())));
  // Forcing a retained cache gives its extra reference back and leaves the cache whole.
  EXPECT_EQ(other->refcount, 1);
  ASSERT_NE(Data(other.get())->store, nullptr);
  EXPECT_NE(Data(other.get())->store, got.get());
  EXPECT_EQ(Describe(other.get()), Describe(got.get()));
}

TEST(Cache, PropsFollowTheSource) {
  TestHandle h;
  KROPtr src(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.5f, 1}}, {{1, 0.0f}}));
  src->cls->setprops(src.get(), 0x1 | 0x80, 0x1 | 0x80 | 0x10);
  KROPtr c(KROCache(src.get(), KROBasicClass, UNLIMITED));
  uint32_t known = 0;
  // Only bits that are both set and known are compared, and the known mask is checked on its own.
  EXPECT_EQ(c->cls->props(c.get(), &known) & known, 0x1u | 0x80u);
  EXPECT_EQ(known, 0x1u | 0x80u | 0x10u);
}

// --- Limited mode --------------------------------------------------------------------

// The counters against a recount from the flags and the store.
void CheckCounts(KRO* c, const char* where) {
  // narcs must equal all store arcs of cached states, and nfree the part whose state has ref 0.
  KROCacheData* d = Data(c);
  int32_t narcs = 0, nfree = 0;
  for (int s = 0; s < d->nstates; s++) {
    const KROCacheState& q = d->states[s];
    int32_t n = d->store->cls->numarcs(d->store, s);
    // A state without flag 0x4 counts as evicted, so the store must hold no arcs for it.
    if (!(q.flags & 0x4)) {
      EXPECT_EQ(n, 0) << where << ": evicted state " << s << " still holds arcs";
      continue;
    }
    narcs += n;
    if (q.ref == 0) nfree += n;
  }
  EXPECT_EQ(d->narcs, narcs) << where;
  EXPECT_EQ(d->nfree, nfree) << where;
}

TEST(Cache, LimitedModeEvictsAndStillAnswersRight) {
  TestHandle h;
  const int N = 60;
  KROPtr src(MakeLazySource(h, N));
  KROPtr oracle(KROConvert(KRORetain(src.get()), KROBasicClass, SMRTropical));
  KROPtr c(KROCache(src.get(), KROBasicClass, 10));
  KROCacheData* d = Data(c.get());
  // A fixed seed keeps the 4000-step sequence of operations reproducible.
  std::mt19937 rng(7);
  std::vector<KROArcs> open;
  for (int step = 0; step < 4000; step++) {
    int s = static_cast<int>(rng() % N);
    switch (rng() % 4) {
      case 0: {
        KROArc* a = nullptr;
        KROArc* b = nullptr;
        int n = c->cls->arcs(c.get(), s, &a);
        ASSERT_EQ(n, oracle->cls->arcs(oracle.get(), s, &b));
        for (int i = 0; i < n; i++) ASSERT_EQ(a[i].nextstate, b[i].nextstate) << step;
        break;
      }
      case 1:
        ASSERT_EQ(c->cls->numarcs(c.get(), s), 2);
        break;
      case 2:
        // At most three iterators stay open, which bounds how many states are pinned at once.
        if (open.size() < 3) {
          open.push_back(c->cls->arcsopen(c.get(), s));
          // Limited mode hands out its own iterator class instead of the store's.
          ASSERT_EQ(open.back().acls, &cache_arcs_class_rec);
        }
        break;
      default:
        if (!open.empty()) {
          size_t k = rng() % open.size();
          // Iterators stay whole while open, whatever was swept in between.
          std::vector<int> seen;
          for (KROArc* a = KROArcsNext(open[k]); a != &KRONoArc; a = KROArcsNext(open[k]))
            seen.push_back(a->nextstate);
          ASSERT_EQ(seen.size(), 2u) << step;
          KROArcsClose(open[k]);
          open.erase(open.begin() + static_cast<long>(k));
        }
    }
    CheckCounts(c.get(), "after a step");
    // Stops at the first broken count rather than repeating failures for every later step.
    if (HasFailure()) return;
  }
  for (KROArcs& it : open) KROArcsClose(it);
  EXPECT_GT(d->nsweeps, 0);
  EXPECT_LE(d->narcs, 10 + 2 * 5) << "the budget holds up to the states pinned at the end";
  int refetched = 0;
  // Counts states whose arcs the source produced more than once, which only happens after an
  // eviction.
  for (int s = 0; s < N; s++) refetched += LazySourceData(src.get())->arcs_calls[s] > 1;
  EXPECT_GT(refetched, 0) << "evicted arcs are asked of the source again";
  // After all the evictions, the full description still matches the converted oracle.
  EXPECT_EQ(Describe(c.get()), Describe(oracle.get()));
}

TEST(Cache, LimitedReferenceCounts) {
  TestHandle h;
  KROPtr src(MakeLazySource(h, 8));
  KROPtr c(KROCache(src.get(), KROBasicClass, 4));
  KROCacheData* d = Data(c.get());
  KROArc* a = nullptr;
  for (int i = 0; i < 3; i++) c->cls->arcs(c.get(), 2, &a);
  // Repeated arcs calls on one state hold it once, not three times.
  EXPECT_EQ(d->states[2].ref, 1);  // held by the last arcs call only
  EXPECT_EQ(d->last, 2);
  c->cls->arcs(c.get(), 3, &a);
  // Moving the last arcs call to state 3 drops state 2's hold.
  EXPECT_EQ(d->states[2].ref, 0);
  EXPECT_EQ(d->states[3].ref, 1);

  // An iterator holds its state; seekpos and reset work on the copied array.
  KROArcs it = c->cls->arcsopen(c.get(), 5);
  EXPECT_EQ(d->states[5].ref, 1);
  KROArcsSeekPos(it, 1);
  EXPECT_EQ(KROArcsNext(it)->ilabel, 7);
  KROArcsReset(it);
  // Reset returns to the first arc, whose ilabel is 5 % 3 + 1 = 3.
  EXPECT_EQ(KROArcsNext(it)->ilabel, 5 % 3 + 1);
  KROArcsClose(it);
  EXPECT_EQ(d->states[5].ref, 0);

  // A count that reaches 0xFFFF stays there and its state is never evicted.
  KROArcs first = c->cls->arcsopen(c.get(), 6);
  // Forces the count one below its ceiling, so the next open lands on 0xFFFF.
  d->states[6].ref = 0xFFFE;
  KROArcs second = c->cls->arcsopen(c.get(), 6);
  EXPECT_EQ(d->states[6].ref, 0xFFFF);
  KROArcsClose(second);
  KROArcsClose(first);
  // Once saturated, closes no longer decrement, so the state stays pinned.
  EXPECT_EQ(d->states[6].ref, 0xFFFF);
  for (int s = 0; s < 8; s++) c->cls->arcs(c.get(), s, &a);
  // Sixteen arcs calls in both directions with size 4 force sweeps, yet state 6 keeps flag 0x4.
  for (int s = 0; s < 8; s++) c->cls->arcs(c.get(), 7 - s, &a);
  EXPECT_GT(d->nsweeps, 0);
  EXPECT_TRUE(d->states[6].flags & 0x4);
}

}  // namespace
