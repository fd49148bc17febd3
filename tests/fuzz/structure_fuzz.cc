// Fuzz target: every machine that loads (and so passes verification) goes through the
// structure analyses: the full property test, trimming by copy and in place with and
// without every root, and topological sorting under the three filters, by copy and in
// place. Errors are thrown by the test handle and caught here.
#include <cstdint>
#include <cstdio>

#include "core/basic.h"
#include "core/file.h"
#include "core/props.h"
#include "shortest/connect.h"
#include "shortest/topsort.h"
#include "support/test_handle.h"

namespace {

KRO* copy_of(KRO* m) { return KROBasicClass->copy(m, KROBasicClass, m->handle); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  try {
    KRO* m = KROLoadStream(in, "fuzz", h);
    KROTest(m, KRO_ALL_PROPS);
    for (int keep : {0, 1}) {
      KROConnectOptions opts;
      KRODefaultConnectOptions(&opts);
      opts.keep_all_roots = keep;
      KRORelease(KROOptConnect(m, &opts));
      opts.mode = 1;
      KRORelease(KROOptConnect(copy_of(m), &opts));
    }
    for (KROArcFilterFunc filter : {KROAnyArcFilt, KROIEpsArcFilt, KROEpsArcFilt}) {
      KRORelease(KROTopSort(m, filter, 0));
      KRORelease(KROTopSort(copy_of(m), filter, 1));
    }
    KRORelease(m);
  } catch (const KroError&) {
  }
  fclose(in);
  return 0;
}
