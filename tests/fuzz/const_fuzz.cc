// Fuzz target: arbitrary const bodies behind a const header, loaded from a regular
// (memory) file so that the reader measures, maps and verifies the block; a machine
// that loads is walked state by state, its properties are computed, and it is written
// back out. Errors are thrown by the test handle and caught here.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "core/file.h"
#include "core/props.h"
#include "core/semiring.h"
#include "support/test_handle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("const_fuzz", 0);
  if (fd < 0) return 0;
  FILE* fp = fdopen(fd, "w+b");
  if (!fp) {
    close(fd);
    return 0;
  }
  const int32_t id = 7;
  fwrite("KRO\n", 1, 4, fp);
  fwrite(&id, 4, 1, fp);
  fwrite(data, 1, size, fp);
  fflush(fp);
  rewind(fp);
  TestHandle h;
  DefaultHandleGuard guard(h);
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  KRO* m = nullptr;
  try {
    m = KROLoadStream(fp, "fuzz", h);
    int32_t n = m->cls->numstates(m);
    int64_t sum = m->cls->start(m);
    for (int32_t s = 0; s < n; s++) {
      KROArcs it = m->cls->arcsopen(m, s);
      for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it)) sum += a->nextstate;
      KROArcsClose(it);
      sum += m->cls->final(m, s) != m->smr->zero;
    }
    KROTest(m, KRO_ALL_PROPS);
    KROWriteOptions wo;
    KRODefaultWriteOptions(&wo);
    KROClass* cls = KROHdrWrite(out, m->cls, m->smr, &wo);
    cls->write(out, m, cls, &wo);
    (void)sum;
  } catch (const KroError&) {
  }
  KRORelease(m);  // a mapped body holds a mapping and a descriptor until then
  fclose(out);
  free(buf);
  fclose(fp);
  return 0;
}
