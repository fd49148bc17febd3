// Fuzz target: every machine that loads goes through synchronization (expanded, lazy
// and pruned), best paths (one, several, several unique) and the equivalence test
// with itself and with an arc-sorted copy. Errors are thrown by the test handle and
// caught here. Synchronization can grow exponentially with the number of paths, so
// only machines of a few states take it; pruning, best paths and equivalence run
// distance computations, so they take only machines whose distances settle.
#include <cstdint>
#include <cstdio>

#include "core/basic.h"
#include "core/file.h"
#include "core/props.h"
#include "core/semiring.h"
#include "lazy/arcsort.h"
#include "ops/bestpath.h"
#include "ops/equiv.h"
#include "ops/synchronize.h"
#include "support/test_handle.h"

namespace {

template <class F>
void attempt(F f) {
  try {
    f();
  } catch (const KroError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  KRO* m = nullptr;
  attempt([&] { m = KROLoadStream(in, "fuzz", h); });
  fclose(in);
  if (!m) return 0;
  SMR* smr = m->smr;
  // A file's property words may claim anything: the machine is taken as a basic copy
  // whose properties are unknown (setting its start forgets them) and tested afresh.
  attempt([&] {
    KRO* b = KROConvert(m, KROBasicClass, smr);
    m = b;
    if (m) m->cls->setstart(m, m->cls->start(m));
  });
  if (!m) return 0;
  // Distances settle quickly on an acyclic machine, and on a cyclic one only where plus
  // selects and no weight is below one: under log and real, cycles whose weights add up
  // past one make every distance creep toward minus infinity a float step at a time.
  bool settles = false, acyclic = false;
  attempt([&] {
    uint32_t p = KROTest(m, KRO_PROP_NONNEGATIVE | KRO_PROP_ACYCLIC);
    acyclic = (p & KRO_PROP_ACYCLIC) != 0;
    settles = acyclic || ((p & KRO_PROP_NONNEGATIVE) && SMRTest(smr, SMR_PROP_SELECT));
  });
  if (KROCountStates(m) <= 8) {
    attempt([&] { KRORelease(KROSynchronize(m, 0)); });
    attempt([&] {
      KRO* lazy = KROSynchronize(m, 2);
      KRORelease(KROConvert(lazy, KROBasicClass, smr));
    });
    // Pruning computes potentials, which settle only without weights below one.
    if (settles)
      attempt([&] {
        KROSynchronizeOptions opts;
        KRODefaultSynchronizeOptions(&opts, smr);
        opts.threshold = smr->one;
        opts.nstates = 5;
        KRORelease(KROOptSynchronize(m, &opts));
      });
  }
  if (settles) {
    for (int n : {1, 3}) {
      // Unique paths go through determinization, which never ends on a cyclic machine
      // without the twins property (a transducer with two outputs for one input).
      for (int unique : {0, 1})
        if (!unique || acyclic)
          attempt([&] { KRORelease(KROBestPaths(m, n, smr->zero, 0x7fffffff, unique)); });
    }
    attempt([&] { KROEquiv(m, m); });
    attempt([&] {
      KRO* sorted = KROArcSort(m, KROILabelCmp, nullptr, 0);
      KROEquiv(m, sorted);
      KRORelease(sorted);
    });
  }
  KRORelease(m);
  return 0;
}
