// Composition on lexicon-sized machines.
//
// Lexicon: a prefix tree of about 100,000 states over random words of 3 to 10 letters
// (26 letters, skewed toward the first ones so that prefixes are shared), read as a
// transducer from words to letters: the letters are written on the way down, the word
// is read on the last arc, which returns to the start (final), so the lexicon loops
// over sequences of words. Acceptor: 100,000 random states over the letters, three
// arcs each, one state in ten final. Transducer: one state mapping every letter to
// itself and the six rarest also to their lower neighbour, for a chain of three
// operands.
//
// Each benchmark composes and trims into a basic machine (mode 0, as the programs do
// through the lazy machine and KROConnect) and reports composed states and arcs, the
// memory the machines held before the operation, and the process's peak resident
// memory. The peak is process-wide: bench/run runs each benchmark in a
// process of its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <random>
#include <utility>

#include "core/basic.h"
#include "core/semiring.h"
#include "ops/compose.h"

namespace {

constexpr int kLetters = 26;
constexpr int kLexiconStates = 100000;
constexpr int kAcceptorStates = 100000;

double rss_mb() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return static_cast<double>(resident) * 4096.0 / (1 << 20);
}

double peak_mb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Letters 1..26 with a skew toward the low ones; word ids from 100 on.
KRO* lexicon() {
  std::mt19937 rng(5);
  KRO* m = KROCreate(1, KROBasicClass, SMRTropical);
  KROClass* c = m->cls;
  c->addstates(m, 1);
  c->setfinal(m, 0, 0.f);
  std::map<std::pair<int32_t, int32_t>, int32_t> child;
  int32_t words = 0;
  while (c->numstates(m) < kLexiconStates) {
    int len = 3 + static_cast<int>(rng() % 8);
    int32_t s = 0;
    for (int i = 0; i < len - 1; i++) {
      uint32_t r = rng() % (kLetters * kLetters);
      int32_t letter = 1 + static_cast<int32_t>(r % kLetters * (r / kLetters) / kLetters);
      auto [it, fresh] = child.emplace(std::make_pair(s, letter), 0);
      if (fresh) {
        it->second = c->addstates(m, 1);
        KROArc a = {0, letter, 0.f, it->second};
        c->addarcs(m, s, &a, 1);
      }
      s = it->second;
    }
    int32_t letter = 1 + static_cast<int32_t>(rng() % kLetters);
    KROArc last = {100 + words++, letter, static_cast<float>(rng() % 8) * 0.5f, 0};
    c->addarcs(m, s, &last, 1);
  }
  return m;
}

KRO* acceptor() {
  std::mt19937 rng(9);
  KRO* m = KROCreate(0, KROBasicClass, SMRTropical);
  KROClass* c = m->cls;
  c->addstates(m, kAcceptorStates);
  for (int32_t s = 0; s < kAcceptorStates; s++) {
    KROArc arcs[3];
    for (KROArc& a : arcs) {
      int32_t letter = 1 + static_cast<int32_t>(rng() % kLetters);
      a = {letter, letter, static_cast<float>(rng() % 4) * 0.25f,
           static_cast<int32_t>(rng() % kAcceptorStates)};
    }
    c->setarcs(m, s, arcs, 3);
    if (rng() % 10 == 0) c->setfinal(m, s, 0.f);
  }
  return m;
}

KRO* neighbours() {
  KRO* m = KROCreate(1, KROBasicClass, SMRTropical);
  KROClass* c = m->cls;
  c->addstates(m, 1);
  c->setfinal(m, 0, 0.f);
  for (int32_t l = 1; l <= kLetters; l++) {
    KROArc arcs[2] = {{l, l, 0.f, 0}, {l, l - 1, 1.f, 0}};
    c->addarcs(m, 0, arcs, l > 20 ? 2 : 1);
  }
  return m;
}

void report(benchmark::State& state, KRO* result, double inputs) {
  KROClass* c = result->cls;
  int64_t arcs = 0, n = c->numstates(result);
  for (int32_t s = 0; s < n; s++) arcs += c->numarcs(result, s);
  state.counters["states"] = static_cast<double>(n);
  state.counters["arcs"] = static_cast<double>(arcs);
  state.counters["inputs_MB"] = inputs;
  state.counters["peak_MB"] = peak_mb();
}

void BM_LexiconWithAcceptor(benchmark::State& state) {
  KRO* l = lexicon();
  KRO* a = acceptor();
  double inputs = rss_mb();
  for (auto _ : state) {
    KRO* r = KROCompose(l, a, 0);
    state.PauseTiming();
    report(state, r, inputs);
    KRORelease(r);
    state.ResumeTiming();
  }
  KRORelease(l);
  KRORelease(a);
}
BENCHMARK(BM_LexiconWithAcceptor)->Unit(benchmark::kMillisecond)->Iterations(3);

// (lexicon o neighbours) o acceptor: the inner composition is lazy and iterated by the
// outer one, as krocompose folds.
void BM_ChainOfThree(benchmark::State& state) {
  KRO* l = lexicon();
  KRO* t = neighbours();
  KRO* a = acceptor();
  double inputs = rss_mb();
  for (auto _ : state) {
    KRO* inner = KROCompose(l, t, 2);
    KRO* r = KROCompose(inner, a, 0);
    KRORelease(inner);
    state.PauseTiming();
    report(state, r, inputs);
    KRORelease(r);
    state.ResumeTiming();
  }
  KRORelease(l);
  KRORelease(t);
  KRORelease(a);
}
BENCHMARK(BM_ChainOfThree)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
