// Loading and walking a ten-million-arc machine from a regular file: the const class
// (one mapping plus the validation pass, then reads in place) against the same machine
// as a basic file (every state and arc array allocated and filled from the stream).
// The machine has one million states of ten arcs each; both files are written once,
// into temporary files that are removed at exit. "Load" releases the machine right
// away ("LoadOnly"), or first visits every arc through the arcs slot.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "classes/const.h"
#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"

namespace {

constexpr int32_t kStates = 1000000;
constexpr int32_t kArcsPerState = 10;

struct Files {
  std::string konst, basic;
  Files() {
    konst = Temp();
    basic = Temp();
    KRO* m = KROCreate(0, KROBasicClass, SMRTropical);
    m->cls->addstates(m, kStates);
    KROArc arcs[kArcsPerState];
    for (int32_t s = 0; s < kStates; s++) {
      for (int32_t k = 0; k < kArcsPerState; k++)
        arcs[k] = {k + 1, k + 1, 0.5f * static_cast<float>(k),
                   static_cast<int32_t>((s * 7919LL + k * 104729LL) % kStates)};
      m->cls->addarcs(m, s, arcs, kArcsPerState);
    }
    m->cls->setfinal(m, kStates - 1, 0.0f);
    KRODump(basic.c_str(), m);
    m = KROConvert(m, KROConstClass, SMRTropical);
    KRODump(konst.c_str(), m);
    KRORelease(m);
  }
  ~Files() {
    unlink(konst.c_str());
    unlink(basic.c_str());
  }
  static std::string Temp() {
    char tmpl[] = "/tmp/kro_const_bench_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) abort();
    close(fd);
    return tmpl;
  }
};

const Files& GetFiles() {
  static Files files;
  return files;
}

int64_t Walk(KRO* m) {
  int64_t sum = 0;
  int32_t n = m->cls->numstates(m);
  for (int32_t s = 0; s < n; s++) {
    KROArc* a = nullptr;
    int32_t k = m->cls->arcs(m, s, &a);
    for (int32_t i = 0; i < k; i++) sum += a[i].nextstate;
  }
  return sum;
}

void LoadWalk(benchmark::State& state, bool konst, bool walk) {
  const Files& f = GetFiles();
  const char* path = konst ? f.konst.c_str() : f.basic.c_str();
  for (auto _ : state) {
    KRO* m = KROLoad(path);
    if (walk) benchmark::DoNotOptimize(Walk(m));
    KRORelease(m);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kStates} * kArcsPerState);
}

BENCHMARK_CAPTURE(LoadWalk, Const, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadWalk, Basic, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadWalk, ConstLoadOnly, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadWalk, BasicLoadOnly, false, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
