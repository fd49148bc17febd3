// The tail of the composition programs. Pruning and trimming both take the lazy
// composition as it is, so each composed state is computed when they first reach it;
// the lazy machine, its tuples and its operands go as soon as the copy is made.
#include "tools/lib/compfold.h"

#include "core/basic.h"
#include "core/semiring.h"
#include "shortest/connect.h"
#include "shortest/prune.h"

KRO* KROFoldFinish(KRO* acc, SMR* smr, float threshold, const KROFoldTail& tail) {
  if (tail.onepass) acc = KROConvert(acc, KROBasicClass, smr);
  if (!acc) return nullptr;
  if (!smr->equal(smr, threshold, smr->zero) || tail.nstates <= 0x7ffffffe) {
    KRO* result = KROPrune(acc, threshold, tail.nstates, 0);
    KRORelease(acc);
    return result;
  }
  if (tail.noconnect) return acc;
  KRO* result = KROConnect(acc, 0);
  KRORelease(acc);
  return result;
}
