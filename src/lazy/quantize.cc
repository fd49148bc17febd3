// Cost quantization: one walk over the states that rounds the final cost and then the
// costs of the state's own arc array in place, handing the array back with setarcs.
// Weights equal to the semiring zero (no final cost, the infinite cost of the tropical
// and log semirings) are left as they are; potentials, labels, the start state and the
// type are not touched.
#include "lazy/quantize.h"

#include <cmath>

#include "core/semiring.h"
#include "dst/handle.h"
#include "lazy/mode.h"

float kro_quantize_cost(float x, float delta) {
  float ratio = x / delta;
  double q = static_cast<double>(delta) * std::floor(static_cast<double>(ratio) + 0.5);
  return static_cast<float>(q);
}

KRO* KROQuantize(KRO* kro, float delta, int mode) {
  if (!(delta > 0) || !std::isfinite(delta)) {
    DSTError(kro->handle, "bad quantization delta, %g -- KROQuantize", static_cast<double>(delta));
    return nullptr;
  }
  KRO* m = kro_mode_input(kro, mode, KRO_CAN_SETFINAL | KRO_CAN_SETARCS,
                          KRO_CAN_SETFINAL | KRO_CAN_SETARCS);
  if (!m) return nullptr;
  SMR* smr = m->smr;
  KROClass* c = m->cls;
  float zero = smr->zero;
  KROStates it = KROStatesOpen(m);
  for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
    // The final cost first: changing a state may invalidate an arc array fetched before.
    float f = c->final(m, s);
    if (!smr->equal(smr, f, zero)) c->setfinal(m, s, kro_quantize_cost(f, delta));
    KROArc* arcs = nullptr;
    int32_t n = c->arcs(m, s, &arcs);
    for (int32_t i = 0; i < n; i++)
      if (!smr->equal(smr, arcs[i].cost, zero))
        arcs[i].cost = kro_quantize_cost(arcs[i].cost, delta);
    c->setarcs(m, s, arcs, n);
  }
  it.close(&it);
  return m;
}
