#include "dst/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/test_handle.h"

namespace {

// Elements of every test carry an int32 key in their first four bytes; the rest of
// the bytes tell equal keys apart.
int32_t key(const void* p) {
  int32_t k;
  memcpy(&k, p, sizeof k);
  return k;
}

int keycmp(void*, const void* a, const void* b) {
  int32_t x = key(a), y = key(b);
  return (x > y) - (x < y);
}

// Counts its calls through the argument, to show the argument reaches cmp.
int countingcmp(void* arg, const void* a, const void* b) {
  ++*static_cast<long*>(arg);
  return keycmp(nullptr, a, b);
}

template <size_t S>
using Elem = std::array<unsigned char, S>;

template <size_t S>
Elem<S> make(int32_t k, uint32_t serial) {
  Elem<S> e{};
  memcpy(e.data(), &k, sizeof k);
  for (size_t i = 4; i < S; i++) e[i] = static_cast<unsigned char>(serial >> (8 * ((i - 4) % 4)));
  return e;
}

template <size_t S>
const Elem<S>& slot(const DSTHeap* heap, size_t i) {
  return static_cast<const Elem<S>*>(heap->data)[i];
}

TEST(Heap, IdsFollowInsertDeleteAndGrowth) {
  TestHandle h;
  DSTHeap* heap = DSTHeapCreate(h, 2, 4, keycmp, nullptr, 1);
  int32_t k5 = 5, k3 = 3, k9 = 9, k7 = 7;
  EXPECT_EQ(DSTHeapInsert(heap, &k5), 0);
  EXPECT_EQ(DSTHeapInsert(heap, &k3), 1);
  EXPECT_EQ(DSTHeapInsert(heap, &k9), 2);  // the third insert doubles the capacity
  EXPECT_EQ(heap->capacity, 4u);
  EXPECT_EQ(key(heap->data), 9);
  DSTHeapDeleteMax(heap);
  EXPECT_EQ(key(heap->data), 5);
  EXPECT_EQ(DSTHeapInsert(heap, &k7), 2);  // the removed top's id comes back
  EXPECT_EQ(heap->pos[2], 0);
  DSTHeapDeleteMax(heap);
  DSTHeapDeleteMax(heap);
  DSTHeapDeleteMax(heap);
  EXPECT_EQ(heap->count, 0u);
  // Spare ids come back last removed first: 1 (key 3), 0 (key 5), 2 (key 7), then 3.
  for (int want : {1, 0, 2, 3}) EXPECT_EQ(DSTHeapInsert(heap, &k3), want);
  DSTHeapFree(heap);
  EXPECT_EQ(h.live(), 0u);
}

TEST(Heap, UpdateMovesUpDownOrNot) {
  TestHandle h;
  DSTHeap* heap = DSTHeapCreate(h, 8, 4, keycmp, nullptr, 1);
  for (int32_t k : {50, 40, 30, 20, 10}) DSTHeapInsert(heap, &k);  // id i holds 50 - 10i
  int32_t up = 45, down = 5, same = 40;
  DSTHeapUpdate(heap, 4, &up);  // slot 4, parent 40 in slot 1
  EXPECT_EQ(heap->pos[4], 1);
  EXPECT_EQ(heap->pos[1], 4);
  DSTHeapUpdate(heap, 0, &down);  // the top sinks below 45 and then below 40
  EXPECT_EQ(key(heap->data), 45);
  EXPECT_EQ(heap->pos[0], 4);
  std::vector<int32_t> before(heap->pos, heap->pos + 5);
  DSTHeapUpdate(heap, 1, &same);
  EXPECT_EQ(std::vector<int32_t>(heap->pos, heap->pos + 5), before);
  DSTHeapFree(heap);
}

TEST(Heap, EqualElementsKeepInsertionOrderOnTop) {
  TestHandle h;
  long calls = 0;
  DSTHeap* heap = DSTHeapCreate(h, 0, 8, countingcmp, &calls, 0);  // capacity 0 acts as 1
  EXPECT_EQ(heap->capacity, 1u);
  EXPECT_EQ(heap->pos, nullptr);
  Elem<8> first = make<8>(7, 1), second = make<8>(7, 2);
  EXPECT_EQ(DSTHeapInsert(heap, &first), 0);
  EXPECT_EQ(DSTHeapInsert(heap, &second), 0);
  EXPECT_EQ(slot<8>(heap, 0), first);
  EXPECT_GT(calls, 0);
  DSTHeapFree(heap);

  // After a delete-max the last element sinks from the top: between two equal children
  // the left one rises, and a child equal to the sinking element stays below it.
  struct Row {
    const char* name;
    std::vector<int32_t> keys;  // inserted in order, tagged 0, 1, 2, ...
    uint32_t top;               // tag on top after one delete-max
  } rows[] = {
      {"equal children", {9, 5, 5, 1}, 1},
      {"left child equal to the sinking one", {9, 5, 3, 5}, 3},
      {"right child equal to the sinking one", {9, 3, 5, 1, 1, 5}, 5},
  };
  for (const Row& r : rows) {
    DSTHeap* th = DSTHeapCreate(h, 8, 8, keycmp, nullptr, 0);
    for (uint32_t i = 0; i < r.keys.size(); i++) {
      Elem<8> e = make<8>(r.keys[i], i);
      DSTHeapInsert(th, &e);
    }
    DSTHeapDeleteMax(th);
    EXPECT_EQ(slot<8>(th, 0), make<8>(r.keys[r.top], r.top)) << r.name;
    DSTHeapFree(th);
  }
}

// Random inserts, updates (some with the element modified in place in the heap's own
// array) and delete-max against a map from id to element, on an updating heap. After
// every step: the heap order holds, pos and ids are inverse permutations, every live id
// refers to exactly its element, and inserts hand out the spare ids in the order the
// parking rule gives.
template <size_t S>
void RandomAgainstReference(uint32_t seed, int steps) {
  SCOPED_TRACE("element size " + std::to_string(S));
  TestHandle h;
  std::mt19937 rng(seed);
  DSTHeap* heap = DSTHeapCreate(h, 3, S, keycmp, nullptr, 1);
  std::map<int, Elem<S>> ref;
  std::deque<int> spare = {0, 1, 2};
  uint32_t serial = 0;
  for (int step = 0; step < steps; step++) {
    // The heap grows in the first half and drains in the second.
    bool growing = step < steps / 2;
    unsigned op = rng() % 10, inserts = growing ? 4 : 2, updates = growing ? 8 : 5;
    int32_t k = static_cast<int32_t>(rng() % 64) - 32;  // many equal keys
    if (ref.empty() || op < inserts) {
      Elem<S> e = make<S>(k, ++serial);
      if (spare.empty())
        for (size_t i = heap->capacity; i < 2 * heap->capacity; i++)
          spare.push_back(static_cast<int>(i));
      int id = DSTHeapInsert(heap, &e);
      ASSERT_EQ(id, spare.front()) << "step " << step;
      spare.pop_front();
      ref[id] = e;
    } else if (op < updates) {
      auto it = std::next(ref.begin(), static_cast<long>(rng() % ref.size()));
      unsigned how = rng() % 3;  // 0 new key, 1 same key, 2 new key written in place
      Elem<S> e = make<S>(how == 1 ? key(it->second.data()) : k, ++serial);
      if (how == 2) {
        Elem<S>& in_place = static_cast<Elem<S>*>(heap->data)[heap->pos[it->first]];
        in_place = e;
        DSTHeapUpdate(heap, it->first, &in_place);
      } else {
        DSTHeapUpdate(heap, it->first, &e);
      }
      it->second = e;
    } else {
      int top = heap->ids[0];
      ASSERT_EQ(slot<S>(heap, 0), ref.at(top)) << "step " << step;
      DSTHeapDeleteMax(heap);
      ref.erase(top);
      spare.push_front(top);
    }
    ASSERT_EQ(heap->count, ref.size());
    for (size_t i = 1; i < heap->count; i++)
      ASSERT_LE(keycmp(nullptr, &slot<S>(heap, i), &slot<S>(heap, (i - 1) / 2)), 0)
          << "order at slot " << i << ", step " << step;
    for (size_t id = 0; id < heap->capacity; id++)
      ASSERT_EQ(static_cast<size_t>(heap->ids[heap->pos[id]]), id) << "step " << step;
    for (const auto& [id, e] : ref) ASSERT_EQ(slot<S>(heap, heap->pos[id]), e) << "id " << id;
  }
  DSTHeapFree(heap);
  EXPECT_EQ(h.live(), 0u);
}

TEST(Heap, RandomAgainstReference) {
  RandomAgainstReference<4>(1, 6000);    // an int
  RandomAgainstReference<8>(2, 6000);    // a pointer
  RandomAgainstReference<16>(3, 6000);   // an arc
  RandomAgainstReference<12>(4, 6000);   // any other size
  RandomAgainstReference<8192>(5, 400);  // the largest size
}

struct Arc {
  int32_t ilabel, olabel;
  float weight;
  int32_t nextstate;
  bool operator==(const Arc&) const = default;
};
static_assert(sizeof(Arc) == 16);

int arccmp(void*, const void* a, const void* b) {
  const auto* x = static_cast<const Arc*>(a);
  const auto* y = static_cast<const Arc*>(b);
  if (x->ilabel != y->ilabel) return x->ilabel < y->ilabel ? -1 : 1;
  return (x->olabel > y->olabel) - (x->olabel < y->olabel);
}

// Sorted by (ilabel, olabel) with equal keys left in any order: the key sequence must
// match the reference sort and the records must be a permutation of the input.
TEST(HeapSort, AgainstStdSort) {
  TestHandle h;
  std::mt19937 rng(11);
  for (size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 100, 1000, 4097}) {
    std::vector<Arc> arcs(n);
    for (size_t i = 0; i < n; i++)
      arcs[i] = {static_cast<int32_t>(rng() % 20) - 5, static_cast<int32_t>(rng() % 3),
                 static_cast<float>(i), static_cast<int32_t>(rng())};
    std::vector<Arc> want = arcs;
    auto less = [](const Arc& a, const Arc& b) { return arccmp(nullptr, &a, &b) < 0; };
    std::sort(want.begin(), want.end(), less);
    DSTHeapSort(h, arcs.data(), n, sizeof(Arc), arccmp, nullptr);
    for (size_t i = 0; i < n; i++)
      ASSERT_EQ(arccmp(nullptr, &arcs[i], &want[i]), 0) << "n " << n << ", position " << i;
    auto byall = [&](const Arc& a, const Arc& b) {
      return less(a, b) || (!less(b, a) && a.weight < b.weight);
    };
    std::sort(arcs.begin(), arcs.end(), byall);
    std::sort(want.begin(), want.end(), byall);
    ASSERT_EQ(arcs, want) << "n " << n;
  }
  EXPECT_EQ(h.live(), 0u);  // the sort allocates nothing
}

TEST(HeapSort, OtherElementSizes) {
  TestHandle h;
  int32_t keys[] = {3, 1, 2};
  DSTHeapSort(h, keys, 3, 4, keycmp, nullptr);
  EXPECT_EQ(std::vector<int32_t>(keys, keys + 3), (std::vector<int32_t>{1, 2, 3}));
  int32_t one = 9;
  DSTHeapSort(h, &one, 1, 4, keycmp, nullptr);
  EXPECT_EQ(one, 9);

  std::mt19937 rng(3);
  std::vector<Elem<12>> recs(500);
  for (auto& r : recs) r = make<12>(static_cast<int32_t>(rng() % 50), rng());
  DSTHeapSort(h, recs.data(), recs.size(), 12, keycmp, nullptr);
  for (size_t i = 1; i < recs.size(); i++)
    ASSERT_LE(key(recs[i - 1].data()), key(recs[i].data())) << i;

  std::vector<Elem<8192>> big(20);
  for (auto& r : big) r = make<8192>(static_cast<int32_t>(rng() % 7), rng());
  DSTHeapSort(h, big.data(), big.size(), 8192, keycmp, nullptr);
  for (size_t i = 1; i < big.size(); i++) ASSERT_LE(key(big[i - 1].data()), key(big[i].data()));
}

TEST(Heap, ErrorsThroughTheHandle) {
  TestHandle h;
  DSTHeap* plain = DSTHeapCreate(h, 4, 4, keycmp, nullptr, 0);
  DSTHeap* upd = DSTHeapCreate(h, 4, 4, keycmp, nullptr, 1);
  int32_t k = 1;
  struct Row {
    const char* name;
    std::function<void()> fn;
    const char* msg;
  } rows[] = {
      {"delete from empty plain", [&] { DSTHeapDeleteMax(plain); }, "empty heap -- DSTHeapDeleteMax"},
      {"delete from empty updating", [&] { DSTHeapDeleteMax(upd); }, "empty heap -- DSTHeapDeleteMax"},
      {"update plain", [&] { DSTHeapUpdate(plain, 0, &k); }, "non-updating heap -- DSTHeapUpdate"},
      {"create 8193", [&] { DSTHeapCreate(h, 4, 8193, keycmp, nullptr, 0); },
       "entry size too large -- heap_build"},
      {"sort 8193", [&] { DSTHeapSort(h, nullptr, 1, 8193, keycmp, nullptr); },
       "entry size too large -- heap_build"},
      {"ids beyond int32", [&] { DSTHeapCreate(h, (size_t{1} << 31) + 1, 1, keycmp, nullptr, 1); },
       "memory allocation failed"},
      {"bytes overflow", [&] { DSTHeapCreate(h, SIZE_MAX / 2, 4, keycmp, nullptr, 0); },
       "memory allocation failed"},
  };
  for (const Row& r : rows) EXPECT_EQ(ErrorOf(r.fn), r.msg) << r.name;
  EXPECT_EQ(plain->count, 0u);
  DSTHeapFree(plain);
  DSTHeapFree(upd);
  EXPECT_EQ(h.live(), 0u);

  DSTHeap* max = DSTHeapCreate(h, 1, 8192, keycmp, nullptr, 1);  // 8192 itself is allowed
  ASSERT_NE(max, nullptr);
  DSTHeapFree(max);

  ChildResult c = RunInChild([] {
    DSTHeap* e = DSTHeapCreate(KRODefaultHandle, 1, 4, keycmp, nullptr, 0);
    DSTHeapDeleteMax(e);
  });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "ERROR: empty heap -- DSTHeapDeleteMax.\n");
  c = RunInChild([] { DSTHeapCreate(KRODefaultHandle, 1, 8193, keycmp, nullptr, 0); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "ERROR: entry size too large -- heap_build.\n");
}

// A handle whose error operation returns: every failing call must come back with a
// null or unchanged result and touch no memory beyond its blocks.
std::vector<std::string> returned;
void keep_error(SYSHandle*, const char* msg) { returned.emplace_back(msg); }

TEST(Heap, ReturningErrorLeavesEverythingIntact) {
  SYSHandle rh = sys_default_handle_rec;
  rh.error = keep_error;
  returned.clear();
  EXPECT_EQ(DSTHeapCreate(&rh, 2, 8193, keycmp, nullptr, 1), nullptr);
  std::vector<unsigned char> recs(3 * 9000, 0);
  for (size_t i = 0; i < recs.size(); i++) recs[i] = static_cast<unsigned char>(255 - i % 251);
  std::vector<unsigned char> before = recs;
  DSTHeapSort(&rh, recs.data(), 3, 9000, keycmp, nullptr);
  EXPECT_EQ(recs, before);

  DSTHeap* heap = DSTHeapCreate(&rh, 1, 4, keycmp, nullptr, 0);
  DSTHeapDeleteMax(heap);
  EXPECT_EQ(heap->count, 0u);
  int32_t k = 4;
  DSTHeapUpdate(heap, 0, &k);
  EXPECT_EQ(DSTHeapInsert(heap, &k), 0);
  EXPECT_EQ(key(heap->data), 4);
  DSTHeapFree(heap);
  EXPECT_EQ(returned, (std::vector<std::string>{"entry size too large -- heap_build",
                                                "entry size too large -- heap_build",
                                                "empty heap -- DSTHeapDeleteMax",
                                                "non-updating heap -- DSTHeapUpdate"}));
}

TEST(Heap, FailedGrowthKeepsTheHeap) {
  TestHandle h;
  DSTHeap* heap = DSTHeapCreate(h, 2, 4, keycmp, nullptr, 1);
  int32_t a = 1, b = 2, c = 3;
  DSTHeapInsert(heap, &a);
  DSTHeapInsert(heap, &b);
  for (long n : {0, 1, 2}) {  // fail the data, pos or ids reallocation
    h.fail_after(n);
    EXPECT_EQ(ErrorOf([&] { DSTHeapInsert(heap, &c); }), "memory allocation failed") << n;
    h.fail_after(-1);
    EXPECT_EQ(heap->capacity, 2u);
    EXPECT_EQ(heap->count, 2u);
  }
  EXPECT_EQ(DSTHeapInsert(heap, &c), 2);
  EXPECT_EQ(key(heap->data), 3);
  DSTHeapFree(heap);
  EXPECT_EQ(h.live(), 0u);
}

TEST(HeapIter, OpensAtTheTop) {
  TestHandle h;
  DSTHeap* heap = DSTHeapCreate(h, 1, 4, keycmp, nullptr, 0);
  DSTHeapIter it{nullptr, 7};
  DSTHeapIterOpen(&it, heap);
  EXPECT_EQ(it.heap, heap);
  EXPECT_EQ(it.index, 0u);
  DSTHeapIterClose(&it);
  DSTHeapFree(heap);
}

}  // namespace
