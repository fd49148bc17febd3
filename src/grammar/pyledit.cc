// The grammar edit class: the class record and the body.
//
// The start state read from a file is checked against the states of the wrapped
// machine before the machine is built, so a crafted file cannot send callers to a state
// the wrapped machine does not have.
#include "grammar/pyledit.h"

#include "core/delayed.h"
#include "core/semiring.h"
#include "grammar/pylio.h"

namespace {

PYLEditData* rec(KRO* kro) { return static_cast<PYLEditData*>(kro->data); }

int32_t pyledit_init(KRO* kro) {
  PYLEditData* d = rec(kro);
  return d->start != -1 ? d->start : d->kro->cls->start(d->kro);
}

float pyledit_final(KRO* kro, int32_t s) {
  PYLEditData* d = rec(kro);
  return s == d->finalstate ? d->finalcost : d->kro->cls->final(d->kro, s);
}

float pyledit_potential(KRO* kro, int32_t s) {
  KRO* w = rec(kro)->kro;
  return w->cls->potential(w, s);
}

int32_t pyledit_arcs(KRO* kro, int32_t s, KROArc** out) {
  KRO* w = rec(kro)->kro;
  return w->cls->arcs(w, s, out);
}

// The arcs are the wrapped machine's: its own iterator hands them out.
KROArcs pyledit_arcsopen(KRO* kro, int32_t s) {
  KRO* w = rec(kro)->kro;
  return w->cls->arcsopen(w, s);
}

void pyledit_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  PYLEditData* d = rec(kro);
  KRORelease(d->kro);
  h->memfree(h, d);
  h->memfree(h, kro);
}

int32_t pyledit_write(FILE* fp, KRO* kro, KROClass*, KROWriteOptions* wo) {
  PYLEditData* d = rec(kro);
  PYLWritePass p(fp, kro->handle, wo);
  if (!p.ok) return -1;
  fwrite(&d->start, 4, 1, fp);
  fwrite(&d->finalstate, 4, 1, fp);
  unsigned char cost[4];
  SMRCostToBytes(kro->smr, cost, d->finalcost);
  fwrite(cost, 1, 4, fp);
  return PYLWriteKro(fp, d->kro, wo);
}

KRO* pyledit_read(FILE* fp, KROClass*, SMR* smr, KROReadOptions* ro) {
  SYSHandle* h = ro->handle;
  PYLReadLevel level(ro);
  if (!level.ok) return nullptr;
  PYLReadPass p(fp, ro);
  if (!p.ok) return nullptr;
  int32_t w[2];
  unsigned char cost[4];
  if (fread(w, 4, 2, fp) != 2 || fread(cost, 1, 4, fp) != 4) {
    DSTError(h, "read failed, file=\"%s\" -- pyledit_read", ro->source);
    return nullptr;
  }
  if (ro->byteorder == 2) {
    DSTNByteSwap(w, w, 4, 2);
    DSTNByteSwap(cost, cost, 4, 1);
  }
  float finalcost = SMRBytesToCost(smr, cost);
  KRO* kro = PYLReadKro(fp, ro);
  if (!kro) return nullptr;
  int32_t start = w[0];
  if (start != -1 && (start < 0 || start >= pyl_state_limit(kro))) {
    KRORelease(kro);
    DSTError(h, "bad start state %d, file=\"%s\" -- pyledit_read", start, ro->source);
    return nullptr;
  }
  return PYLEdit(kro, start, w[1], finalcost, 1);
}

KRO* pyledit_copy(KRO* src, KROClass*, SYSHandle*) {
  // A machine of another class becomes an edit that changes nothing, over its copy.
  if (src->cls != &kro_pyledit_class_rec) return PYLEdit(src, -1, -1, src->smr->zero, 0);
  PYLEditData* d = rec(src);
  PYLCopyPass p(src->handle);
  if (!p.ok) return nullptr;
  KRO* w = PYLCopyKro(d->kro);
  if (!w) return nullptr;
  return PYLEdit(w, d->start, d->finalstate, d->finalcost, 1);
}

}  // namespace

KROClass kro_pyledit_class_rec = {
    .name = "pyledit", .id = 0,
    .start = pyledit_init,
    .final = pyledit_final,
    .potential = pyledit_potential,
    .arcs = pyledit_arcs,
    .arcsopen = pyledit_arcsopen,
    .free = pyledit_free,
    .props = kro_null_props,
    .copy = pyledit_copy,
    .read = pyledit_read,
    .write = pyledit_write,
};

KRO* PYLEdit(KRO* kro, int start, int finalstate, float finalcost, int mode) {
  SYSHandle* h = kro->handle;
  if (mode == 2)
    KRORetain(kro);
  else if (mode != 1)
    kro = kro_safe_copy(kro);
  if (!kro) return nullptr;
  auto* d = DSTClrAlloc<PYLEditData>(h, 1);
  if (!d) return KRORelease(kro), nullptr;
  d->kro = kro;
  d->start = start;
  d->finalstate = finalstate;
  d->finalcost = finalcost;
  KRO* m = KROCreateObject(d, kro->type, &kro_pyledit_class_rec, kro->smr, h);
  if (!m) {
    h->memfree(h, d);
    KRORelease(kro);
  }
  return m;
}
