// Fuzz target: arbitrary bytes read as machine files whose bodies hold shared
// sub-machines (replace machines, their arrays and nested headers). A machine that
// loads is expanded over a bounded number of states, copied, written, and read back;
// the copy and the machine read back of a replace machine must expand the same way. Errors are thrown by
// the test handle and caught here; what a failed operation allocated goes with it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/delayed.h"
#include "core/file.h"
#include "fuzz/fuzz_io.h"
#include "lazy/replace.h"
#include "support/test_handle.h"

using fuzzio::load;
using fuzzio::walk;
using fuzzio::written;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TestHandle h;
  DefaultHandleGuard guard(h);
  KRO* m = nullptr;
  KRO* copy = nullptr;
  KRO* back = nullptr;
  try {
    m = load(std::string(reinterpret_cast<const char*>(data), size), h);
    // States are ids in discovery order: walking ids below the number discovered
    // so far visits states the machine has handed out.
    std::string text = walk(m, 64);
    copy = m->cls->copy(m, m->cls, h);
    std::string bytes = written(m);
    back = load(bytes, h);
    // Replace machines keep their state ids through copies and files.
    if (m->cls == KROReplaceClass && (walk(copy, 64) != text || walk(back, 64) != text))
      abort();
  } catch (const KroError&) {
    KROCopyTable = nullptr;  // a copy pass left by the error goes with the handle
  }
  KRORelease(back);
  KRORelease(copy);
  KRORelease(m);
  return 0;
}
