// Load, verify and dump of a basic machine of ten million arcs through a regular file.
// Reports file throughput (bytes per second); the goal is 500 MB/s or more.
//
// A load writes every byte of the machine into memory the process has not touched
// before, so its cost includes the kernel's page faults, which on some virtual
// machines are most of it. BM_LoadVerifyWarm keeps freed memory in the allocator
// between iterations and so measures the loader itself.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdlib>
#include <string>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"

namespace {

constexpr int kStates = 1000000;
constexpr int kArcsPerState = 10;

const std::string& sample_file() {
  static std::string path;
  if (!path.empty()) return path;
  char tmpl[] = "/tmp/kro_load_bench_XXXXXX";
  close(mkstemp(tmpl));
  path = tmpl;
  KRO* m = KROCreate(1, KROBasicClass, SMRTropical);
  m->cls->addstates(m, kStates);
  KROArc arcs[kArcsPerState];
  unsigned seed = 7;
  for (int s = 0; s < kStates; s++) {
    for (int k = 0; k < kArcsPerState; k++) {
      seed = seed * 1103515245u + 12345u;
      arcs[k] = {static_cast<int32_t>(seed % 5000), static_cast<int32_t>((seed >> 8) % 5000),
                 static_cast<float>(seed % 1000) / 100.0f, static_cast<int32_t>(seed % kStates)};
    }
    m->cls->addarcs(m, s, arcs, kArcsPerState);
  }
  m->cls->setfinal(m, kStates - 1, 0.0f);
  KRODump(path.c_str(), m);
  KRORelease(m);
  atexit([] { unlink(path.c_str()); });
  return path;
}

int64_t file_size(const std::string& path) {
  struct stat st;
  stat(path.c_str(), &st);
  return st.st_size;
}

void BM_LoadVerify(benchmark::State& state) {
  const std::string& path = sample_file();
  for (auto _ : state) {
    KRO* m = KROLoad(path.c_str());
    benchmark::DoNotOptimize(m);
    KRORelease(m);
  }
  state.SetBytesProcessed(state.iterations() * file_size(path));
}
BENCHMARK(BM_LoadVerify)->Unit(benchmark::kMillisecond);

void BM_LoadVerifyWarm(benchmark::State& state) {
  const std::string& path = sample_file();
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  KRORelease(KROLoad(path.c_str()));
  for (auto _ : state) {
    KRO* m = KROLoad(path.c_str());
    benchmark::DoNotOptimize(m);
    KRORelease(m);
  }
  state.SetBytesProcessed(state.iterations() * file_size(path));
}
BENCHMARK(BM_LoadVerifyWarm)->Unit(benchmark::kMillisecond);

void BM_Dump(benchmark::State& state) {
  const std::string& path = sample_file();
  KRO* m = KROLoad(path.c_str());
  std::string out = path + ".out";
  for (auto _ : state) KRODump(out.c_str(), m);
  state.SetBytesProcessed(state.iterations() * file_size(path));
  KRORelease(m);
  unlink(out.c_str());
}
BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
