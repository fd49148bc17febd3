// Fuzz target: every machine that loads has its epsilons removed under both standard
// filters in every mode (the lazy result expanded), with a threshold and with a state
// limit, in place and lazily, and in the reverse direction. A machine with an epsilon
// cycle runs with a delta so coarse that every closure settles at once: a cycle that
// does not converge (a real weight of at least one, a negative tropical cycle) would
// otherwise take millions of relaxations before the floats stop changing. For the same
// reason pruning, whose potentials run over every arc with the standard delta, is
// tried only where every cycle converges: on acyclic machines, and on non-negative
// ones in a semiring whose plus selects. Classes that load without verification
// (const) are verified first: a weight that is no member of the semiring (NaN) never
// lets a distance settle on a cycle. Errors are thrown by the test handle and caught
// here.
#include <cfloat>
#include <cstdint>
#include <cstdio>

#include "core/basic.h"
#include "core/file.h"
#include "core/dfs.h"
#include "core/semiring.h"
#include "core/verify.h"
#include "det/rmepsilon.h"
#include "lazy/reverse.h"
#include "fuzz/fuzz_machines.h"
#include "support/test_handle.h"

namespace {

// Runs one removal and drops the result; a lazy result is expanded first.
void remove(KRO* m, const KRORmEpsilonOptions& base, int mode, float threshold, int32_t nstates) {
  KRORmEpsilonOptions o = base;
  o.mode = mode;
  o.threshold = threshold;
  o.nstates = nstates;
  KRO* r = KROOptRmEpsilon(mode == 1 ? FuzzCopy(m) : m, &o);
  if (r && r->cls->id == 0) KRORelease(FuzzCopy(r));
  KRORelease(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  try {
    KRO* m = KROLoadStream(in, "fuzz", h);
    KROVerify(m, "fuzz");
    SMR* smr = m->smr;
    KRORmEpsilonOptions base;
    KRODefaultRmEpsilonOptions(&base, smr);
    if (!FuzzAcyclic(m, KROIEpsArcFilt)) {
      // A negative epsilon cycle in a semiring whose plus selects never settles: every
      // round lowers the distance by the cycle's weight until the float range runs out,
      // a hundred million relaxations for a cycle of -1e30, whatever the delta.
      if (SMRTest(smr, SMR_PROP_SELECT) && !FuzzNonnegative(m)) {
        KRORelease(m);
        fclose(in);
        return 0;
      }
      // The largest float: any change between two finite distances is within it, so
      // a closure settles at its first finite value (a cycle of -1e37 next to one of
      // -6e32 would otherwise step down by 6e32 half a million times); a step to an
      // infinity still counts.
      base.delta = FLT_MAX;
    }
    const bool prunable =
        FuzzAcyclic(m, KROAnyArcFilt) || (SMRTest(smr, SMR_PROP_SELECT) && FuzzNonnegative(m));
    for (KROArcFilterFunc filter : {KROEpsArcFilt, KROIEpsArcFilt}) {
      base.filter = filter;
      for (int mode : {0, 1, 2}) {
        remove(m, base, mode, smr->zero, 0x7fffffff);
        if (!prunable) continue;
        // The semiring one as a threshold keeps the best paths (where one is better
        // than zero); the trivial semiring never prunes.
        remove(m, base, mode, smr->one, 0x7fffffff);
        remove(m, base, mode, smr->zero, 3);
      }
    }
    base.filter = KROEpsArcFilt;
    KRO* r = KROReverse(m, 0);
    KRO* once = KROOptRmEpsilon(r, &base);  // mode 0: r stays ours
    KRORelease(r);
    KRORelease(KRORmEpsilon(KROReverse(once, 1), 1));
    KRORelease(m);
  } catch (const KroError&) {
  }
  fclose(in);
  return 0;
}
