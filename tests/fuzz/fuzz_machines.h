// Questions the fuzz targets ask of a loaded machine before choosing what to run on it,
// computed here rather than read from the file, whose property words may claim anything.
#ifndef KRO_TESTS_FUZZ_FUZZ_MACHINES_H
#define KRO_TESTS_FUZZ_FUZZ_MACHINES_H

#include "core/basic.h"
#include "core/dfs.h"
#include "core/semiring.h"

inline KRO* FuzzCopy(KRO* m) { return KROBasicClass->copy(m, KROBasicClass, m->handle); }

// No cycle over the arcs filter keeps.
inline bool FuzzAcyclic(KRO* m, KROArcFilterFunc filter) {
  DFSParams p = DFSDefaultParams;
  p.filter = filter;
  KROComponentInfo info = {};
  krocomponents(m, &p, &info);
  return info.acyclic;
}

// No arc weight better than the semiring one.
inline bool FuzzNonnegative(KRO* m) {
  SMR* smr = m->smr;
  KROStates it = KROStatesOpen(m);
  bool ok = true;
  for (int32_t s = it.next(&it); s >= 0 && ok; s = it.next(&it)) {
    KROArc* arcs = nullptr;
    int32_t n = m->cls->arcs(m, s, &arcs);
    for (int32_t i = 0; i < n; i++)
      if (smr->less(smr, arcs[i].cost, smr->one)) ok = false;
  }
  it.close(&it);
  return ok;
}

#endif
