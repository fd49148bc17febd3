// State sorting and topological sort.
//
// The copy path writes state order[s] of a new basic machine from state s of the
// input. The in-place path walks each cycle of the permutation: it holds the content
// of one state in a buffer, reads the content of the state it is about to overwrite
// into a second buffer, writes, and goes on with the second buffer, so every state is
// read once and written once. Destinations are mapped through the permutation as they
// are written. The permutation and every destination are checked against the state
// count before they index anything.
#include "shortest/topsort.h"

#include <utility>

#include "core/basic.h"
#include "core/props.h"
#include "dst/containers.h"

namespace {

// The content of one state with destinations already renumbered.
struct StateBuf {
  float potential;
  float final;
  KROArc* arcs;  // DSTVec
  int32_t narcs;
};

struct Sorter {
  KRO* kro;
  const int* order;
  int n;

  void read(int32_t s, StateBuf& b) const {
    KROClass* cls = kro->cls;
    b.potential = cls->potential(kro, s);
    b.final = cls->final(kro, s);
    KROArc* arcs = nullptr;
    int32_t na = cls->arcs(kro, s, &arcs);
    size_t k = 0;
    for (int32_t j = 0; j < na; j++) {
      KROArc a = arcs[j];
      if (a.nextstate < 0 || a.nextstate >= n) {
        DSTError(kro->handle, "bad destination state, %d, from state %d -- krosort", a.nextstate, s);
        continue;
      }
      a.nextstate = order[a.nextstate];
      DSTVecSet(b.arcs, k++, a);
    }
    b.narcs = static_cast<int32_t>(k);
  }

  static void write(KRO* m, int32_t t, const StateBuf& b) {
    KROClass* cls = m->cls;
    cls->setpotential(m, t, b.potential);
    cls->setfinal(m, t, b.final);
    cls->setarcs(m, t, b.arcs, b.narcs);
  }
};

// Capabilities of in-place sorting: every setter, and no renumbering of its own.
constexpr uint32_t INPLACE_MASK = 0x1003fd0;
constexpr uint32_t INPLACE_CAPS = 0x3fd0;

bool valid_order(KRO* kro, const int* order, int n) {
  if (KROTestClass(kro->cls, KRO_CAN_NUMSTATES)) {
    int32_t ns = kro->cls->numstates(kro);
    if (n > ns) {
      DSTError(kro->handle, "bad # of states, %d, for a machine of %d states -- krosort", n, ns);
      return false;
    }
  }
  for (int s = 0; s < n; s++)
    if (order[s] < 0 || order[s] >= n) {
      DSTError(kro->handle, "bad state order, %d, for state %d -- krosort", order[s], s);
      return false;
    }
  return true;
}

}  // namespace

KRO* krosort(KRO* kro, int* order, int n, int mode) {
  KROClass* cls = kro->cls;
  SYSHandle* h = kro->handle;
  if (n <= 0) return mode == 1 ? kro : KROOptCreate(kro->type, KROBasicClass, kro->smr, h);
  if (!valid_order(kro, order, n)) return nullptr;
  bool inplace = mode == 1 && KROTestClass(cls, INPLACE_MASK) == INPLACE_CAPS;
  int32_t start = cls->start(kro);
  int32_t newstart = start >= 0 && start < n ? order[start] : -1;
  Sorter sorter = {kro, order, n};
  StateBuf a = {0, 0, DSTVecCreate<KROArc>(h, 8, nullptr), 0};
  StateBuf b = {0, 0, DSTVecCreate<KROArc>(h, 8, nullptr), 0};
  KRO* result = kro;
  if (!a.arcs || !b.arcs) {
    result = nullptr;
  } else if (inplace) {
    uint8_t* marked = DSTClrAlloc<uint8_t>(h, static_cast<size_t>(n));
    if (marked) {
      for (int32_t s = 0; s < n; s++) {
        if (marked[s]) continue;  // its cycle is done
        sorter.read(s, a);
        for (int32_t t = order[s]; !marked[t]; t = order[t]) {
          sorter.read(t, b);
          Sorter::write(kro, t, a);
          marked[t] = 1;
          std::swap(a, b);
        }
      }
      h->memfree(h, marked);
    }
    cls->setstart(kro, newstart);
  } else {
    result = KROOptCreate(kro->type, KROBasicClass, kro->smr, h);
    if (result) {
      result->cls->addstates(result, n);
      for (int32_t s = 0; s < n; s++) {
        sorter.read(s, a);
        Sorter::write(result, order[s], a);
      }
      result->cls->setstart(result, newstart);
    }
    if (mode == 1) KRORelease(kro);
  }
  DSTVecFree(a.arcs);
  DSTVecFree(b.arcs);
  return result;
}

KRO* KROTopSort(KRO* kro, KROArcFilterFunc filter, int mode) {
  DFSParams p = DFSDefaultParams;
  p.filter = filter;
  int32_t* comp = nullptr;
  p.scc = &comp;
  KROComponentInfo info;
  int32_t n = krocomponents(kro, &p, &info);
  // In mode 1 the sort may release the input, so everything read from it is read now.
  SYSHandle* h = kro->handle;
  // Without a start state nothing was searched: the input kept in mode 1 may still
  // hold cycles and backward arcs among its states, so nothing is claimed for it.
  bool unsearched = n == 0 && mode == 1 && KROCountStates(kro) > 0;
  KRO* result;
  if (info.acyclic)
    result = krosort(kro, comp, n, mode);
  else
    result = mode == 1 ? kro : KROBasicClass->copy(kro, KROBasicClass, h);
  if (comp) h->memfree(h, comp);

  uint32_t mask = 0;
  if (filter == KROAnyArcFilt)
    mask = KRO_PROP_ACYCLIC | KRO_PROP_TOP_SORTED;
  else if (filter == KROIEpsArcFilt)
    mask = KRO_PROP_ACYCLIC_IEPS | KRO_PROP_TOP_SORTED_IEPS;
  else if (filter == KROEpsArcFilt)
    mask = KRO_PROP_ACYCLIC_EPS | KRO_PROP_TOP_SORTED_EPS;
  if (unsearched) mask = 0;
  if (result && mask && KROTestClass(result->cls, KRO_CAN_SETPROPS))
    result->cls->setprops(result, info.acyclic ? mask : 0, mask);
  return result;
}
