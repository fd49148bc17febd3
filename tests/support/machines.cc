/*
 * Builds basic machines from arc lists, and renders any machine as text by reading it through its
 * class operations, so machines of different classes can be compared as strings.
 */
#include "support/machines.h"

#include <cstdio>

KRO* MakeBasic(SYSHandle* h, int type, SMR* smr, int nstates, int start,
               const std::vector<ArcSpec>& arcs,
               const std::vector<std::pair<int, float>>& finals) {
  KRO* m = KROOptCreate(type, KROBasicClass, smr, h);
  // States must exist before arcs and finals refer to them; an nstates of zero or less adds none.
  if (nstates > 0) m->cls->addstates(m, nstates);
  for (const ArcSpec& a : arcs) {
    KROArc arc = {a.ilabel, a.olabel, a.cost, a.to};
    // Arcs are added one call each, in list order.
    m->cls->addarcs(m, a.from, &arc, 1);
  }
  for (auto& [s, w] : finals) m->cls->setfinal(m, s, w);
  m->cls->setstart(m, start);
  return m;
}

std::string Describe(KRO* kro) {
  std::string out;
  char w[SMR_COST_TEXT_MAX], p[SMR_COST_TEXT_MAX], line[256];
  snprintf(line, sizeof line, "type %d start %d\n", kro->type, kro->cls->start(kro));
  out += line;
  KROStates it = KROStatesOpen(kro);
  // States are listed in the order KROStatesOpen gives, and each state's arcs in iterator order,
  // so two texts match only when these orders match too.
  for (int s = it.next(&it); s >= 0; s = it.next(&it)) {
    SMRCostToA(kro->smr, w, kro->cls->final(kro, s));
    SMRCostToA(kro->smr, p, kro->cls->potential(kro, s));
    snprintf(line, sizeof line, "%d final=%s pot=%s\n", s, w, p);
    out += line;
    KROArcs ai = kro->cls->arcsopen(kro, s);
    for (KROArc* a = KROArcsNext(ai); a != &KRONoArc; a = KROArcsNext(ai)) {
      SMRCostToA(kro->smr, w, a->cost);
      snprintf(line, sizeof line, "  %d:%d/%s -> %d\n", a->ilabel, a->olabel, w, a->nextstate);
      out += line;
    }
    KROArcsClose(ai);
  }
  // The state iterator is closed after the loop, as each arc iterator was before it.
  it.close(&it);
  return out;
}
