// Insert and find in the chained and open-addressing tables against std::unordered_map
// and std::unordered_set, on distinct random int32 keys (the tables start small and
// grow), plus the many-small-tables pattern: fill a few elements, reset, repeat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dst/hash.h"

namespace {

// Times insertion and lookup in the chained DSTHash, which stores Pair records, and in the
// open-addressing DSTOpenHash, which stores bare int32 keys, each beside a std container holding
// the same data. Insert benchmarks build a fresh table every iteration from distinct_keys,
// starting from the 8 passed at creation, so growth is timed. Find benchmarks fill the table once
// outside the loop and time only lookups of probe_keys. The small-batch pair reuses one table that
// has already grown and times repeated insert-then-reset of eight keys. All key lists come from
// fixed seeds, so each dst benchmark and its std counterpart see identical input.
struct Pair {
  int32_t key;
  int32_t val;
};

// n distinct keys in random order, and n keys of which about half are present.
std::vector<int32_t> distinct_keys(size_t n) {
  std::vector<int32_t> keys(n);
  // The keys are the even numbers 0, 2, ..., 2(n-1), so all are distinct and non-negative. The
  // shuffle with seed 1 makes insertion order random rather than ascending.
  for (size_t i = 0; i < n; i++) keys[i] = static_cast<int32_t>(2 * i);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  return keys;
}
std::vector<int32_t> probe_keys(size_t n) {
  std::mt19937 rng(2);
  std::vector<int32_t> keys(n);
  // Probes are values in [0, 4n). Since only even values below 2n were inserted, every odd probe
  // misses and every even probe below 2n hits.
  for (auto& k : keys) k = static_cast<int32_t>(rng() % (4 * n));
  return keys;
}

// Every key the generators produce is non-negative, so no key equals this value passed to each
// open table.
const int32_t kEmpty = -1;

void BM_DSTHashInsert(benchmark::State& state) {
  auto keys = distinct_keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Created inside the timed loop, so growth and the final free count toward insert cost.
    DSTHash* t = DSTHashCreate<Pair>(KRODefaultHandle, 8, DSTIntCmp, DSTIntHash, nullptr);
    for (int32_t k : keys) {
      Pair p{k, k};
      DSTHashInsert(t, &p);
    }
    benchmark::DoNotOptimize(t->count);
    DSTHashFree(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapInsert(benchmark::State& state) {
  auto keys = distinct_keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<int32_t, int32_t> m;
    for (int32_t k : keys) m.emplace(k, k);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DSTHashFind(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  // Filled before the timed loop with the same n keys as the insert benchmark, so only lookups are
  // measured.
  DSTHash* t = DSTHashCreate<Pair>(KRODefaultHandle, 8, DSTIntCmp, DSTIntHash, nullptr);
  for (int32_t k : distinct_keys(n)) {
    Pair p{k, k};
    DSTHashInsert(t, &p);
  }
  auto probes = probe_keys(n);
  for (auto _ : state) {
    int64_t hits = 0;
    // Counting hits keeps each lookup's result in use, so DoNotOptimize keeps the loop.
    for (int32_t k : probes) hits += DSTHashFind(t, &k) != nullptr;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  DSTHashFree(t);
}

void BM_StdMapFind(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::unordered_map<int32_t, int32_t> m;
  for (int32_t k : distinct_keys(n)) m.emplace(k, k);
  auto probes = probe_keys(n);
  for (auto _ : state) {
    int64_t hits = 0;
    for (int32_t k : probes) hits += m.find(k) != m.end();
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DSTOpenHashInsert(benchmark::State& state) {
  auto keys = distinct_keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    DSTOpenHash* t = DSTOpenHashCreate(KRODefaultHandle, 8, DSTIntCmp, DSTIntHash, kEmpty);
    for (int32_t k : keys) DSTOpenHashInsert(t, &k);
    benchmark::DoNotOptimize(t->count);
    DSTOpenHashFree(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdSetInsert(benchmark::State& state) {
  auto keys = distinct_keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_set<int32_t> s;
    for (int32_t k : keys) s.insert(k);
    benchmark::DoNotOptimize(s.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DSTOpenHashFind(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  DSTOpenHash* t = DSTOpenHashCreate(KRODefaultHandle, 8, DSTIntCmp, DSTIntHash, kEmpty);
  for (int32_t k : distinct_keys(n)) DSTOpenHashInsert(t, &k);
  auto probes = probe_keys(n);
  for (auto _ : state) {
    int64_t hits = 0;
    for (int32_t k : probes) hits += DSTOpenHashFind(t, &k);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  DSTOpenHashFree(t);
}

void BM_StdSetFind(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::unordered_set<int32_t> s;
  for (int32_t k : distinct_keys(n)) s.insert(k);
  auto probes = probe_keys(n);
  for (auto _ : state) {
    int64_t hits = 0;
    for (int32_t k : probes) hits += s.count(k);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One table reused for many small batches, as an index kept per state: with tracking
// the reset touches only the slots in use, even after the table once grew large.
void BM_DSTOpenHashSmallBatches(benchmark::State& state) {
  auto keys = probe_keys(1 << 16);
  // state.range(0) is 0 or 1 and goes in as the tracking setting described above, so the two runs
  // differ only there.
  DSTOpenHash* t = DSTOptOpenHashCreate(KRODefaultHandle, 8, DSTIntCmp, DSTIntHash, kEmpty, nullptr,
                                        static_cast<int>(state.range(0)), nullptr);
  // Inserting 16,384 distinct keys makes the table large before timing starts. The reset then
  // empties it while it stays large.
  for (int32_t k : distinct_keys(1 << 14)) DSTOpenHashInsert(t, &k);  // grow once
  DSTOpenHashReset(t);
  for (auto _ : state) {
    // 65,536 keys in batches of 8 make 8,192 insert-and-reset rounds per iteration, with nothing
    // left over. A batch may contain repeated keys.
    for (size_t b = 0; b + 8 <= keys.size(); b += 8) {
      for (size_t i = b; i < b + 8; i++) DSTOpenHashInsert(t, &keys[i]);
      DSTOpenHashReset(t);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
  DSTOpenHashFree(t);
}

void BM_StdSetSmallBatches(benchmark::State& state) {
  auto keys = probe_keys(1 << 16);
  std::unordered_set<int32_t> s;
  // Filled and cleared the same way, so the std set also enters the timed loop after having grown.
  for (int32_t k : distinct_keys(1 << 14)) s.insert(k);
  s.clear();
  for (auto _ : state) {
    for (size_t b = 0; b + 8 <= keys.size(); b += 8) {
      for (size_t i = b; i < b + 8; i++) s.insert(keys[i]);
      s.clear();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

}  // namespace

// Range steps by a multiplier of 8 by default, so each of these runs at 1,024, 8,192, 65,536,
// 524,288 and 1,048,576 keys.
BENCHMARK(BM_DSTHashInsert)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_StdMapInsert)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_DSTHashFind)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_StdMapFind)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_DSTOpenHashInsert)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_StdSetInsert)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_DSTOpenHashFind)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_StdSetFind)->Range(1 << 10, 1 << 20);
// Arg(0) and Arg(1) run the batch test without and with the setting passed to
// DSTOptOpenHashCreate.
BENCHMARK(BM_DSTOpenHashSmallBatches)->Arg(0)->Arg(1);
BENCHMARK(BM_StdSetSmallBatches);

BENCHMARK_MAIN();
