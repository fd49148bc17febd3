// The equivalence test's module: the zero-weight arc filter. One semiring comparison
// per arc.
#include "ops/equiv.h"

#include "core/semiring.h"

int32_t KRONZeroArcFilt(KRO* kro, int32_t, const KROArc* arc) {
  SMR* smr = kro->smr;
  return !smr->equal(smr, arc->cost, smr->zero);
}
