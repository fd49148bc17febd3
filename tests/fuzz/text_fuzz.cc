// Fuzz target: arbitrary bytes through the text machine reader. The first byte picks
// the type and the semiring. A machine that compiles is printed in the long form and
// compiled again, which must give the same machine (its states are already numbered in
// printing order) up to weights the semiring counts as equal. Errors are thrown by the
// test handle and caught here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/basic.h"
#include "core/semiring.h"
#include "support/test_handle.h"
#include "tools/lib/text.h"

namespace {

// The text writes a weight the semiring counts as its one (say -0 for 0) as one.
bool same_weight(SMR* smr, float a, float b) {
  return memcmp(&a, &b, sizeof a) == 0 || smr->equal(smr, a, b);
}

bool same_machine(KRO* a, KRO* b) {
  int32_t n = a->cls->numstates(a);
  if (n != b->cls->numstates(b) || a->cls->start(a) != b->cls->start(b) || a->type != b->type ||
      a->smr != b->smr)
    return false;
  for (int32_t s = 0; s < n; s++) {
    if (!same_weight(a->smr, a->cls->final(a, s), b->cls->final(b, s)) ||
        !same_weight(a->smr, a->cls->potential(a, s), b->cls->potential(b, s)))
      return false;
    KROArc *x, *y;
    int32_t na = a->cls->arcs(a, s, &x);
    int32_t nb = b->cls->arcs(b, s, &y);
    if (na != nb) return false;
    for (int32_t i = 0; i < na; i++)
      if (x[i].ilabel != y[i].ilabel || x[i].olabel != y[i].olabel ||
          !same_weight(a->smr, x[i].cost, y[i].cost) || x[i].nextstate != y[i].nextstate)
        return false;
  }
  return true;
}

KRO* read_text(const void* data, size_t size, int type, SMR* smr, SYSHandle* h) {
  FILE* in = size ? fmemopen(const_cast<void*>(data), size, "r") : fopen("/dev/null", "r");
  if (!in) return nullptr;
  struct Closer {
    FILE* fp;
    ~Closer() { fclose(fp); }
  } closer{in};
  return kro_text_read(in, "fuzz", type, KROBasicClass, smr, nullptr, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  SMR* const semirings[] = {SMRTrivial, SMRBoolean, SMRTropical, SMRReal, SMRLog};
  int type = data[0] & 1;
  SMR* smr = semirings[(data[0] >> 1) % 5];
  TestHandle h;
  DefaultHandleGuard guard(h);
  KRO* m = nullptr;
  try {
    m = read_text(data + 1, size - 1, type, smr, h);
  } catch (const KroError&) {
    return 0;
  }
  if (!m) return 0;
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  if (kro_text_write(out, m, 1, nullptr) != 0) abort();
  fclose(out);
  // The printed form must compile back to the same machine.
  KRO* back = read_text(buf, len, 0, SMRTropical, h);
  if (!back || !same_machine(m, back)) abort();
  free(buf);
  KRORelease(back);
  KRORelease(m);
  return 0;
}
