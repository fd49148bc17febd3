// Fuzz target: arbitrary bytes read as machine files of the grammar classes (failure,
// grammar edit and grammar replace machines, with their shared machines and arrays). A
// machine that loads is expanded over a bounded number of states, copied, written, and
// read back; the copy and the machine read back of a grammar replace machine must
// expand the same way. Errors are thrown by the test handle and caught here; what a
// failed operation allocated goes with it, and every grammar pass must be closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/delayed.h"
#include "core/file.h"
#include "fuzz/fuzz_io.h"
#include "grammar/pylio.h"
#include "grammar/pylreplace.h"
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
    // Grammar replace machines keep their state ids through copies and files.
    if (m->cls == &kro_pylreplace_class_rec && (walk(copy, 64) != text || walk(back, 64) != text))
      abort();
  } catch (const KroError&) {
    KROCopyTable = nullptr;  // a copy pass left by the error goes with the handle
  }
  // Grammar passes close as errors unwind them.
  if (PYLIO) abort();
  KRORelease(back);
  KRORelease(copy);
  KRORelease(m);
  return 0;
}
