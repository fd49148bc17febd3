// Rational operations: delayed chains of n operations on one instance (each step should
// cost the same whatever n is: the operations touch only the top states they change),
// and a union of 1,000 machines of 1,000 arcs each, delayed then expanded into a basic
// machine, next to the immediate fold that krounion runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "ops/rational.h"

namespace {

KRO* Operand(uint32_t seed, int32_t nstates, int32_t narcs) {
  KRO* k = KROCreate(0, KROBasicClass, SMRTropical);
  k->cls->addstates(k, nstates);
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < narcs; i++) {
    KROArc a = {static_cast<int32_t>(rng() % 50) + 1, 0, static_cast<float>(rng() % 1000) / 100.0f,
                static_cast<int32_t>(rng() % nstates)};
    a.olabel = a.ilabel;
    k->cls->addarcs(k, static_cast<int32_t>(rng() % nstates), &a, 1);
  }
  k->cls->setfinal(k, nstates - 1, 0.5f);
  return k;
}

const std::vector<KRO*>& Operands() {
  static std::vector<KRO*> ops = [] {
    std::vector<KRO*> v;
    for (uint32_t i = 0; i < 1000; i++) v.push_back(Operand(i, 100, 1000));
    return v;
  }();
  return ops;
}

// n delayed steps: union, concatenation and star in turn.
void BM_DelayedChain(benchmark::State& state) {
  KRO* a = Operands()[0];
  KRO* b = Operands()[1];
  for (auto _ : state) {
    KRO* inst = KROUnion(a, b, 2);
    for (int64_t i = 0; i < state.range(0); i++) {
      switch (i % 3) {
        case 0: inst = KROUnion(inst, b, 1); break;
        case 1: inst = KROConcat(inst, a, 1); break;
        default: inst = KROClosure(inst, 0, 1); break;
      }
    }
    KRORelease(inst);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DelayedChain)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_UnionOf1000Delayed(benchmark::State& state) {
  const auto& ops = Operands();
  for (auto _ : state) {
    KRO* inst = KROUnion(ops[0], ops[1], 2);
    for (size_t i = 2; i < ops.size(); i++) inst = KROUnion(inst, ops[i], 1);
    KRO* flat = KROConvert(inst, KROBasicClass, SMRTropical);
    benchmark::DoNotOptimize(flat);
    KRORelease(flat);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_UnionOf1000Delayed)->Unit(benchmark::kMillisecond);

void BM_UnionOf1000Immediate(benchmark::State& state) {
  const auto& ops = Operands();
  for (auto _ : state) {
    KRO* acc = KROUnion(ops[0], ops[1], 0);
    for (size_t i = 2; i < ops.size(); i++) acc = KROUnion(acc, ops[i], 1);
    KRORelease(acc);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_UnionOf1000Immediate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
