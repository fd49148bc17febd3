// Cost of computing with weights through the semiring record against the same
// arithmetic written inline, for plus, times and closure of every built-in semiring
// and the min semiring; and cost text writing and reading against bare snprintf and
// strtod. Each iteration works through a fixed array of 4096 weights that are
// members of the semiring (and in the closure's domain), so no run takes an error
// path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "core/semiring.h"

namespace {

constexpr size_t kN = 4096;
constexpr float kInf = std::numeric_limits<float>::infinity();

enum Op { kPlus, kTimes, kClosure };

// Weights drawn for one semiring: closure-safe values ([0, 1) for real, 0 and 1 for
// boolean, non-negative for tropical and log) with a few zeros mixed in.
std::vector<float> Weights(SMR* smr, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), wide(0.0f, 50.0f);
  std::vector<float> w(kN);
  for (size_t i = 0; i < kN; i++) {
    if (smr->id == 1) w[i] = 0;
    else if (smr->id == 2) w[i] = static_cast<float>(rng() % 2);
    else if (smr->id == 4) w[i] = unit(rng) * 0.99f;
    else w[i] = (rng() % 64 == 0) ? kInf : wide(rng);
  }
  return w;
}

void ThroughRecord(benchmark::State& state, SMR* smr, Op op) {
  std::vector<float> a = Weights(smr, 1), b = Weights(smr, 2), out(kN);
  for (auto _ : state) {
    switch (op) {
      case kPlus:
        for (size_t i = 0; i < kN; i++) out[i] = smr->plus(smr, a[i], b[i]);
        break;
      case kTimes:
        for (size_t i = 0; i < kN; i++) out[i] = smr->times(smr, a[i], b[i]);
        break;
      case kClosure:
        for (size_t i = 0; i < kN; i++) out[i] = smr->closure(smr, a[i]);
        break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kN);
}

void ThroughMin(benchmark::State& state, SMR* base) {
  SMR* smr = SMRMinCreate(base);
  ThroughRecord(state, smr, kPlus);
  SMRMinFree(smr);
}

// The same arithmetic written in place, as a baseline for the indirect call.
template <class F>
void Inline(benchmark::State& state, SMR* smr, F f) {
  std::vector<float> a = Weights(smr, 1), b = Weights(smr, 2), out(kN);
  for (auto _ : state) {
    for (size_t i = 0; i < kN; i++) out[i] = f(a[i], b[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kN);
}

inline float sum_times(float a, float b) { return (a == kInf || b == kInf) ? kInf : a + b; }

float inline_log_plus(float a, float b) {
  if (a == kInf) return b;
  if (b == kInf) return a;
  double m = a < b ? a : b;
  double d = a == b ? 0.0 : std::fabs(static_cast<double>(a) - static_cast<double>(b));
  return static_cast<float>(m - std::log(1.0 + std::exp(-d)));
}

float inline_log_closure(float a, float) {
  if (a <= 0) return -kInf;
  return static_cast<float>(std::log(1.0 - std::exp(-static_cast<double>(a))));
}

#define RECORD_OPS(tag, smr)                                           \
  BENCHMARK_CAPTURE(ThroughRecord, tag##_plus, smr, kPlus);            \
  BENCHMARK_CAPTURE(ThroughRecord, tag##_times, smr, kTimes);          \
  BENCHMARK_CAPTURE(ThroughRecord, tag##_closure, smr, kClosure);      \
  BENCHMARK_CAPTURE(ThroughMin, tag##_min_plus, smr)

RECORD_OPS(trivial, SMRTrivial);
RECORD_OPS(boolean, SMRBoolean);
RECORD_OPS(tropical, SMRTropical);
RECORD_OPS(real, SMRReal);
RECORD_OPS(log, SMRLog);

BENCHMARK_CAPTURE(Inline, boolean_plus, SMRBoolean, [](float a, float b) { return a < b ? b : a; });
BENCHMARK_CAPTURE(Inline, boolean_times, SMRBoolean, [](float a, float b) { return a * b; });
BENCHMARK_CAPTURE(Inline, tropical_plus, SMRTropical, [](float a, float b) { return b < a ? b : a; });
BENCHMARK_CAPTURE(Inline, tropical_times, SMRTropical, sum_times);
BENCHMARK_CAPTURE(Inline, tropical_closure, SMRTropical, [](float a, float) {
  return a < -0.0009765625f ? -kInf : 0.0f;
});
BENCHMARK_CAPTURE(Inline, real_plus, SMRReal, [](float a, float b) { return a + b; });
BENCHMARK_CAPTURE(Inline, real_times, SMRReal, [](float a, float b) { return a * b; });
BENCHMARK_CAPTURE(Inline, real_closure, SMRReal, [](float a, float) { return 1 / (1 - a); });
BENCHMARK_CAPTURE(Inline, log_plus, SMRLog, inline_log_plus);
BENCHMARK_CAPTURE(Inline, log_times, SMRLog, sum_times);
BENCHMARK_CAPTURE(Inline, log_closure, SMRLog, inline_log_closure);

// ---- cost text.

// Costs as they appear in machines: mostly short decimals, some full-precision
// floats and a few infinities.
std::vector<float> TextCosts() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> wide(-100.0f, 100.0f);
  std::vector<float> c(kN);
  for (size_t i = 0; i < kN; i++) {
    switch (rng() % 8) {
      case 0: c[i] = kInf; break;
      case 1: case 2: case 3: c[i] = static_cast<float>(rng() % 1000) / 8; break;
      default: c[i] = wide(rng); break;
    }
  }
  return c;
}

std::vector<char> Texts(const std::vector<float>& costs) {
  std::vector<char> t(kN * SMR_COST_TEXT_MAX);
  for (size_t i = 0; i < kN; i++) SMRCostToA(SMRTropical, &t[i * SMR_COST_TEXT_MAX], costs[i]);
  return t;
}

void BM_CostToA(benchmark::State& state) {
  std::vector<float> c = TextCosts();
  char buf[SMR_COST_TEXT_MAX];
  for (auto _ : state) {
    for (size_t i = 0; i < kN; i++) {
      SMRCostToA(SMRTropical, buf, c[i]);
      benchmark::DoNotOptimize(buf);
    }
  }
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_CostToA);

void BM_Snprintf(benchmark::State& state) {
  std::vector<float> c = TextCosts();
  char buf[SMR_COST_TEXT_MAX];
  for (auto _ : state) {
    for (size_t i = 0; i < kN; i++) {
      snprintf(buf, sizeof buf, "%.9g", static_cast<double>(c[i]));
      benchmark::DoNotOptimize(buf);
    }
  }
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_Snprintf);

void BM_AToCost(benchmark::State& state) {
  std::vector<char> t = Texts(TextCosts());
  for (auto _ : state) {
    for (size_t i = 0; i < kN; i++) {
      char* end;
      benchmark::DoNotOptimize(SMRAToCost(SMRTropical, &t[i * SMR_COST_TEXT_MAX], &end));
    }
  }
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_AToCost);

void BM_Strtod(benchmark::State& state) {
  std::vector<char> t = Texts(TextCosts());
  for (auto _ : state) {
    for (size_t i = 0; i < kN; i++) {
      char* end;
      benchmark::DoNotOptimize(static_cast<float>(strtod(&t[i * SMR_COST_TEXT_MAX], &end)));
    }
  }
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_Strtod);

}  // namespace

BENCHMARK_MAIN();
