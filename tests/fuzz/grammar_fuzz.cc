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
#include "grammar/pylio.h"
#include "grammar/pylreplace.h"
#include "support/test_handle.h"

namespace {

// The first states of m in the state iterator's order, with their arcs and final
// weights, as text.
std::string walk(KRO* m, int32_t limit) {
  std::string out = std::to_string(m->cls->start(m)) + ";";
  KROStates st = KROStatesOpen(m);
  int32_t n = 0;
  for (int32_t s = st.next(&st); s >= 0 && n < limit; s = st.next(&st), n++) {
    out += std::to_string(s) + ":";
    KROArcs it = m->cls->arcsopen(m, s);
    for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it))
      out += std::to_string(a->ilabel) + "," + std::to_string(a->olabel) + ">" +
             std::to_string(a->nextstate) + " ";
    KROArcsClose(it);
    out += std::to_string(m->cls->final(m, s)) + "|";
  }
  st.close(&st);
  return out;
}

std::string written(KRO* m) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  KROWriteOptions wo;
  KRODefaultWriteOptions(&wo);
  try {
    KROClass* cls = KROHdrWrite(out, m->cls, m->smr, &wo);
    cls->write(out, m, cls, &wo);
  } catch (const KroError&) {
    fclose(out);
    free(buf);
    throw;
  }
  fclose(out);
  std::string s(buf, len);
  free(buf);
  return s;
}

// Read from a temporary file, so that the reader knows the bytes the file holds.
KRO* load(const std::string& bytes, SYSHandle* h) {
  FILE* in = tmpfile();
  if (!in) return nullptr;
  fwrite(bytes.data(), 1, bytes.size(), in);
  rewind(in);
  KRO* m = nullptr;
  try {
    m = KROLoadStream(in, "fuzz", h);
  } catch (const KroError&) {
    fclose(in);
    throw;
  }
  fclose(in);
  return m;
}

}  // namespace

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
