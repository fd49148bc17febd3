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

#include "fuzz/fuzz_io.h"

namespace {

// What the machine that load makes writes, or false when the load or the write
// reports an error (or load makes nothing).
template <class Load>
bool load_and_write(Load load, std::string* out) {
  KRO* m = nullptr;
  bool ok = false;
  try {
    m = load();
    if (m) {
      *out = fuzzio::written(m);
      ok = true;
    }
  } catch (const KroError&) {
  }
  KRORelease(m);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  std::string from_memory, from_file;
  bool memory_ok = load_and_write([&] { return KROLoadStream(in, "fuzz", h); }, &from_memory);
  fclose(in);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  bool made = true;  // false: no temporary file could be made, which is no finding
  bool file_ok = load_and_write(
      [&]() -> KRO* {
        KRO* m = fuzzio::load(bytes, h);
        made = m != nullptr || !memory_ok;
        return m;
      },
      &from_file);
  if (made && (file_ok != memory_ok || from_file != from_memory)) abort();
  return 0;
}
