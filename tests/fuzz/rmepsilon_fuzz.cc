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
#include <cstdint>
#include <cstdio>

#include "core/basic.h"
#include "core/file.h"
#include "core/dfs.h"
#include "core/semiring.h"
#include "core/verify.h"
#include "det/rmepsilon.h"
#include "lazy/reverse.h"
#include "support/test_handle.h"

namespace {

KRO* copy_of(KRO* m) { return KROBasicClass->copy(m, KROBasicClass, m->handle); }

// Computed here, not read from the file: a loaded machine may claim any property.
bool acyclic(KRO* m, KROArcFilterFunc filter) {
  DFSParams p = DFSDefaultParams;
  p.filter = filter;
  KROComponentInfo info = {};
  krocomponents(m, &p, &info);
  return info.acyclic;
}

bool nonnegative(KRO* m) {
  SMR* smr = m->smr;
  KROStates it = KROStatesOpen(m);
  bool ok = true;
  for (int32_t s = it.next(&it); s >= 0 && ok; s = it.next(&it)) {
    KROArc* arcs = nullptr;
    int32_t n = m->cls->arcs(m, s, &arcs);
    for (int32_t i = 0; i < n; i++)
      if (smr->less(smr, arcs[i].cost, smr->one)) ok = false;
  }
  it.close(&it);
  return ok;
}

// Runs one removal and drops the result; a lazy result is expanded first.
void remove(KRO* m, const KRORmEpsilonOptions& base, int mode, float threshold, int32_t nstates) {
  KRORmEpsilonOptions o = base;
  o.mode = mode;
  o.threshold = threshold;
  o.nstates = nstates;
  KRO* r = KROOptRmEpsilon(mode == 1 ? copy_of(m) : m, &o);
  if (r && r->cls->id == 0) KRORelease(copy_of(r));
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
    if (!acyclic(m, KROIEpsArcFilt)) base.delta = 1e30f;
    const bool prunable =
        acyclic(m, KROAnyArcFilt) || (SMRTest(smr, SMR_PROP_SELECT) && nonnegative(m));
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
