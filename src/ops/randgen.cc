// Random paths. A walk keeps the state it stands on in the source and the last state of
// its chain in the result; a step adds one state and one arc to the chain, which also
// takes the source state's potential. The end of a walk gives the chain's last state
// the final weight and potential of the source state where the walk stopped.
#include "ops/randgen.h"

#include <cmath>
#include <cstdlib>

#include "core/basic.h"
#include "core/semiring.h"

namespace {

// The chance of a way out of cost c, relative to the cheapest way out (cost least):
// exp(-(c - least)) is at most 1 and is 1 for the cheapest, so large costs neither
// overflow the total nor underflow it to zero, and the ratios stay those of exp(-c).
// A cost equal to least (an infinite one too) counts fully.
inline double chance(float c, double least) {
  return c == least ? 1.0 : exp(-(static_cast<double>(c) - least));
}

}  // namespace

KROArc* choose_arc(KRO* kro, int32_t s, int uniform, int stopatfinal) {
  KROArc* arcs = nullptr;
  int32_t n = kro->cls->arcs(kro, s, &arcs);
  if (n <= 0) return nullptr;
  double u = rand() / 2147483647.0;
  SMR* smr = kro->smr;
  float f = kro->cls->final(kro, s);
  bool final = !smr->equal(smr, f, smr->zero);
  if (final && stopatfinal) return nullptr;
  double stop = 0.0, total = 0.0, least = 0.0;
  if (uniform) {
    if (final) stop = 1.0;
    total = stop + n;
  } else {
    least = final ? f : INFINITY;
    for (int32_t i = 0; i < n; i++) least = fmin(least, arcs[i].cost);
    // No way out with a finite cost: every chance is zero as before, and the scan
    // falls through to the last arc.
    if (least == INFINITY) least = 0.0;
    if (final) stop = chance(f, least);
    total = stop;
    for (int32_t i = 0; i < n; i++) total += chance(arcs[i].cost, least);
  }
  double target = u * total;
  if (target < stop) return nullptr;
  double sum = stop;
  for (int32_t i = 0; i < n; i++) {
    sum += uniform ? 1.0 : chance(arcs[i].cost, least);
    if (sum > target) return &arcs[i];
  }
  return &arcs[n - 1];  // rounding left the target at the very top
}

KRO* KRORandGen(KRO* kro, int32_t count, int uniform, int stopatfinal, int32_t maxlen,
                int32_t seed) {
  KRO* result = KROOptCreate(kro->type, KROBasicClass, kro->smr, kro->handle);
  if (!result) return nullptr;
  KROClass* in = kro->cls;
  KROClass* out = result->cls;
  int32_t start = in->start(kro);
  if (start < 0) return result;
  if (seed != 0) srand(static_cast<unsigned>(seed));
  out->addstates(result, 1);
  out->setstart(result, 0);
  for (int32_t walk = 0; walk < count; walk++) {
    int32_t cur = 0, q = start;
    for (int32_t length = 0;; length++) {
      KROArc* a = choose_arc(kro, q, uniform, stopatfinal);
      if (!a || length >= maxlen) break;
      KROArc step = *a;
      step.nextstate = out->addstates(result, 1);
      if (step.nextstate < 0) return result;  // the handle reported the failure
      out->addarcs(result, cur, &step, 1);
      out->setpotential(result, cur, in->potential(kro, q));
      cur = step.nextstate;
      q = a->nextstate;
    }
    out->setfinal(result, cur, in->final(kro, q));
    out->setpotential(result, cur, in->potential(kro, q));
  }
  return result;
}
