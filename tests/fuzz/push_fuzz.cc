// Fuzz target: every machine that loads goes through label pushing in both
// directions, with and without the caps that keep the topology, by copy and in place,
// and through reweighting by the potentials it carries, in both directions and with
// every residual placement. Errors are thrown by the test handle and caught here.
// Cost pushing adds only a distance computation in front of reweighting, and that
// computation does not settle on every loadable machine (weights that are not a number,
// log or real cycles that sum past one), so it is left out.
#include <cstdint>
#include <cstdio>

#include "core/basic.h"
#include "core/file.h"
#include "shortest/push.h"
#include "support/test_handle.h"

namespace {

KRO* copy_of(KRO* m) { return KROBasicClass->copy(m, KROBasicClass, m->handle); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  KRO* m = nullptr;
  try {
    m = KROLoadStream(in, "fuzz", h);
  } catch (const KroError&) {
  }
  fclose(in);
  if (!m) return 0;
  for (uint32_t f : {0x201u, 0x202u, 0x203u, 0x601u, 0x602u}) {
    try {
      KRORelease(KROPush(m, f, 0));
    } catch (const KroError&) {
    }
    try {
      KRORelease(KROPush(copy_of(m), f, 1));
    } catch (const KroError&) {
    }
  }
  for (unsigned f : {0x1u, 0x2u, 0x21u, 0x22u, 0x81u, 0x83u}) {
    try {
      KRORelease(KROReweight(m, f, 0));
    } catch (const KroError&) {
    }
  }
  KRORelease(m);
  return 0;
}
