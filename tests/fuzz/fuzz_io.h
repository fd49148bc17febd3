// What the fuzz targets over machine files do with a machine that loads: walk its first
// states, write it, and read bytes back through a temporary file (so that readers know
// the bytes the file holds). Errors are thrown by the test handle.
#ifndef KRO_TESTS_FUZZ_FUZZ_IO_H
#define KRO_TESTS_FUZZ_FUZZ_IO_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/file.h"
#include "support/test_handle.h"

namespace fuzzio {

// The first states of m in the state iterator's order, with their arcs and final
// weights, as text.
inline std::string walk(KRO* m, int32_t limit) {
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

inline std::string written(KRO* m) {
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
inline KRO* load(const std::string& bytes, SYSHandle* h) {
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

}  // namespace fuzzio

#endif
