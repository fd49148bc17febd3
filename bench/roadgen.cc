// Generator of the machines of the main-road benchmarks, written to standard output as
// basic tropical machine files:
//   roadgen lattice N     an acyclic acceptor lattice over states 0..N: three parallel
//                         arcs per step with labels 1..1000 and costs 0..9.99, and a
//                         skip arc over two steps from every tenth state; N is final
//   roadgen steps N       an acceptor lattice of N steps, three arcs per step over the
//                         labels 1..10 (costs 0..9.99); the last state is final
//   roadgen follower P    a deterministic transducer over the labels 1..10 whose state
//                         is the last label read and a position counter modulo P
//                         (10 P states, 10 arcs each, sorted on the input label); it
//                         writes label l read after label k as 10 k + l; every state
//                         is final
// Built by bench/run against the release library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"

namespace {

std::mt19937 rng(7);

float cost() { return static_cast<float>(rng() % 1000) / 100.0f; }

KRO* lattice(int32_t n, int32_t labels, bool skips) {
  KRO* m = KROCreate(0, KROBasicClass, SMRTropical);
  m->cls->addstates(m, n + 1);
  m->cls->setstart(m, 0);
  for (int32_t s = 0; s < n; s++) {
    for (int k = 0; k < 3; k++) {
      int32_t l = static_cast<int32_t>(rng() % labels) + 1;
      KROArc a = {l, l, cost(), s + 1};
      m->cls->addarcs(m, s, &a, 1);
    }
    if (skips && s % 10 == 0 && s + 2 <= n) {
      int32_t l = static_cast<int32_t>(rng() % labels) + 1;
      KROArc a = {l, l, cost(), s + 2};
      m->cls->addarcs(m, s, &a, 1);
    }
  }
  m->cls->setfinal(m, n, 0.0f);
  return m;
}

KRO* follower(int32_t period) {
  KRO* m = KROCreate(1, KROBasicClass, SMRTropical);
  m->cls->addstates(m, 10 * period);
  m->cls->setstart(m, 0);
  for (int32_t k = 0; k < 10; k++) {
    for (int32_t p = 0; p < period; p++) {
      int32_t s = k * period + p;
      for (int32_t l = 1; l <= 10; l++) {
        KROArc a = {l, 10 * k + l, cost(), (l - 1) * period + (p + 1) % period};
        m->cls->addarcs(m, s, &a, 1);
      }
      m->cls->setfinal(m, s, 0.0f);
    }
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  KRODefaultHandle->progname = argv[0];
  int32_t n = argc == 3 ? atoi(argv[2]) : 0;
  KRO* m = nullptr;
  if (n > 0 && !strcmp(argv[1], "lattice")) m = lattice(n, 1000, true);
  if (n > 0 && !strcmp(argv[1], "steps")) m = lattice(n, 10, false);
  if (n > 0 && !strcmp(argv[1], "follower")) m = follower(n);
  if (!m) {
    fprintf(stderr, "usage: %s lattice|steps|follower N\n", argv[0]);
    return 1;
  }
  KRODump(nullptr, m);
  KRORelease(m);
  return 0;
}
