// Arc sum and state forwarding. Both are one pass over the states that compacts each
// state's own arc array in place and hands the kept prefix back with setarcs. The arc
// sum relies on the order of KROILabelCmp (input label, output label, destination), in
// which parallel arcs are adjacent, so folding needs only the last kept arc; it sorts
// first, in place, unless the machine is known to be sorted already. Forwarding
// deletes the states mapped away with one deletestates call at the end.
#include "det/arcsum.h"

#include "core/props.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "lazy/arcsort.h"
#include "lazy/mode.h"

KRO* KROArcSum(KRO* kro, int mode) {
  KRO* m = kro_mode_input(kro, mode, KRO_CAN_SETARCS, KRO_CAN_SETARCS);
  if (!m) return nullptr;
  if (!KROTest(m, KRO_PROP_ILABEL_SORTED)) {
    m = KROArcSort(m, KROILabelCmp, nullptr, KRO_MODE_INPLACE);
    if (!m) return nullptr;
  }
  SMR* smr = m->smr;
  float zero = smr->zero;
  kro_edit_arcs(m, [&](int32_t, KROArc* arcs, int32_t n) {
    int32_t kept = 0;
    for (int32_t i = 0; i < n; i++) {
      const KROArc a = arcs[i];
      KROArc* last = kept > 0 ? &arcs[kept - 1] : nullptr;
      if (last && last->ilabel == a.ilabel && last->olabel == a.olabel &&
          last->nextstate == a.nextstate)
        last->cost = smr->plus(smr, last->cost, a.cost);  // a sum that comes out zero stays
      else if (!smr->equal(smr, a.cost, zero))
        arcs[kept++] = a;
    }
    return kept;
  });
  return m;
}

void kroforward(KRO* kro, int* map) {
  KROClass* c = kro->cls;
  int32_t n = c->numstates(kro);
  if (n <= 0) return;
  int32_t* gone = DSTStackCreate<int32_t>(kro->handle, 8);
  if (!gone) return;
  kro_edit_arcs(kro, [&](int32_t s, KROArc* arcs, int32_t narcs) {
    if (map[s] == -1) {
      DSTStackPush(gone, s);
      return -1;
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < narcs; i++) {
      int32_t d = arcs[i].nextstate;
      if (d < 0 || d >= n || map[d] == -1) continue;
      arcs[kept] = arcs[i];
      arcs[kept++].nextstate = map[d];
    }
    return kept;
  });
  int32_t start = c->start(kro);
  if (start >= 0 && start < n) c->setstart(kro, map[start]);
  if (!DSTStackEmpty(gone))
    c->deletestates(kro, gone, static_cast<int32_t>(DSTStackSize(gone)));
  DSTStackFree(gone);
}
