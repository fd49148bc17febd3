// Cost of single-source shortest distance on a one-million-arc machine (100000 states,
// 10 arcs each, weights in [1, 11)) under every queue discipline, tropical and log, with
// a textbook Dijkstra over plain arrays and std::priority_queue as the yardstick. An
// acyclic twin (arcs only to higher ids) measures the topological disciplines; the
// best-first runs measure the estimate cut and ten shortest paths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "shortest/shortest.h"

namespace {

constexpr int kStates = 100000;
constexpr int kOut = 10;

// Builds the benchmark machine with a fixed seed, so every run and both semirings see the same
// topology. In the acyclic twin each target is 1 to 64 ids ahead and clamped to the last state;
// for example, state 99990 drawing offset 30 lands on 99999. Labels 1..10 follow arc order, and
// every hundredth state plus the last is final.
KRO* Machine(SMR* smr, bool acyclic) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> w(1.0f, 11.0f);
  KRO* m = KROCreate(0, KROBasicClass, smr);
  m->cls->addstates(m, kStates);
  std::vector<KROArc> arcs(kOut);
  for (int s = 0; s < kStates; s++) {
    for (int i = 0; i < kOut; i++) {
      int t = static_cast<int>(rng() % kStates);
      if (acyclic) t = s + 1 + static_cast<int>(rng() % 64);
      if (acyclic && t >= kStates) t = kStates - 1;
      arcs[i] = KROArc{i + 1, i + 1, w(rng), t};
    }
    // Clamping would give the last state self-loops and break acyclicity, so that state gets no
    // arcs.
    int n = acyclic && s == kStates - 1 ? 0 : kOut;
    m->cls->setarcs(m, s, arcs.data(), n);
    if (s % 100 == 0 || s == kStates - 1) m->cls->setfinal(m, s, w(rng));
  }
  m->cls->setstart(m, 0);
  return m;
}

// Built once per process and never released, so later benchmarks reuse it without paying
// construction. The slot is chosen by whether smr is SMRLog, so every other semiring shares slot
// 0.
KRO* Cached(SMR* smr, bool acyclic) {
  static KRO* machines[2][2] = {};
  KRO*& m = machines[smr == SMRLog][acyclic];
  if (!m) m = Machine(smr, acyclic);
  return m;
}

// Capture arguments follow this order: semiring, acyclic, queue, generic, threshold, npaths.
void Engine(benchmark::State& state, SMR* smr, bool acyclic, int queue, int generic,
            float threshold, int npaths) {
  KRO* m = Cached(smr, acyclic);
  for (auto _ : state) {
    // The pool is created and freed inside the loop, so its allocation cost is part of each timed
    // run.
    DSTPool* pool = DSTPoolCreate(m->handle, sizeof(SDPathNode), 8);
    SDOptions opts;
    SDDefaultOptions(&opts, smr);
    opts.queue = queue;
    opts.generic = generic;
    opts.npaths = npaths;
    // A negative threshold keeps the default that SDDefaultOptions set.
    if (threshold >= 0) opts.threshold = threshold;
    // n-best callers want only the paths, which lets the run stop early.
    SDVec* vec = nullptr;
    if (npaths == 1) opts.result = &vec;
    benchmark::DoNotOptimize(kroshortestdistance(m, pool, &opts));
    SDVecFree(vec);
    DSTPoolFree(pool);
  }
  // Throughput counts kStates * kOut arcs per iteration even for the acyclic twin, whose last
  // state has no arcs.
  state.SetItemsProcessed(state.iterations() * kStates * kOut);
}

// Dijkstra over the same arcs copied into flat arrays.
void Reference(benchmark::State& state) {
  // Copies the arcs into a flat per-state layout once, outside the timed loop. It reads only arcs,
  // ignores final weights, and uses plain float addition as the tropical product.
  KRO* m = Cached(SMRTropical, false);
  std::vector<int> first(kStates + 1);
  std::vector<KROArc> all;
  for (int s = 0; s < kStates; s++) {
    KROArc* a;
    int n = m->cls->arcs(m, s, &a);
    first[s] = static_cast<int>(all.size());
    all.insert(all.end(), a, a + n);
  }
  // This sentinel gives the last state an end bound, so the loop over first[u]..first[u+1] needs
  // no special case.
  first[kStates] = static_cast<int>(all.size());
  for (auto _ : state) {
    std::vector<float> d(kStates, std::numeric_limits<float>::infinity());
    using Item = std::pair<float, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    d[0] = 0;
    heap.push({0, 0});
    while (!heap.empty()) {
      auto [du, u] = heap.top();
      heap.pop();
      // Stale entries are skipped instead of being removed from the heap. If d[u] drops from 9 to
      // 4, the pushed {9, u} is later popped and discarded here.
      if (du > d[u]) continue;
      for (int i = first[u]; i < first[u + 1]; i++) {
        float nd = du + all[i].cost;
        if (nd < d[all[i].nextstate]) {
          d[all[i].nextstate] = nd;
          heap.push({nd, all[i].nextstate});
        }
      }
    }
    benchmark::DoNotOptimize(d.data());
  }
  state.SetItemsProcessed(state.iterations() * kStates * kOut);
}

BENCHMARK(Reference)->Unit(benchmark::kMillisecond);
// The threshold_5 run passes 5 as the threshold; every other run passes -1 to keep the default.
BENCHMARK_CAPTURE(Engine, tropical_shortest_first, SMRTropical, false, 4, 0, -1, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, tropical_automatic_components, SMRTropical, false, 0, 1, -1, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, tropical_fifo, SMRTropical, false, 1, 0, -1, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, tropical_threshold_5, SMRTropical, false, 5, 0, 5, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, tropical_10_paths, SMRTropical, false, 5, 0, -1, 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, tropical_acyclic_by_id, SMRTropical, true, 2, 0, -1, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, tropical_acyclic_by_components, SMRTropical, true, 3, 0, -1, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, log_shortest_first, SMRLog, false, 4, 0, -1, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, log_automatic_components, SMRLog, false, 0, 1, -1, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine, log_acyclic_by_id, SMRLog, true, 2, 0, -1, 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
