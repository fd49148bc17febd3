// Fuzz target: every machine that loads is epsilon-normalized in every mode (the lazy
// result expanded), with a threshold and with a state limit, on the output side and
// in the reverse direction. Pruning,
// whose potentials run over every arc, is tried only where every cycle converges: on
// acyclic machines, and on non-negative ones in a semiring whose plus selects.
// Classes that load without verification (const) are verified first. Errors (epsilon
// cycles that emit output or whose weights do not converge, cycles that write more
// output than they read) are thrown by the test handle and caught here.
#include <cstdint>
#include <cstdio>

#include "core/basic.h"
#include "core/dfs.h"
#include "core/file.h"
#include "core/semiring.h"
#include "core/verify.h"
#include "det/epsnormalize.h"
#include "lazy/project.h"
#include "lazy/reverse.h"
#include "fuzz/fuzz_machines.h"
#include "support/test_handle.h"

namespace {

// Runs one normalization and drops the result; a lazy result is expanded first.
void normalize(KRO* m, int mode, float threshold, int32_t nstates) {
  KROEpsNormalizeOptions o;
  KRODefaultEpsNormalizeOptions(&o, m->smr);
  o.mode = mode;
  o.threshold = threshold;
  o.nstates = nstates;
  KRO* r = KROOptEpsNormalize(mode == 1 ? FuzzCopy(m) : m, &o);
  if (r && r->cls->id == 0) KRORelease(FuzzCopy(r));
  KRORelease(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  KRO* m = nullptr;
  try {
    m = KROLoadStream(in, "fuzz", h);
    KROVerify(m, "fuzz");
    SMR* smr = m->smr;
    KRO* inv = KROInvert(m, 0);
    const bool prunable =
        FuzzAcyclic(m, KROAnyArcFilt) || (SMRTest(smr, SMR_PROP_SELECT) && FuzzNonnegative(m));
    KRO* r = KROReverse(m, 0);
    for (int mode : {0, 1, 2}) {
      normalize(m, mode, smr->zero, 0x7fffffff);
      if (!prunable) continue;
      normalize(m, mode, smr->one, 0x7fffffff);
      normalize(m, mode, smr->zero, 3);
    }
    KRORelease(KROInvert(KROEpsNormalize(KRORetain(inv), 1), 1));
    KRORelease(KROEpsNormalize(KROReverse(KROEpsNormalize(KRORetain(r), 1), 1), 1));
    KRORelease(r);
    KRORelease(inv);
  } catch (const KroError&) {
  }
  KRORelease(m);
  fclose(in);
  return 0;
}
