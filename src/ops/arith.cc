// Cost arithmetic over the eager state walk of the mode convention: the machine to
// rewrite comes from kro_mode_input, and each state's final weight, potential and arcs
// are rewritten as the walk reaches it.
#include "ops/arith.h"

#include <cmath>

#include "core/semiring.h"
#include "lazy/mode.h"

// Worked number: with only KRO_ARITH_EXP set, x = 0, mult = 2 and add = 1, exp gives 1 and the
// fused step gives 2 * 1 + 1 = 3; the clamp looks only at this final y, never at the exp or log
// results.
float cstarith(uint32_t flags, float x, double mult, double add) {
  if (flags & KRO_ARITH_EXP) x = static_cast<float>(exp(static_cast<double>(x)));
  if (flags & KRO_ARITH_LOG) x = static_cast<float>(log(static_cast<double>(x)));
  float y = static_cast<float>(fma(mult, static_cast<double>(x), add));
  if ((flags & KRO_ARITH_CLAMP) && y < 0.0f) y = 0.0f;
  return y;
}

KRO* KROArith(KRO* kro, uint32_t flags, double mult, double add, int32_t state, int32_t label,
              int inplace) {
  // Done before the capability mask is built, so a label-restricted call never asks the class to
  // set final weights or potentials.
  if (label != -1) flags &= ~(KRO_ARITH_FINALS | KRO_ARITH_POTENTIALS);
  uint32_t need = 0;
  if (flags & KRO_ARITH_ARCS) need |= KRO_CAN_SETARCS;
  if (flags & KRO_ARITH_FINALS) need |= KRO_CAN_SETFINAL;
  if (flags & KRO_ARITH_POTENTIALS) need |= KRO_CAN_SETPOTENTIAL;
  KRO* m = kro_mode_input(kro, inplace == 1 ? KRO_MODE_INPLACE : KRO_MODE_COPY, need, need);
  if (!m) return nullptr;
  SMR* smr = m->smr;
  KROClass* cls = m->cls;
  bool zeros = flags & KRO_ARITH_ZEROS;
  auto rewrite = [&](float w) {
    // Weights equal to the semiring zero pass through unchanged unless KRO_ARITH_ZEROS is set.
    return zeros || !smr->equal(smr, w, smr->zero) ? cstarith(flags, w, mult, add) : w;
  };
  kro_edit_arcs(m, [&](int32_t s, KROArc* arcs, int32_t n) -> int32_t {
    // The callback returns -1 both for a skipped state and when arcs are not rewritten, and n only
    // after rewriting arcs.
    if (state != -1 && s != state) return -1;
    // Final weight and potential of each visited state are rewritten before its arcs.
    if (flags & KRO_ARITH_FINALS) cls->setfinal(m, s, rewrite(cls->final(m, s)));
    if (flags & KRO_ARITH_POTENTIALS) cls->setpotential(m, s, rewrite(cls->potential(m, s)));
    if (!(flags & KRO_ARITH_ARCS)) return -1;
    for (int32_t i = 0; i < n; i++)
      if (label == -1 || arcs[i].ilabel == label) arcs[i].cost = rewrite(arcs[i].cost);
    return n;
  });
  return m;
}
