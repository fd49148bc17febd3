/*
 * Copies any machine into a new basic machine whose states follow printing order, start first, so
 * that tests can compare a machine with one read back from its text.
 */
#include "support/renumber.h"

#include <vector>

#include "core/basic.h"

KRO* InPrintingOrder(SYSHandle* h, KRO* kro) {
  int32_t n = kro->cls->numstates(kro);
  int32_t start = kro->cls->start(kro);
  std::vector<int32_t> order, id(static_cast<size_t>(n));
  if (start >= 0) order.push_back(start);
  for (int32_t s = 0; s < n; s++)
    if (s != start) order.push_back(s);
  // id inverts order: with three states and start 2, order is 2, 0, 1, and id maps 2, 0, 1 to 0,
  // 1, 2.
  for (int32_t i = 0; i < n; i++) id[static_cast<size_t>(order[static_cast<size_t>(i)])] = i;
  KRO* m = KROOptCreate(kro->type, KROBasicClass, kro->smr, h);
  if (n > 0) m->cls->addstates(m, n);
  for (int32_t i = 0; i < n; i++) {
    int32_t s = order[static_cast<size_t>(i)];
    m->cls->setfinal(m, i, kro->cls->final(kro, s));
    m->cls->setpotential(m, i, kro->cls->potential(kro, s));
    KROArc* arcs;
    int32_t na = kro->cls->arcs(kro, s, &arcs);
    for (int32_t j = 0; j < na; j++) {
      KROArc a = arcs[j];
      a.nextstate = id[static_cast<size_t>(a.nextstate)];
      m->cls->addarcs(m, i, &a, 1);
    }
  }
  m->cls->setstart(m, n > 0 ? 0 : -1);
  return m;
}
