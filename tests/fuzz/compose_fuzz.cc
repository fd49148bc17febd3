// Fuzz target: every machine that loads is composed with itself under the three
// epsilon filters, through basic, searchable and lazy operands, trimmed, and also
// composed lazily as the first and as the second operand of a second composition;
// acceptors are intersected with themselves and have a fixed small language taken
// away. Errors are thrown by the test handle and caught here.
#include <cstdint>
#include <cstdio>

#include "classes/indexed.h"
#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "ops/compose.h"
#include "shortest/connect.h"
#include "support/test_handle.h"

namespace {

// Composition of n-state machines meets up to n * n tuples per filter state; chains of
// three are kept to small machines so that a run stays short.
constexpr int32_t kChainStates = 40;

KRO* in_class(KRO* m, KROClass* cls) { return cls->copy(m, cls, m->handle); }

void compose_all(KRO* a, KRO* b) {
  for (const KROEpsFilter* f : {KROMatchEpsFilt, KROSeqEpsFilt, KRONullEpsFilt}) {
    KROComposeOptions o;
    KRODefaultComposeOptions(&o);
    o.filter = f;
    KRORelease(KROOptCompose(a, b, &o));
  }
}

// The strings 1 and 1 2, costless and deterministic.
KRO* small_language(KRO* like) {
  KRO* m = KROOptCreate(0, KROBasicClass, like->smr, like->handle);
  KROClass* c = m->cls;
  c->addstates(m, 3);
  KROArc a = {1, 1, like->smr->one, 1}, b = {2, 2, like->smr->one, 2};
  c->addarcs(m, 0, &a, 1);
  c->addarcs(m, 1, &b, 1);
  c->setfinal(m, 1, like->smr->one);
  c->setfinal(m, 2, like->smr->one);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  try {
    KRO* m = KROLoadStream(in, "fuzz", h);
    KRO* out = in_class(m, KROOutputIndexedClass);
    KRO* inp = in_class(m, KROInputIndexedClass);
    compose_all(m, m);
    compose_all(out, inp);
    compose_all(out, m);
    compose_all(m, inp);
    if (m->cls->numstates(m) <= kChainStates) {
      KRO* lazy = KROCompose(m, m, 2);
      KRORelease(KROCompose(lazy, m, 0));
      KRORelease(KROCompose(m, lazy, 0));
      KRORelease(lazy);
    }
    if (m->type == 0) {
      KRORelease(KROIntersect(m, inp, 0));
      KRO* lang = small_language(m);
      KRORelease(KRODifference(m, lang, 0));
      KRORelease(lang);
    }
    KRORelease(inp);
    KRORelease(out);
    KRORelease(m);
  } catch (const KroError&) {
  }
  fclose(in);
  return 0;
}
