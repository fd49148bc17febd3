// Fuzz target: arbitrary bytes through the machine-file loader, from a stream in memory
// and from a regular file (which bounds every count by its size, reads a basic
// machine's arcs into one block and its records through a staging buffer). Errors are
// thrown by the test handle and caught here; whatever a failed load allocated is freed
// with the handle. A machine that loads is written back out, which walks all of it;
// the two loads must agree on whether the bytes hold a machine, and on what it writes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/file.h"
#include "support/test_handle.h"

namespace {

// Loads a machine from in and returns what it writes, or false when the load (or the
// write) reports an error.
bool load_and_write(FILE* in, SYSHandle* h, std::string* written) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  if (!out) return false;
  KRO* m = nullptr;
  bool ok = false;
  try {
    m = KROLoadStream(in, "fuzz", h);
    KROWriteOptions wo;
    KRODefaultWriteOptions(&wo);
    KROClass* cls = KROHdrWrite(out, m->cls, m->smr, &wo);
    cls->write(out, m, cls, &wo);
    ok = true;
  } catch (const KroError&) {
  }
  KRORelease(m);
  // The output stream is closed whatever the write reports.
  fclose(out);
  if (ok) written->assign(buf, len);
  free(buf);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  std::string from_memory, from_file;
  bool memory_ok = load_and_write(in, h, &from_memory);
  fclose(in);

  FILE* file = tmpfile();
  if (!file) return 0;
  if (fwrite(data, 1, size, file) == size && fflush(file) == 0 && fseek(file, 0, SEEK_SET) == 0) {
    bool file_ok = load_and_write(file, h, &from_file);
    if (file_ok != memory_ok || from_file != from_memory) abort();
  }
  fclose(file);
  return 0;
}
