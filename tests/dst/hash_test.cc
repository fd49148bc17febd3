/*
 * Checks the prime helpers, the chained table, the open-addressing table and the stock hash and
 * compare callbacks against brute-force or standard-library references. Tables are built through a
 * TestHandle that counts live blocks and can be told to fail an allocation. Most tests end by
 * freeing and checking that no block is left. Chained-table tests inspect nbuckets, count and the
 * node pool directly. Open-table tests read raw slots through slot_of and the tracked slot list
 * used[]. Keys in the open-table tests are never -1, except where a test means to hit the empty
 * value.
 */
#include "dst/hash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "support/test_handle.h"

namespace {

// A callback whose signature drifts from DSTHashFunc or DSTCmpFunc stops compilation here, rather
// than turning into a mismatched call through a function pointer.
static_assert(std::is_same_v<decltype(&DSTIntHash), DSTHashFunc>);
static_assert(std::is_same_v<decltype(&DSTPtrHash), DSTHashFunc>);
static_assert(std::is_same_v<decltype(&DSTIntCmp), DSTCmpFunc>);
static_assert(std::is_same_v<decltype(&DSTPtrCmp), DSTCmpFunc>);

// The key is the first word, so the int callbacks read only it, and a bare int32 key can be passed
// to a find in place of a whole Pair.
struct Pair {
  int32_t key;
  int32_t val;
};

// Sends every element to bucket 0, so all inserts share one chain whatever nbuckets says.
unsigned zero_hash(void*, const void*, unsigned) { return 0; }

// Trial division by odd divisors up to the root, done in int64 so d * d cannot overflow for any
// int32 input; for 46337^2 the loop reaches d = 46337.
bool is_prime(int64_t m) {
  if (m < 2) return false;
  if (m % 2 == 0) return m == 2;
  for (int64_t d = 3; d * d <= m; d += 2)
    if (m % d == 0) return false;
  return true;
}

// --- Primes -------------------------------------------------------------------------

TEST(Primes, Table) {
  // next is the expected next_prime(n) and twins the expected twins_prime(n); -1 marks an n with
  // no twin pair left in int32.
  struct Row {
    const char* name;
    int32_t n, next, twins;
  };
  // Below 2 both functions give 1. Row "two" shows twins_prime(2) is 5, not 3. Row "thirteen"
  // gives 17 because 13 is only the upper member of 11 and 13. INT32_MAX is prime, so it is its
  // own next prime.
  const Row rows[] = {
      {"zero", 0, 1, 1},
      {"one", 1, 1, 1},
      {"two", 2, 2, 5},
      {"four", 4, 5, 5},
      {"eight", 8, 11, 11},
      {"nine", 9, 11, 11},
      {"thirteen", 13, 13, 17},
      {"25 = 5^2", 25, 29, 29},
      {"sixty", 60, 61, 71},
      {"4093^2", 16752649, 16752653, 16752707},
      {"4099^2, float root falls short", 16801801, 16801819, 16802321},
      {"46337^2, largest prime square in int32", 2147117569, 2147117617, 2147118089},
      {"largest twins", DST_TWINS_MAX, DST_TWINS_MAX, DST_TWINS_MAX},
      {"above largest twins", DST_TWINS_MAX + 1, 2147482951, -1},
      {"int32 max", INT32_MAX, INT32_MAX, -1},
      {"int32 max - 1", INT32_MAX - 1, INT32_MAX, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(next_prime(r.n), r.next);
    EXPECT_EQ(twins_prime(r.n), r.twins);
  }
  // 4099^2 as a float is 4099^2 - 1, whose root floors to 4098: a root taken through
  // single precision would never try the divisor 4099.
  EXPECT_EQ(static_cast<int32_t>(std::sqrt(static_cast<double>(static_cast<float>(16801801)))),
            4098);
}

TEST(Primes, AgainstTrialDivision) {
  // Mirrors next_prime: n below 2 starts at m = 1, which the loop leaves alone, and 2 returns at
  // once; otherwise it counts up to the first prime at or above n.
  auto oracle_next = [](int64_t n) {
    int64_t m = n < 2 ? 1 : n;
    if (n == 2) return int64_t{2};
    while (m > 1 && !is_prime(m)) m++;
    return m;
  };
  // Every n below 20000 is checked exhaustively, which covers all small squares of primes.
  for (int32_t n = 0; n < 20000; n++) ASSERT_EQ(next_prime(n), oracle_next(n)) << n;
  std::mt19937 rng(11);
  for (int k = 0; k < 200; k++) {
    // Random n are drawn from 2^24 upward, where a float can no longer hold every integer, up to
    // just below INT32_MAX.
    int32_t n = static_cast<int32_t>((1u << 24) + rng() % (INT32_MAX - (1u << 24)));
    int32_t p = next_prime(n);
    ASSERT_EQ(p, oracle_next(n)) << n;
    int32_t t = twins_prime(n);
    ASSERT_TRUE(is_prime(t) && is_prime(int64_t{t} + 2)) << n;
    ASSERT_GE(t, p) << n;
    // t must be the first lower twin at or above p: no q in [p, t) may have q and q + 2 both
    // prime.
    for (int64_t q = p; q < t; q++) ASSERT_FALSE(is_prime(q) && is_prime(q + 2)) << n;
  }
  // Each bucket count in the size table must itself be prime.
  for (const DSTHashSize& r : dsthashsz) EXPECT_TRUE(is_prime(r.prime)) << r.prime;
}

// --- Chained table ------------------------------------------------------------------

TEST(Hash, SizingPerRow) {
  // nelem is the requested size, nbuckets the expected bucket count, and chunk the number of nodes
  // per pool chunk for that row.
  struct Row {
    std::string name;
    size_t nelem, nbuckets, chunk;
  };
  // The smallest row at or above nelem is taken: 0 to 3 give 3 buckets, 4 gives 7, 8 gives 13 and
  // 24 gives 29.
  std::vector<Row> rows = {
      {"zero", 0, 3, 2}, {"one", 1, 3, 2},    {"three", 3, 3, 2},
      {"four", 4, 7, 4}, {"eight", 8, 13, 8}, {"twenty-four", 24, 29, 16},
  };
  // Each row from its own prime, and the next row from one past it; the largest rows
  // stay out of the test for the size of their bucket arrays.
  for (size_t r = 0; r + 1 < 20; r++) {
    // An exact prime stays on its own row, and one past it moves to the next row, with that row's
    // chunk count.
    rows.push_back(
        {"row " + std::to_string(r), dsthashsz[r].prime, dsthashsz[r].prime, dsthashsz[r].chunk});
    rows.push_back({"past row " + std::to_string(r), size_t{dsthashsz[r].prime} + 1,
                    dsthashsz[r + 1].prime, dsthashsz[r + 1].chunk});
  }
  // The element offset within a node is the larger of the requested alignment and a pointer, so
  // align 4 still gives 8 on a 64-bit build.
  for (uint32_t align : {4u, 8u, 16u}) {
    TestHandle h(align);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name + ", align " + std::to_string(align));
      DSTHash* t = DSTHashCreate<Pair>(h, r.nelem, DSTIntCmp, DSTIntHash, nullptr);
      EXPECT_EQ(t->nbuckets, r.nbuckets);
      EXPECT_EQ(t->offset, std::max<size_t>(align, sizeof(void*)));
      EXPECT_EQ(t->pool->chunkbytes, t->pool->nodesize * r.chunk);
      // A node must have room for the offset plus the whole element.
      EXPECT_GE(t->pool->nodesize, t->offset + sizeof(Pair));
      Pair x{1, 2};
      DSTHashInsert(t, &x);
      Pair* found = DSTHashFind<Pair>(t, &x);
      ASSERT_NE(found, nullptr);
      // The found element must start on an offset boundary, which is what the alignment request
      // asks for.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(found) % t->offset, 0u);
      DSTHashFree(t);
    }
    // Every table in the row loop was freed, so nothing may stay live on this handle.
    EXPECT_EQ(h.live(), 0u);
  }
}

// From 3 buckets the rebuild comes on the 11th insert: count is then 10, more than 3 * 3, and n
// after that insert is 3 * 3 + 2.
TEST(Hash, GrowthAtAverageChainThree) {
  struct Row {
    const char* name;
    size_t nelem;
    std::vector<size_t> sizes;  // bucket counts it grows through
  };
  // From 13 buckets the first rebuild comes at n = 41, to 29 buckets.
  const Row rows[] = {
      {"from 3", 1, {3, 7, 29, 97}},
      {"from 13", 8, {13, 29, 97, 389, 1543, 6151}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestHandle h;
    DSTHash* t = DSTHashCreate<Pair>(h, r.nelem, DSTIntCmp, DSTIntHash, nullptr);
    std::vector<size_t> seen = {t->nbuckets};
    int32_t n = 0;
    while (seen.size() < r.sizes.size()) {
      size_t before = t->nbuckets;
      Pair x{n, -n};
      DSTHashInsert(t, &x);
      n++;
      if (t->nbuckets != before) {
        // The insert that finds more than three elements per bucket rebuilds first.
        EXPECT_EQ(static_cast<size_t>(n), 3 * before + 2) << before;
        seen.push_back(t->nbuckets);
        // The pool is looked up again after each rebuild, so its chunk size must follow the new
        // row and not keep the old one.
        size_t row = 0;
        while (dsthashsz[row].prime != t->nbuckets) row++;
        EXPECT_EQ(t->pool->chunkbytes, t->pool->nodesize * dsthashsz[row].chunk);
      }
    }
    EXPECT_EQ(seen, r.sizes);
    EXPECT_EQ(t->count, static_cast<size_t>(n));
    for (int32_t k = 0; k < n; k++) {
      Pair* p = DSTHashFind<Pair>(t, &k);  // the key is the first word
      ASSERT_NE(p, nullptr) << k;
      EXPECT_EQ(p->val, -k);
    }
    // n was never inserted, so it must miss even though it lies next to the stored range.
    int32_t absent = n;
    EXPECT_EQ(DSTHashFind<Pair>(t, &absent), nullptr);
    DSTHashFree(t);
    EXPECT_EQ(h.live(), 0u);
  }
}

// At the largest prime there is no larger table: an insert past the load must not try
// to rebuild into the same size again. The table is made to look that large; its hash
// keeps every element in bucket 0.
TEST(Hash, NoRebuildAtLargestSize) {
  TestHandle h;
  DSTHash* t = DSTHashCreate<Pair>(h, 3, DSTIntCmp, zero_hash, nullptr);
  Pair first{1, 1};
  DSTHashInsert(t, &first);  // the pool's first chunk has room for the next node
  // The old bucket array and the live block count are kept, so the test can show the insert
  // neither replaced nor allocated anything.
  void** buckets = t->buckets;
  size_t live = h.live();
  // Only the recorded size is raised; the real array still has 3 entries, and zero_hash keeps
  // every access in bucket 0 so the rest is never read.
  t->nbuckets = dsthashsz[DST_HASH_ROWS - 1].prime;
  // One more than three elements per bucket, enough to meet the growth condition.
  t->count = 3 * t->nbuckets + 1;
  Pair x{5, 6};
  DSTHashInsert(t, &x);
  EXPECT_EQ(t->buckets, buckets);
  EXPECT_EQ(t->nbuckets, dsthashsz[DST_HASH_ROWS - 1].prime);
  EXPECT_EQ(h.live(), live);
  EXPECT_EQ(DSTHashFind<Pair>(t, &x)->val, 6);
  // The real size is restored before freeing, so the free walks only the 3 buckets that exist.
  t->nbuckets = 3;
  DSTHashFree(t);
}

TEST(Hash, DuplicatesAndIterationOrder) {
  TestHandle h;
  DSTHash* t = DSTHashCreate<Pair>(h, 8, DSTIntCmp, DSTIntHash, nullptr);
  // nelem 8 takes the 13 row, so keys 1, 14 and 27 all fall in bucket 1 under key mod 13.
  ASSERT_EQ(t->nbuckets, 13u);

  // An empty table yields null at once and keeps yielding null on further calls.
  DSTHashIter it;
  DSTHashIterOpen(&it, t);
  EXPECT_EQ(DSTHashIterNext(&it), nullptr);
  EXPECT_EQ(DSTHashIterNext(&it), nullptr);
  DSTHashIterClose(&it);

  const Pair in[] = {{1, 10}, {14, 20}, {2, 30}, {1, 11}, {27, 40}, {12, 50}};
  for (const Pair& p : in) DSTHashInsert(t, &p);
  EXPECT_EQ(t->count, 6u);
  int32_t one = 1;
  // With two entries for key 1, find returns the newer one, value 11.
  EXPECT_EQ(DSTHashFind<Pair>(t, &one)->val, 11);

  // Buckets ascending (1, 2, 12), each newest first.
  const std::vector<std::pair<int, int>> want = {{27, 40}, {1, 11}, {14, 20},
                                                 {1, 10},  {2, 30}, {12, 50}};
  std::vector<std::pair<int, int>> got;
  DSTHashIterOpen(&it, t);
  while (Pair* p = DSTHashIterNext<Pair>(&it)) got.push_back({p->key, p->val});
  EXPECT_EQ(DSTHashIterNext(&it), nullptr);
  DSTHashIterClose(&it);
  EXPECT_EQ(got, want);

  // Growth keeps equal elements newest first.
  for (int32_t k = 100; k < 200; k++) {
    Pair x{k, k};
    DSTHashInsert(t, &x);
  }
  ASSERT_GT(t->nbuckets, 13u);
  Pair late{1, 12};
  DSTHashInsert(t, &late);
  EXPECT_EQ(DSTHashFind<Pair>(t, &one)->val, 12);
  std::vector<int> ones;
  DSTHashIterOpen(&it, t);
  while (Pair* p = DSTHashIterNext<Pair>(&it))
    if (p->key == 1) ones.push_back(p->val);
  // A third entry for key 1 is added after the rebuild; all three must still come out newest
  // first.
  EXPECT_EQ(ones, (std::vector<int>{12, 11, 10}));
  DSTHashFree(t);
}

TEST(Hash, StringKeys) {
  TestHandle h;
  // The first word is a char pointer, so the string callbacks receive a pointer to it and compare
  // the text it points at.
  struct Entry {
    const char* name;
    int id;
  };
  // nelem 24 gives 29 buckets.
  DSTHash* t = DSTHashCreate<Entry>(h, 24, DSTStrCmp, DSTStrHash, nullptr);
  // The names include the empty string and the pair "const" and "const8", one a prefix of the
  // other.
  const char* names[] = {"basic", "const", "", "edit", "const8"};
  for (int i = 0; i < 5; i++) {
    Entry e{names[i], i};
    DSTHashInsert(t, &e);
  }
  std::string key = "edit";  // equal text at another address
  Entry k{key.c_str(), 0};
  EXPECT_EQ(DSTHashFind<Entry>(t, &k)->id, 3);
  Entry empty{"", 0};
  EXPECT_EQ(DSTHashFind<Entry>(t, &empty)->id, 2);
  // "con" is a prefix of two stored names but equal to none, so it must miss.
  Entry none{"con", 0};
  EXPECT_EQ(DSTHashFind<Entry>(t, &none), nullptr);
  DSTHashFree(t);
}

TEST(Hash, RandomAgainstUnorderedMap) {
  TestHandle h;
  // Starting at 3 buckets makes the table rebuild many times over the run.
  DSTHash* t = DSTHashCreate<Pair>(h, 1, DSTIntCmp, DSTIntHash, nullptr);
  std::unordered_map<int32_t, std::vector<int32_t>> ref;  // values in insertion order
  std::mt19937 rng(3);
  for (int32_t step = 0; step < 60000; step++) {
    // Keys repeat often among 20000 values, and each value is its step, so the newest entry always
    // has the largest value.
    Pair x{static_cast<int32_t>(rng() % 20000), step};
    // Three steps in four insert and the rest look up.
    if (rng() % 4) {
      DSTHashInsert(t, &x);
      ref[x.key].push_back(step);
    } else {
      Pair* p = DSTHashFind<Pair>(t, &x.key);
      auto r = ref.find(x.key);
      if (r == ref.end()) {
        ASSERT_EQ(p, nullptr) << step;
      } else {
        ASSERT_NE(p, nullptr) << step;
        // A hit must return the most recent value inserted for that key.
        ASSERT_EQ(p->val, r->second.back()) << step;
      }
    }
  }
  size_t total = 0;
  for (auto& [k, v] : ref) total += v.size();
  EXPECT_EQ(t->count, total);

  // Every element once, buckets ascending, equal keys newest first.
  std::map<int32_t, std::vector<int32_t>> got;
  size_t lastbucket = 0, n = 0;
  DSTHashIter it;
  DSTHashIterOpen(&it, t);
  while (Pair* p = DSTHashIterNext<Pair>(&it)) {
    // The bucket is worked out as key mod nbuckets, which matches DSTIntHash for the non-negative
    // keys used here.
    size_t b = static_cast<size_t>(p->key) % t->nbuckets;
    // Iteration walks buckets in ascending order, so the bucket index may never go down.
    ASSERT_GE(b, lastbucket);
    lastbucket = b;
    got[p->key].push_back(p->val);
    n++;
  }
  EXPECT_EQ(n, total);
  for (auto& [k, v] : ref) {
    // The reference keeps values oldest first, so it is reversed to match the table's newest-first
    // chains.
    std::vector<int32_t> newest(v.rbegin(), v.rend());
    ASSERT_EQ(got[k], newest) << k;
  }
  DSTHashFree(t);
  EXPECT_EQ(h.live(), 0u);
}

TEST(Hash, AllocationFailures) {
  TestHandle h;
  // Each of the first three allocation points of a create is made to fail in turn, and every one
  // must raise the allocation error.
  for (long n : {0L, 1L, 2L}) {
    h.fail_after(n);
    EXPECT_EQ(ErrorOf([&] { DSTHashCreate<Pair>(h, 8, DSTIntCmp, DSTIntHash, nullptr); }),
              "memory allocation failed")
        << n;
  }
  h.fail_after(-1);
  // With an element size near SIZE_MAX the node size cannot fit in a size_t, and the create must
  // report an allocation failure.
  EXPECT_EQ(ErrorOf([&] { DSTHashCreate(h, 8, SIZE_MAX - 4, DSTIntCmp, DSTIntHash, nullptr); }),
            "memory allocation failed");

  // A failed node or bucket allocation leaves the table whole and usable.
  DSTHash* t = DSTHashCreate<Pair>(h, 1, DSTIntCmp, DSTIntHash, nullptr);
  h.fail_after(0);
  Pair x{1, 1};
  EXPECT_EQ(ErrorOf([&] { DSTHashInsert(t, &x); }), "memory allocation failed");
  // The failed insert left nothing counted.
  EXPECT_EQ(t->count, 0u);
  h.fail_after(-1);
  // Ten elements fit under the load limit of 3 buckets, since 10 > 9 is only checked when the 11th
  // arrives.
  for (int32_t k = 0; k < 10; k++) {
    Pair y{k, k};
    DSTHashInsert(t, &y);
  }
  h.fail_after(0);  // the 11th insert needs a new bucket array
  Pair y{10, 10};
  EXPECT_EQ(ErrorOf([&] { DSTHashInsert(t, &y); }), "memory allocation failed");
  h.fail_after(-1);
  // The failed rebuild kept the old 3 buckets, and the retried insert then grows to 7.
  EXPECT_EQ(t->nbuckets, 3u);
  DSTHashInsert(t, &y);
  EXPECT_EQ(t->nbuckets, 7u);
  // All 11 keys must be found with their own values after the failure and the retry.
  for (int32_t k = 0; k <= 10; k++) EXPECT_EQ(DSTHashFind<Pair>(t, &k)->val, k);
  DSTHashFree(t);
}

// --- Open table ---------------------------------------------------------------------

struct Merges {
  // Counts merge calls and keeps the arguments of the last one; out holds the merged element that
  // is handed back to the table.
  int calls = 0;
  const void* slot = nullptr;
  const void* elem = nullptr;
  Pair out{};
};

// Adds the values; counts the calls and remembers its arguments.
void* sum_merge(void* arg, void* slot, const void* elem) {
  auto* m = static_cast<Merges*>(arg);
  m->calls++;
  m->slot = slot;
  m->elem = elem;
  Pair a, b;
  // The slot and the new element are copied out rather than cast from raw byte storage.
  memcpy(&a, slot, sizeof a);
  memcpy(&b, elem, sizeof b);
  m->out = {a.key, a.val + b.val};
  return &m->out;
}

// Key -1 marks an empty slot in every open table below.
const Pair kEmpty{-1, 0};

// Slot i starts i element sizes into the flat byte table.
Pair slot_of(const DSTOpenHash* t, size_t i) {
  Pair p;
  memcpy(&p, t->table + i * t->size, sizeof p);
  return p;
}

TEST(OpenHash, SizingAndGrowth) {
  TestHandle h;
  // nelem 8 gives twins_prime(8) = 11, and the table is 11 + 2 = 13 slots.
  DSTOpenHash* t = DSTOpenHashCreate(h, 8, DSTIntCmp, DSTIntHash, kEmpty);
  EXPECT_EQ(t->tablesize, 13u);
  EXPECT_EQ(t->p, 11u);
  // Every slot starts as a copy of the empty value.
  for (size_t i = 0; i < t->tablesize; i++) EXPECT_EQ(slot_of(t, i).key, -1);
  for (int32_t k = 0; k < 4; k++) {
    Pair x{k * 13, k};  // all on one first slot: the probe steps through the table
    DSTOpenHashInsert(t, &x);
  }
  // Four elements keep 3 * 4 = 12 within 13 slots; the fifth would make 15, so that insert grows
  // the table to 31, with p 29.
  EXPECT_EQ(t->tablesize, 13u);
  Pair fifth{100, 4};
  DSTOpenHashInsert(t, &fifth);
  EXPECT_EQ(t->tablesize, 31u);
  EXPECT_EQ(t->p, 29u);
  EXPECT_EQ(t->count, 5u);
  for (int32_t k = 0; k < 4; k++) {
    int32_t key = k * 13;
    EXPECT_EQ(DSTOpenHashFind(t, &key), 1) << k;
  }
  DSTOpenHashInsert(t, &fifth);  // present: nothing stored
  EXPECT_EQ(t->count, 5u);
  int32_t absent = 7;
  EXPECT_EQ(DSTOpenHashFind(t, &absent), 0);

  // From nelem 0 the table has 3 slots and grows at the second element.
  DSTOpenHash* small = DSTOpenHashCreate(h, 0, DSTIntCmp, DSTIntHash, kEmpty);
  // nelem 0 gives twins_prime(0) = 1 and so 3 slots; a second element would break 3 * count <= 3.
  EXPECT_EQ(small->tablesize, 3u);
  DSTOpenHashInsert(small, &fifth);
  EXPECT_EQ(small->tablesize, 3u);
  Pair x{2, 2};
  DSTOpenHashInsert(small, &x);
  EXPECT_EQ(small->tablesize, 13u);
  DSTOpenHashFree(small);
  DSTOpenHashFree(t);
  EXPECT_EQ(h.live(), 0u);
}

TEST(OpenHash, TrackingKeepsInsertionOrderAndReset) {
  TestHandle h;
  // nelem 2 gives twins_prime(2) = 5 and 7 slots. The 1 turns on tracking, and no merge function
  // is given.
  DSTOpenHash* t = DSTOptOpenHashCreate(h, 2, DSTIntCmp, DSTIntHash, kEmpty, nullptr, 1, nullptr);
  EXPECT_EQ(t->tablesize, 7u);
  std::mt19937 rng(9);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    std::vector<int32_t> order;
    std::unordered_map<int32_t, bool> seen;
    size_t size_before = t->tablesize;
    for (int k = 0; k < 300; k++) {
      Pair x{static_cast<int32_t>(rng() % 1000), k};
      DSTOpenHashInsert(t, &x);
      if (!seen[x.key]) order.push_back(x.key);
      seen[x.key] = true;
    }
    ASSERT_EQ(t->count, order.size());
    if (round == 0) {
      // Only the first round must grow; later rounds reuse the larger table kept by the reset.
      EXPECT_GT(t->tablesize, size_before);
    }
    // used[k] is the slot of the k-th distinct key, so tracking records first-insert order, and
    // after a reset it starts again from index 0.
    for (size_t k = 0; k < order.size(); k++)
      ASSERT_EQ(slot_of(t, static_cast<size_t>(t->used[k])).key, order[k]) << k;

    size_t size = t->tablesize;
    DSTOpenHashReset(t);
    EXPECT_EQ(t->count, 0u);
    EXPECT_EQ(t->tablesize, size);
    for (size_t i = 0; i < t->tablesize; i++) ASSERT_EQ(slot_of(t, i).key, -1) << i;
    // After the reset no earlier key may be found.
    for (int32_t key : order) ASSERT_EQ(DSTOpenHashFind(t, &key), 0);
  }
  DSTOpenHashFree(t);
  EXPECT_EQ(h.live(), 0u);
}

TEST(OpenHash, UpdateMerges) {
  TestHandle h;
  Merges m;
  DSTOpenHash* t = DSTOptOpenHashCreate(h, 8, DSTIntCmp, DSTIntHash, kEmpty, &m, 1, sum_merge);
  Pair a{5, 10};
  // An update returns 1 when it stores a new element and 0 when the key is present; the first
  // update makes no merge call.
  EXPECT_EQ(DSTOpenHashUpdate(t, &a), 1);
  EXPECT_EQ(m.calls, 0);
  Pair b{5, 7};
  EXPECT_EQ(DSTOpenHashUpdate(t, &b), 0);
  EXPECT_EQ(m.calls, 1);
  // The merge gets the caller's element and a pointer to the stored slot.
  EXPECT_EQ(m.elem, &b);
  size_t slot = static_cast<size_t>(t->used[0]);
  EXPECT_EQ(m.slot, t->table + slot * t->size);
  // The merged element, 10 + 7, is written back into the slot.
  EXPECT_EQ(slot_of(t, slot).val, 17);
  EXPECT_EQ(t->count, 1u);

  // A key equal to the empty value counts as present and is never stored or merged.
  Pair e{-1, 3};
  EXPECT_EQ(DSTOpenHashFind(t, &e), 1);
  DSTOpenHashInsert(t, &e);
  EXPECT_EQ(DSTOpenHashUpdate(t, &e), 0);
  EXPECT_EQ(m.calls, 1);
  EXPECT_EQ(t->count, 1u);
  // No other slot may have picked up e's value 3, so e was never written anywhere.
  for (size_t i = 0; i < t->tablesize; i++)
    if (i != slot) {
      EXPECT_EQ(slot_of(t, i).val, 0) << i;
    }
  DSTOpenHashFree(t);

  // Without a merge function an update of a present element keeps it.
  DSTOpenHash* u = DSTOpenHashCreate(h, 8, DSTIntCmp, DSTIntHash, kEmpty);
  EXPECT_EQ(DSTOpenHashUpdate(u, &a), 1);
  // The second update still reports the key as present.
  EXPECT_EQ(DSTOpenHashUpdate(u, &b), 0);
  EXPECT_EQ(u->count, 1u);
  DSTOpenHashFree(u);
  EXPECT_EQ(h.live(), 0u);
}

TEST(OpenHash, RandomAgainstUnorderedMap) {
  // The same random run is made with tracking off and on, each with summing merges.
  for (int track : {0, 1}) {
    SCOPED_TRACE(track ? "tracking" : "no tracking");
    TestHandle h;
    Merges m;
    DSTOpenHash* t =
        DSTOptOpenHashCreate(h, 4, DSTIntCmp, DSTIntHash, kEmpty, &m, track, sum_merge);
    std::unordered_map<int32_t, int32_t> ref;
    std::vector<int32_t> order;
    std::mt19937 rng(17 + track);
    for (int step = 0; step < 100000; step++) {
      // About 1% of steps reset, 39% update, 30% insert and 30% look up; keys run from 0 to 2999,
      // so none equals the empty key.
      uint32_t op = rng() % 100;
      Pair x{static_cast<int32_t>(rng() % 3000), static_cast<int32_t>(rng() % 100)};
      if (op == 0) {
        DSTOpenHashReset(t);
        ref.clear();
        order.clear();
      } else if (op < 40) {
        int r = DSTOpenHashUpdate(t, &x);
        auto it = ref.find(x.key);
        ASSERT_EQ(r, it == ref.end() ? 1 : 0) << step;
        if (it == ref.end()) {
          ref[x.key] = x.val;
          order.push_back(x.key);
        } else {
          it->second += x.val;
        }
      } else if (op < 70) {
        DSTOpenHashInsert(t, &x);
        // An insert of a present key keeps the old value, which emplace reproduces.
        if (ref.emplace(x.key, x.val).second) order.push_back(x.key);
      } else {
        ASSERT_EQ(DSTOpenHashFind(t, &x.key), ref.count(x.key) ? 1 : 0) << step;
      }
      ASSERT_EQ(t->count, ref.size()) << step;
      // The load bound 3 * count <= tablesize must hold after every operation, including right
      // after a reset.
      ASSERT_LE(3 * t->count, t->tablesize) << step;
    }
    // Every stored element with its merged value, and in tracked order when tracking.
    size_t n = 0;
    for (size_t i = 0; i < t->tablesize; i++) {
      Pair p = slot_of(t, i);
      if (p.key == -1) continue;
      n++;
      ASSERT_EQ(ref.at(p.key), p.val) << p.key;
    }
    EXPECT_EQ(n, ref.size());
    if (track) {
      for (size_t k = 0; k < order.size(); k++)
        ASSERT_EQ(slot_of(t, static_cast<size_t>(t->used[k])).key, order[k]) << k;
    }
    DSTOpenHashFree(t);
    EXPECT_EQ(h.live(), 0u);
  }
}

TEST(OpenHash, TooLargeAndAllocationFailures) {
  {
    TestHandle h;
    EXPECT_EQ(ErrorOf([&] {
                // No twin pair lies above DST_TWINS_MAX, so there is no table size to pick, and
                // the create fails.
                DSTOpenHashCreate(h, size_t{DST_TWINS_MAX} + 1, DSTIntCmp, DSTIntHash, kEmpty);
              }),
              "memory allocation failed");
    // This form takes the element size and a pointer to the empty value; SIZE_MAX / 4 per slot
    // overflows the table's byte count.
    EXPECT_EQ(
        ErrorOf([&] { DSTOpenHashCreate(h, 8, SIZE_MAX / 4, DSTIntCmp, DSTIntHash, &kEmpty); }),
        "memory allocation failed");
    // A tracking create is made to fail at each of its first four allocation points.
    for (long n : {0L, 1L, 2L, 3L}) {
      h.fail_after(n);
      EXPECT_EQ(ErrorOf([&] {
                  DSTOptOpenHashCreate(h, 8, DSTIntCmp, DSTIntHash, kEmpty, nullptr, 1, nullptr);
                }),
                "memory allocation failed")
          << n;
    }
  }

  // A rehash that cannot allocate leaves the table as it was, over its load; the next
  // insert that can allocate rehashes. With tracking the 5th insert first needs a
  // larger slot list and stores nothing when it cannot have one.
  for (int track : {0, 1}) {
    SCOPED_TRACE(track ? "tracking" : "no tracking");
    TestHandle h;
    DSTOpenHash* t =
        DSTOptOpenHashCreate(h, 8, DSTIntCmp, DSTIntHash, kEmpty, nullptr, track, nullptr);
    // Four elements bring a 13-slot table to its load limit.
    for (int32_t k = 0; k < 4; k++) {
      Pair x{k, k};
      DSTOpenHashInsert(t, &x);
    }
    h.fail_after(0);
    Pair x{4, 4};
    EXPECT_EQ(ErrorOf([&] { DSTOpenHashInsert(t, &x); }), "memory allocation failed");
    h.fail_after(-1);
    EXPECT_EQ(t->tablesize, 13u);
    // Without tracking the element is stored even though the rehash failed; with tracking it is
    // not.
    EXPECT_EQ(t->count, track ? 4u : 5u);
    EXPECT_EQ(DSTOpenHashFind(t, &x), track ? 0 : 1);
    DSTOpenHashInsert(t, &x);
    Pair y{5, 5};
    DSTOpenHashInsert(t, &y);
    EXPECT_EQ(t->tablesize, 31u);
    EXPECT_EQ(t->count, 6u);
    // After the later rehash to 31 slots, all six keys must be present.
    for (int32_t k = 0; k <= 5; k++) EXPECT_EQ(DSTOpenHashFind(t, &k), 1) << k;
    if (track) {
      for (int32_t k = 0; k <= 5; k++)
        EXPECT_EQ(slot_of(t, static_cast<size_t>(t->used[k])).key, k);
    }
    DSTOpenHashFree(t);
    EXPECT_EQ(h.live(), 0u);
  }
}

// --- Callbacks ----------------------------------------------------------------------

TEST(Callbacks, Hashes) {
  const char* ab = "ab";
  const char* empty = "";
  int32_t minus1 = -1;
  uint32_t big = 4000000000u;
  float one = 1.0f;
  // DSTPtrHash reads the first four bytes of the pointee, zero bytes included; the
  // block is exactly four bytes long so that reading further would be caught.
  auto* four = new unsigned char[4]{'a', 0, 'b', 0};
  const unsigned char* fourp = four;
  struct Row {
    const char* name;
    DSTHashFunc f;
    const void* key;
    unsigned n, want;
  };
  // Strings hash as their bytes in big-endian order: "ab" is 97 * 256 + 98 = 24930, which gives
  // 930 mod 1000. The int -1 is read as unsigned, and a float by its bit pattern.
  const Row rows[] = {
      {"string ab", DSTStrHash, &ab, 1000, 930},
      {"empty string", DSTStrHash, &empty, 1000, 0},
      {"string ab, n 7", DSTStrHash, &ab, 7, (97 * 256 + 98) % 7},
      {"int -1", DSTIntHash, &minus1, 1000, 4294967295u % 1000},
      {"uint", DSTUIntHash, &big, 13, 4000000000u % 13},
      {"float 1", DSTFltHash, &one, 1000, 0x3f800000u % 1000},
      {"pointer", DSTPtrHash, &fourp, 1000, ((97u * 256 + 0) * 256 + 98) * 256 % 1000},
      {"pointer, large n", DSTPtrHash, &fourp, 4294967291u, ((97u * 256 + 0) * 256 + 98) * 256},
  };
  // A null arg is passed, so none of these callbacks may need it.
  for (const Row& r : rows) EXPECT_EQ(r.f(nullptr, r.key, r.n), r.want) << r.name;
  delete[] four;
}

TEST(Callbacks, Compares) {
  int32_t im = -1, i1 = 1;
  uint32_t ubig = 0xffffffffu, u1 = 1;
  float f1 = 1.0f, f2 = 2.0f, fnan = NAN;
  const char *sa = "a", *sb = "b";
  std::string sa2 = "a";
  const char* sa2p = sa2.c_str();
  int obj1 = 0, obj2 = 0;
  const int *p1 = &obj1, *p1b = &obj1, *p2 = &obj2;
  struct Row {
    const char* name;
    DSTCmpFunc f;
    const void *a, *b;
    int want;  // compared by sign
  };
  const Row rows[] = {
      {"int less", DSTIntCmp, &im, &i1, -1},
      {"int greater", DSTIntCmp, &i1, &im, 1},
      {"int equal", DSTIntCmp, &i1, &i1, 0},
      {"uint greater", DSTUIntCmp, &ubig, &u1, 1},
      {"uint less", DSTUIntCmp, &u1, &ubig, -1},
      {"float less", DSTFltCmp, &f1, &f2, -1},
      {"float greater", DSTFltCmp, &f2, &f1, 1},
      {"float NaN", DSTFltCmp, &fnan, &f1, 0},
      {"NaN float", DSTFltCmp, &f1, &fnan, 0},
      {"string less", DSTStrCmp, &sa, &sb, -1},
      {"string equal text", DSTStrCmp, &sa, &sa2p, 0},
      {"string greater", DSTStrCmp, &sb, &sa, 1},
      {"same pointer", DSTPtrCmp, &p1, &p1b, 0},
      {"other pointer", DSTPtrCmp, &p1, &p2, 1},
      {"other pointer reversed", DSTPtrCmp, &p2, &p1, 1},
  };
  auto sign = [](int x) { return (x > 0) - (x < 0); };
  for (const Row& r : rows) EXPECT_EQ(sign(r.f(nullptr, r.a, r.b)), r.want) << r.name;
  EXPECT_EQ(DSTIntCmp(nullptr, &im, &i1), -1);  // exactly -1, 0 or 1
  EXPECT_EQ(DSTFltCmp(nullptr, &f2, &f1), 1);
}

}  // namespace
