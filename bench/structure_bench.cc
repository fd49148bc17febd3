// Structure analyses over a machine of one million arcs (100,000 states, ten arcs
// each, random labels and destinations): components, the full property test,
// trimming by copy and in place, and topological sorting of an acyclic machine.
// Reports arcs per second; every pass is linear in states plus arcs.
#include <benchmark/benchmark.h>

#include "core/basic.h"
#include "core/dfs.h"
#include "core/props.h"
#include "core/semiring.h"
#include "shortest/connect.h"
#include "shortest/topsort.h"

namespace {

constexpr int kStates = 100000;
constexpr int kArcsPerState = 10;

// acyclic: every arc goes to a higher id (the last states have fewer arcs).
KRO* sample(bool acyclic) {
  KRO* m = KROCreate(1, KROBasicClass, SMRTropical);
  m->cls->addstates(m, kStates);
  KROArc arcs[kArcsPerState];
  unsigned seed = 11;
  for (int s = 0; s < kStates; s++) {
    int k = 0;
    for (int i = 0; i < kArcsPerState; i++) {
      seed = seed * 1103515245u + 12345u;
      int32_t to = static_cast<int32_t>((seed >> 4) % kStates);
      if (acyclic && to <= s) continue;
      arcs[k++] = {static_cast<int32_t>(seed % 500), static_cast<int32_t>((seed >> 9) % 500),
                   static_cast<float>(seed % 100) / 10.0f, to};
    }
    m->cls->setarcs(m, s, arcs, k);
    if (s % 97 == 0) m->cls->setfinal(m, s, 0.5f);
  }
  return m;
}

void BM_Components(benchmark::State& state) {
  KRO* m = sample(false);
  for (auto _ : state) {
    DFSParams p = DFSDefaultParams;
    int32_t* scc = nullptr;
    p.scc = &scc;
    KROComponentInfo info;
    benchmark::DoNotOptimize(krocomponents(m, &p, &info));
    KRODefaultHandle->memfree(KRODefaultHandle, scc);
  }
  state.SetItemsProcessed(state.iterations() * kStates * kArcsPerState);
  KRORelease(m);
}
BENCHMARK(BM_Components)->Unit(benchmark::kMillisecond);

void BM_PropertyTest(benchmark::State& state) {
  KRO* m = sample(false);
  for (auto _ : state) {
    m->cls->setstart(m, 0);  // forget what the last pass stored
    benchmark::DoNotOptimize(KROTest(m, KRO_ALL_PROPS));
  }
  state.SetItemsProcessed(state.iterations() * kStates * kArcsPerState);
  KRORelease(m);
}
BENCHMARK(BM_PropertyTest)->Unit(benchmark::kMillisecond);

void BM_ConnectCopy(benchmark::State& state) {
  KRO* m = sample(false);
  for (auto _ : state) KRORelease(KROConnect(m, 0));
  state.SetItemsProcessed(state.iterations() * kStates * kArcsPerState);
  KRORelease(m);
}
BENCHMARK(BM_ConnectCopy)->Unit(benchmark::kMillisecond);

void BM_ConnectInPlace(benchmark::State& state) {
  KRO* m = sample(false);
  for (auto _ : state) {
    state.PauseTiming();
    KRO* work = KROBasicClass->copy(m, KROBasicClass, KRODefaultHandle);
    state.ResumeTiming();
    KRORelease(KROConnect(work, 1));
  }
  state.SetItemsProcessed(state.iterations() * kStates * kArcsPerState);
  KRORelease(m);
}
BENCHMARK(BM_ConnectInPlace)->Unit(benchmark::kMillisecond);

void BM_TopSortInPlace(benchmark::State& state) {
  KRO* m = sample(true);
  for (auto _ : state) {
    state.PauseTiming();
    KRO* work = KROBasicClass->copy(m, KROBasicClass, KRODefaultHandle);
    state.ResumeTiming();
    KRORelease(KROTopSort(work, KROAnyArcFilt, 1));
  }
  state.SetItemsProcessed(state.iterations() * kStates * kArcsPerState / 2);
  KRORelease(m);
}
BENCHMARK(BM_TopSortInPlace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
