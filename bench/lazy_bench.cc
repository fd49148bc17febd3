// The unary operations on a machine of one million arcs (100,000 states, 10 arcs
// each, random labels, costs and destinations): reversal, projection, inversion,
// quantization and arc sorting in their eager forms (copy included), and a full walk
// of every state's arcs through the lazy projection and the lazy arc sort next to the
// same walk over the source, which shows what a lazy layer adds per arc.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "core/basic.h"
#include "core/semiring.h"
#include "lazy/arcsort.h"
#include "lazy/project.h"
#include "lazy/quantize.h"
#include "lazy/reverse.h"

namespace {

constexpr int32_t kStates = 100000;
constexpr int32_t kArcsPerState = 10;
constexpr int64_t kArcs = int64_t{kStates} * kArcsPerState;

KRO* Machine() {
  static KRO* m = [] {
    KRO* k = KROCreate(1, KROBasicClass, SMRTropical);
    k->cls->addstates(k, kStates);
    std::mt19937 rng(7);
    KROArc arcs[kArcsPerState];
    for (int32_t s = 0; s < kStates; s++) {
      for (KROArc& a : arcs)
        a = {static_cast<int32_t>(rng() % 1000), static_cast<int32_t>(rng() % 1000),
             static_cast<float>(rng() % 10000) / 1000.0f, static_cast<int32_t>(rng() % kStates)};
      k->cls->setarcs(k, s, arcs, kArcsPerState);
      if (s % 10 == 0) k->cls->setfinal(k, s, 0.5f);
    }
    return k;
  }();
  return m;
}

// Every arc of every state through the machine's iterators.
int64_t Walk(KRO* m) {
  int64_t sum = 0;
  for (int32_t s = 0; s < kStates; s++) {
    KROArcs it = m->cls->arcsopen(m, s);
    for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it)) sum += a->olabel;
    KROArcsClose(it);
  }
  return sum;
}

void Items(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kArcs); }

void BM_Reverse(benchmark::State& state) {
  for (auto _ : state) KRORelease(KROReverse(Machine(), 0));
  Items(state);
}
BENCHMARK(BM_Reverse)->Unit(benchmark::kMillisecond);

void BM_ProjectEager(benchmark::State& state) {
  for (auto _ : state) KRORelease(KROProject(Machine(), 1, 0));
  Items(state);
}
BENCHMARK(BM_ProjectEager)->Unit(benchmark::kMillisecond);

void BM_InvertEager(benchmark::State& state) {
  for (auto _ : state) KRORelease(KROInvert(Machine(), 0));
  Items(state);
}
BENCHMARK(BM_InvertEager)->Unit(benchmark::kMillisecond);

void BM_QuantizeEager(benchmark::State& state) {
  for (auto _ : state) KRORelease(KROQuantize(Machine(), 0.0009765625f, 0));
  Items(state);
}
BENCHMARK(BM_QuantizeEager)->Unit(benchmark::kMillisecond);

void BM_ArcSortEager(benchmark::State& state) {
  for (auto _ : state) KRORelease(KROArcSort(Machine(), KROILabelCmp, nullptr, 0));
  Items(state);
}
BENCHMARK(BM_ArcSortEager)->Unit(benchmark::kMillisecond);

void BM_WalkSource(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Walk(Machine()));
  Items(state);
}
BENCHMARK(BM_WalkSource)->Unit(benchmark::kMillisecond);

void BM_WalkLazyProject(benchmark::State& state) {
  KRO* lazy = KROProject(Machine(), 1, 2);
  for (auto _ : state) benchmark::DoNotOptimize(Walk(lazy));
  KRORelease(lazy);
  Items(state);
}
BENCHMARK(BM_WalkLazyProject)->Unit(benchmark::kMillisecond);

void BM_WalkLazyArcSort(benchmark::State& state) {
  KRO* lazy = KROArcSort(Machine(), KROILabelCmp, nullptr, 2);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t s = 0; s < kStates; s++) {
      KROArc* arcs = nullptr;
      int32_t n = lazy->cls->arcs(lazy, s, &arcs);
      for (int32_t i = 0; i < n; i++) sum += arcs[i].olabel;
    }
    benchmark::DoNotOptimize(sum);
  }
  KRORelease(lazy);
  Items(state);
}
BENCHMARK(BM_WalkLazyArcSort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
