// Fuzz target: every machine that loads is read state by state through its own class
// (weights, the arcs slot and an iterator), converted into the prune, kro1, edit and
// string classes and back to basic, and edited in place through an edit machine over
// it; edit machines are also written and read back. Errors are thrown by the test
// handle and caught here; whatever an interrupted operation left behind is freed with
// the handle.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "classes/edit.h"
#include "classes/kro1.h"
#include "classes/prune.h"
#include "classes/string.h"
#include "core/basic.h"
#include "core/file.h"
#include "lazy/project.h"
#include "support/test_handle.h"

namespace {

// States read per machine: enough for every seed, bounded for large inputs.
constexpr int32_t MAX_STATES = 4096;

void walk(KRO* m) {
  KROStates it = KROStatesOpen(m);
  int32_t seen = 0;
  for (int32_t s = it.next(&it); s >= 0 && seen < MAX_STATES; s = it.next(&it), seen++) {
    m->cls->final(m, s);
    m->cls->potential(m, s);
    KROArc* arcs = nullptr;
    int32_t n = m->cls->arcs(m, s, &arcs);
    for (int32_t i = 0; i < n; i++) (void)arcs[i].nextstate;
    KROArcs ai = m->cls->arcsopen(m, s);
    for (KROArc* a = KROArcsNext(ai); a != &KRONoArc; a = KROArcsNext(ai)) (void)a->nextstate;
    KROArcsClose(ai);
  }
  it.close(&it);
}

// Writes m and loads the bytes again. The streams are closed whatever the write or the
// load reports (a writer may verify what it writes).
void round_trip(KRO* m, SYSHandle* h) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  bool written = false;
  try {
    KROWriteOptions wo;
    KRODefaultWriteOptions(&wo);
    KROClass* cls = KROHdrWrite(out, m->cls, m->smr, &wo);
    cls->write(out, m, cls, &wo);
    written = true;
  } catch (const KroError&) {
  }
  fclose(out);
  FILE* in = written ? fmemopen(buf, len, "rb") : nullptr;
  if (in) {
    try {
      KRO* back = KROLoadStream(in, "fuzz copy", h);
      walk(back);
      KRORelease(back);
    } catch (const KroError&) {
    }
    fclose(in);
  }
  free(buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  KRO* m = nullptr;
  try {
    m = KROLoadStream(in, "fuzz", h);
  } catch (const KroError&) {
  }
  fclose(in);
  if (!m) return 0;
  try {
    walk(m);
    if (m->cls->id == 20) round_trip(m, h);
  } catch (const KroError&) {
  }
  if (KROCountStates(m) > MAX_STATES) return 0;  // the handle frees m
  for (KROClass* cls : {KROPruneClass, KRO1Class, KROEditClass, KROCharStringClass,
                        KROIntStringClass}) {
    try {
      KRO* c = KROConvert(KRORetain(m), cls, m->smr);
      walk(c);
      KRO* back = KROConvert(c, KROBasicClass, c->smr);
      walk(back);
      KRORelease(back);
    } catch (const KroError&) {
    }
  }
  try {
    KRO* e = KROEdit(m, KROBasicClass);
    KRO* p = KROInvert(KROProject(e, 1, 1), 1);
    walk(p);
    round_trip(p, h);
    KRORelease(p);
  } catch (const KroError&) {
  }
  KRORelease(m);
  return 0;
}
