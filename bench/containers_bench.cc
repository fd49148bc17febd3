// Throughput of the small containers against their standard-library counterparts:
// vector set/get, stack push/pop, FIFO, pool nodes, region allocation, heap
// insert/delete-max and heap sort of 16-byte arc records. Each pair runs the same
// operation sequence over the same data so the numbers compare directly; the argument
// is the element count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "dst/containers.h"
#include "dst/heap.h"

namespace {

// Pairs each container from dst/containers.h and dst/heap.h with a standard-library benchmark that
// does the same sequence of operations on data from the same seeded generators, so the two numbers
// in a pair differ only in the container. Every benchmark runs at the sizes from Sizes and reports
// items as operations per iteration: 2n where each element is both stored and read back, n
// otherwise. All dst calls take the shared handle H. Apart from the pool, each dst structure and
// each std counterpart is created and freed inside the timed loop, so setup and teardown are
// measured too.
SYSHandle* const H = KRODefaultHandle;

std::vector<int64_t> random_keys(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<int64_t> keys(n);
  // Values are drawn from [0, n], so repeats are likely: with n = 1024 there are only 1025
  // possible keys. The heap benchmarks do not need distinct keys, and seed 7 gives both heap
  // variants and priority_queue identical input.
  for (auto& k : keys) k = static_cast<int64_t>(rng() % (n + 1));
  return keys;
}

// Indices spread over [0, n) so gets do not just stream through memory.
std::vector<uint32_t> random_indices(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> idx(n);
  // rng() % n needs n > 0, and every size from Sizes is at least 1024. Both vector benchmarks use
  // seed 1, so they read the same positions in the same order.
  for (auto& i : idx) i = static_cast<uint32_t>(rng() % n);
  return idx;
}

// Three sizes, 2^10, 2^16 and 2^20. At the largest, the vector tests hold 8 MB of int64_t values.
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20); }

// --- Vector: fill from empty (growth included), then random reads -------------------

void BM_DSTVecSetGet(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint32_t> idx = random_indices(n, 1);
  for (auto _ : state) {
    // Created inside the timed loop, so every growth step from the small start is measured, just
    // as the std::vector side starts empty.
    int64_t* v = DSTVecCreate<int64_t>(H, 1, nullptr);
    for (size_t i = 0; i < n; i++) DSTVecSet(v, i, static_cast<int64_t>(i));
    int64_t sum = 0;
    // The reads are summed and the sum goes to DoNotOptimize; without that use, the read loop
    // could be dropped.
    for (uint32_t i : idx) sum += DSTVecGet(v, i);
    benchmark::DoNotOptimize(sum);
    DSTVecFree(v);
  }
  // Counts n sets plus n gets per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * n));
}
BENCHMARK(BM_DSTVecSetGet)->Apply(Sizes);

void BM_StdVectorSetGet(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint32_t> idx = random_indices(n, 1);
  for (auto _ : state) {
    std::vector<int64_t> v;
    for (size_t i = 0; i < n; i++) v.push_back(static_cast<int64_t>(i));
    int64_t sum = 0;
    for (uint32_t i : idx) sum += v[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * n));
}
BENCHMARK(BM_StdVectorSetGet)->Apply(Sizes);

// --- Stack: n pushes then n pops ----------------------------------------------------

void BM_DSTStackPushPop(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    int64_t* s = DSTStackCreate<int64_t>(H, 1);
    for (size_t i = 0; i < n; i++) DSTStackPush(s, static_cast<int64_t>(i));
    int64_t sum = 0;
    while (!DSTStackEmpty(s)) sum += DSTStackPop(s);
    benchmark::DoNotOptimize(sum);
    DSTStackFree(s);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * n));
}
BENCHMARK(BM_DSTStackPushPop)->Apply(Sizes);

void BM_StdVectorPushPop(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<int64_t> s;
    for (size_t i = 0; i < n; i++) s.push_back(static_cast<int64_t>(i));
    int64_t sum = 0;
    while (!s.empty()) {
      sum += s.back();
      s.pop_back();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * n));
}
BENCHMARK(BM_StdVectorPushPop)->Apply(Sizes);

// --- FIFO: a queue that fills to n/2, then one in one out, then drains --------------

void BM_DSTFifo(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    DSTFifo* f = DSTFifoCreate(H, 256, sizeof(int64_t));
    int64_t sum = 0;
    for (size_t i = 0; i < n; i++) {
      auto x = static_cast<int64_t>(i);
      DSTFifoInsert(f, &x);
      // Example with n = 1024: for i = 0..511 the loop only inserts. For i = 512..1023 it inserts
      // one and removes one, so the queue holds 512 or 513 elements. The drain then removes the
      // last 512, for 1024 inserts and 1024 removals, the 2n reported.
      if (i >= n / 2) {
        sum += *DSTFifoTop<int64_t>(f);
        DSTFifoDeleteTop(f);
      }
    }
    while (!DSTFifoEmpty(f)) {
      sum += *DSTFifoTop<int64_t>(f);
      DSTFifoDeleteTop(f);
    }
    benchmark::DoNotOptimize(sum);
    DSTFifoFree(f);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * n));
}
BENCHMARK(BM_DSTFifo)->Apply(Sizes);

void BM_StdDeque(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::deque<int64_t> f;
    int64_t sum = 0;
    for (size_t i = 0; i < n; i++) {
      f.push_back(static_cast<int64_t>(i));
      if (i >= n / 2) {
        sum += f.front();
        f.pop_front();
      }
    }
    while (!f.empty()) {
      sum += f.front();
      f.pop_front();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * n));
}
BENCHMARK(BM_StdDeque)->Apply(Sizes);

// --- Pool: 48-byte nodes taken in batches of 64 and given back ----------------------

struct Node {
  int64_t w[6];
};
constexpr size_t kBatch = 64;

void BM_DSTPoolGetPut(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // Created once, outside the loop. After the first batch, nodes are taken from those put back
  // earlier rather than from fresh memory.
  DSTPool* p = DSTPoolCreate(H, sizeof(Node), 256);
  Node* batch[kBatch];
  for (auto _ : state) {
    // Every size used is a multiple of 64, e.g. 1024 gives 16 batches, so exactly n nodes are
    // taken per iteration.
    for (size_t done = 0; done < n; done += kBatch) {
      for (auto& b : batch) {
        b = DSTPoolGet<Node>(p);
        b->w[0] = static_cast<int64_t>(done);
      }
      // Keeps the node writes and the pointers in use so the gets and puts cannot be elided.
      benchmark::DoNotOptimize(batch);
      for (Node* b : batch) DSTPoolPut(p, b);
    }
  }
  DSTPoolFree(p);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_DSTPoolGetPut)->Apply(Sizes);

void BM_NewDelete(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Node* batch[kBatch];
  for (auto _ : state) {
    for (size_t done = 0; done < n; done += kBatch) {
      for (auto& b : batch) {
        b = new Node;
        b->w[0] = static_cast<int64_t>(done);
      }
      benchmark::DoNotOptimize(batch);
      for (Node* b : batch) delete b;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_NewDelete)->Apply(Sizes);

// --- Region: n runs of 1 to 4 16-byte elements, all released at the end -------------

void BM_DSTRegion(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    DSTRegion* r = DSTRegionCreate(H, 16, 4096);
    for (size_t i = 0; i < n; i++) {
      // The element count cycles 1, 2, 3, 4. For i = 5 it is 2 elements, 32 bytes, matched on the
      // std side by new int64_t[4].
      auto* e = DSTRegionAlloc<int64_t>(r, 1 + i % 4);
      e[0] = static_cast<int64_t>(i);
    }
    benchmark::DoNotOptimize(r->cur);
    // One call releases every run, where the std counterpart must delete[] each block separately.
    DSTRegionFree(r);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_DSTRegion)->Apply(Sizes);

void BM_StdVectorOfAllocations(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<int64_t*> blocks;
    for (size_t i = 0; i < n; i++) {
      // 2*(1+i%4) int64_t values give the same 16-byte multiples as the region's element runs.
      auto* e = new int64_t[2 * (1 + i % 4)];
      e[0] = static_cast<int64_t>(i);
      blocks.push_back(e);
    }
    benchmark::DoNotOptimize(blocks.data());
    for (int64_t* e : blocks) delete[] e;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_StdVectorOfAllocations)->Apply(Sizes);

// --- Heap: n inserts of random 8-byte keys, then n delete-max -----------------------

int keycmp(void*, const void* a, const void* b) {
  int64_t x, y;
  // memcpy reads the keys without assuming the pointers are aligned for int64_t.
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  // Builds a -1/0/1 result from two comparisons. Returning x - y could overflow int64_t and would
  // then be truncated to int.
  return (x > y) - (x < y);
}

void run_heap(benchmark::State& state, int updating) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<int64_t> keys = random_keys(n, 7);
  for (auto _ : state) {
    // updating is 0 or 1 from the two wrappers below, so the two heap variants run identical work
    // except for this flag.
    DSTHeap* heap = DSTHeapCreate(H, 8, sizeof(int64_t), keycmp, nullptr, updating);
    for (const int64_t& k : keys) DSTHeapInsert(heap, &k);
    int64_t sum = 0;
    while (heap->count) {
      // Reads the first element of heap->data before each delete-max, as the std side reads
      // q.top() before pop.
      sum += *static_cast<int64_t*>(heap->data);
      DSTHeapDeleteMax(heap);
    }
    benchmark::DoNotOptimize(sum);
    DSTHeapFree(heap);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * n));
}

void BM_DSTHeap(benchmark::State& state) { run_heap(state, 0); }
BENCHMARK(BM_DSTHeap)->Apply(Sizes);

void BM_DSTHeapUpdating(benchmark::State& state) { run_heap(state, 1); }
BENCHMARK(BM_DSTHeapUpdating)->Apply(Sizes);

void BM_StdPriorityQueue(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<int64_t> keys = random_keys(n, 7);
  for (auto _ : state) {
    std::priority_queue<int64_t> q;
    for (int64_t k : keys) q.push(k);
    int64_t sum = 0;
    while (!q.empty()) {
      sum += q.top();
      q.pop();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * n));
}
BENCHMARK(BM_StdPriorityQueue)->Apply(Sizes);

// --- Sort of 16-byte arcs by (input label, output label), with many equal keys ------
// Both sides time the copy of the unsorted input as well (a plain memcpy of n records).

struct Arc {
  int32_t ilabel, olabel;
  float weight;
  int32_t nextstate;
};
// DSTHeapSort is told the element size through sizeof(Arc), so both sorts move the same 16-byte
// records.
static_assert(sizeof(Arc) == 16);

int arccmp(void*, const void* a, const void* b) {
  const auto* x = static_cast<const Arc*>(a);
  const auto* y = static_cast<const Arc*>(b);
  if (x->ilabel != y->ilabel) return x->ilabel < y->ilabel ? -1 : 1;
  // Ties on ilabel are ordered by olabel. Weight and nextstate take no part, so records with equal
  // labels compare equal.
  return (x->olabel > y->olabel) - (x->olabel < y->olabel);
}

std::vector<Arc> random_arcs(size_t n) {
  std::mt19937 rng(13);
  std::vector<Arc> arcs(n);
  // There are n / 4 + 1 label values. For n = 1024 that is 257, so each input label appears about
  // four times on average. Weight and nextstate hold the position i.
  const uint32_t labels = static_cast<uint32_t>(n / 4 + 1);
  for (size_t i = 0; i < n; i++)
    arcs[i] = {static_cast<int32_t>(rng() % labels), static_cast<int32_t>(rng() % labels),
               static_cast<float>(i), static_cast<int32_t>(i)};
  return arcs;
}

void BM_DSTHeapSort(benchmark::State& state) {
  const std::vector<Arc> input = random_arcs(static_cast<size_t>(state.range(0)));
  std::vector<Arc> arcs;
  for (auto _ : state) {
    arcs = input;
    DSTHeapSort(H, arcs.data(), arcs.size(), sizeof(Arc), arccmp, nullptr);
    benchmark::DoNotOptimize(arcs.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DSTHeapSort)->Apply(Sizes);

void BM_StdSort(benchmark::State& state) {
  const std::vector<Arc> input = random_arcs(static_cast<size_t>(state.range(0)));
  std::vector<Arc> arcs;
  for (auto _ : state) {
    arcs = input;
    std::sort(arcs.begin(), arcs.end(),
              [](const Arc& a, const Arc& b) { return arccmp(nullptr, &a, &b) < 0; });
    benchmark::DoNotOptimize(arcs.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdSort)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
