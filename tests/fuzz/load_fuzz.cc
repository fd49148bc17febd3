// Fuzz target: arbitrary bytes through the machine-file loader. Errors are thrown by
// the test handle and caught here; whatever a failed load allocated is freed with the
// handle. A machine that loads is written back out, which walks all of it.
#include <cstdint>
#include <cstdio>

#include "core/file.h"
#include "support/test_handle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  // The output stream is closed whatever the write reports (a loaded machine may
  // still fail the writer's verification).
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  KRO* m = nullptr;
  try {
    m = KROLoadStream(in, "fuzz", h);
    KROWriteOptions wo;
    KRODefaultWriteOptions(&wo);
    KROClass* cls = KROHdrWrite(out, m->cls, m->smr, &wo);
    cls->write(out, m, cls, &wo);
  } catch (const KroError&) {
  }
  KRORelease(m);
  fclose(out);
  free(buf);
  fclose(in);
  return 0;
}
