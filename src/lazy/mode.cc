// The mode word: the machine an eager operation works on, and the empty result of a
// lazy operation over a source without a start state. One capability test (cached in
// the class record) and at most one copy of the machine.
#include "lazy/mode.h"

#include "core/basic.h"

KRO* kro_mode_input(KRO* kro, int mode, uint32_t mask, uint32_t want) {
  if (mode == KRO_MODE_INPLACE) {
    if (KROTestClass(kro->cls, mask) == want) return kro;
    return KROConvert(kro, KROBasicClass, kro->smr);
  }
  return KROBasicClass->copy(kro, KROBasicClass, kro->handle);
}

bool kro_mode_lazy_empty(KRO* kro, int type, KRO** out) {
  if (kro->cls->start(kro) != -1) return false;
  *out = KROOptCreate(type, KROBasicClass, kro->smr, kro->handle);
  return true;
}
