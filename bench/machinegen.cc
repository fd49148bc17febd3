// Generator of machine files for the program benchmarks, written to standard output:
//   machinegen N A L [-s S]
// a basic tropical transducer with N states (start 0), A arcs between random states
// with input and output labels 1..L and costs 0..9.999, every tenth state final with
// cost 0.5; S seeds the random generator. Arcs go to random source states, so a
// state's arcs are neither in label nor in cost order. Built by bench/run_lazy against
// the release library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 6 && !strcmp(argv[4], "-s"))) {
    fprintf(stderr, "usage: %s states arcs labels [-s seed]\n", argv[0]);
    return 1;
  }
  KRODefaultHandle->progname = argv[0];
  int32_t nstates = atoi(argv[1]), labels = atoi(argv[3]);
  long long narcs = atoll(argv[2]);
  if (nstates <= 0 || labels <= 0 || narcs < 0) {
    fprintf(stderr, "%s: states and labels must be positive, arcs not negative\n", argv[0]);
    return 1;
  }
  std::mt19937 rng(argc == 6 ? atoi(argv[5]) : 1);
  KRO* m = KROCreate(1, KROBasicClass, SMRTropical);
  m->cls->addstates(m, nstates);
  m->cls->setstart(m, 0);
  for (long long i = 0; i < narcs; i++) {
    KROArc a = {static_cast<int32_t>(rng() % labels) + 1, static_cast<int32_t>(rng() % labels) + 1,
                static_cast<float>(rng() % 10000) / 1000.0f, static_cast<int32_t>(rng() % nstates)};
    m->cls->addarcs(m, static_cast<int32_t>(rng() % nstates), &a, 1);
  }
  for (int32_t s = 0; s < nstates; s += 10) m->cls->setfinal(m, s, 0.5f);
  KRODump(nullptr, m);
  KRORelease(m);
  return 0;
}
