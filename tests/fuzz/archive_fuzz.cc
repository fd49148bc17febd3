// Fuzz target: arbitrary bytes read as an archive, machine after machine, until the end
// or the first error (thrown by the test handle). Every machine read is written back
// as an archive member, which walks all of it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/test_handle.h"
#include "tools/lib/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  KRO* m = nullptr;
  try {
    for (int n = 1; (m = KROArchiveRead(in, "fuzz", n)); n++) {
      KROArchiveWrite(out, m, "out", n);
      KRORelease(m);
      m = nullptr;
    }
  } catch (const KroError&) {
  }
  KRORelease(m);
  fclose(out);
  free(buf);
  fclose(in);
  return 0;
}
