// Reversal in two passes. The first walks the source once, in the order of its state
// iterator, and appends every reversed arc to a scratch list together with the state
// it leaves from (state 0 for the epsilon arc to each final state, t + 1 for an arc
// into t), counting the arcs of each result state on the way. The second gives every
// result state an array of exactly its count and fills the arrays from the list in
// list order, so each state's arcs come in the order the source walk met them: state
// 0's in the order of the final states, state t + 1's grouped by the visiting order of
// their source states and in arc order within each. Time linear in states and arcs;
// scratch space 20 bytes per arc and 8 bytes per state.
#include "lazy/reverse.h"

#include <algorithm>

#include "core/basic.h"
#include "core/semiring.h"
#include "dst/containers.h"

namespace {

struct Scratch {
  KROArc* arcs = nullptr;     // reversed arcs in walk order (DSTVec)
  int32_t* from = nullptr;    // the result state each arc leaves from (DSTVec)
  int32_t* count = nullptr;   // arcs per result state (DSTVec, default 0)
  float* pot = nullptr;       // potentials per result state (DSTVec, default one)
  ~Scratch() {
    DSTVecFree(arcs);
    DSTVecFree(from);
    DSTVecFree(count);
    DSTVecFree(pot);
  }
};

// Fills r (a new basic machine without states) with the reversal of kro, whose start
// state is start. Returns false when an allocation failed and the error returned.
bool reverse_into(KRO* r, KRO* kro, int32_t start) {
  SYSHandle* h = kro->handle;
  SMR* smr = kro->smr;
  KROClass* c = kro->cls;
  int32_t zero = 0;
  Scratch sc;
  sc.arcs = DSTVecCreate<KROArc>(h, 16, nullptr);
  sc.from = DSTVecCreate<int32_t>(h, 16, nullptr);
  sc.count = DSTVecCreate<int32_t>(h, 16, &zero);
  sc.pot = DSTVecCreate<float>(h, 16, &smr->one);
  if (!sc.arcs || !sc.from || !sc.count || !sc.pot) return false;

  // The result has states 0 .. nstates - 1: the new start, and s + 1 for every state
  // the walk visits or an arc reaches (the start state is always visited).
  int64_t nstates = std::max<int64_t>(1, static_cast<int64_t>(start) + 2);
  size_t narcs = 0;
  auto add = [&](int32_t from, KROArc arc) {
    DSTVecSet(sc.arcs, narcs, arc);
    DSTVecSet(sc.from, narcs, from);
    narcs++;
    DSTVecSet(sc.count, static_cast<size_t>(from), DSTVecGet(sc.count, from) + 1);
  };

  bool ok = true;
  KROStates it = KROStatesOpen(kro);
  for (int32_t s = it.next(&it); s >= 0 && ok; s = it.next(&it)) {
    int32_t rs = s + 1;
    nstates = std::max<int64_t>(nstates, static_cast<int64_t>(rs) + 1);
    KROArc* arcs = nullptr;
    int32_t n = c->arcs(kro, s, &arcs);
    for (int32_t i = 0; i < n; i++) {
      const KROArc& a = arcs[i];
      if (a.nextstate < 0 || a.nextstate == INT32_MAX) {
        DSTError(h, "bad destination state %d -- KROReverse", a.nextstate);
        ok = false;
        break;
      }
      int32_t t = a.nextstate + 1;
      nstates = std::max<int64_t>(nstates, static_cast<int64_t>(t) + 1);
      add(t, {a.ilabel, a.olabel, a.cost, rs});
    }
    DSTVecSet(sc.pot, static_cast<size_t>(rs), c->potential(kro, s));
    float f = c->final(kro, s);
    if (!smr->equal(smr, f, smr->zero)) add(0, {0, 0, f, rs});
  }
  it.close(&it);
  if (!ok) return false;
  if (nstates > INT32_MAX) {
    h->error(h, "memory allocation failed");
    return false;
  }

  if (r->cls->addstates(r, static_cast<int32_t>(nstates)) != 0) return false;
  auto* d = static_cast<KROBasicData*>(r->data);
  for (int32_t q = 0; q < d->nstates; q++) {
    KROBasicState& st = d->states[q];
    int32_t n = DSTVecGet(sc.count, q);
    st.potential = DSTVecGet(sc.pot, q);
    if (n == 0) continue;
    st.arcs = DSTAlloc<KROArc>(h, static_cast<size_t>(n));
    if (!st.arcs) return false;
    st.maxarcs = n;  // narcs stays 0: the fill below counts up to n
  }
  for (size_t i = 0; i < narcs; i++) {
    KROBasicState& st = d->states[sc.from[i]];
    st.arcs[st.narcs++] = sc.arcs[i];
  }
  r->cls->setstart(r, 0);
  r->cls->setpotential(r, 0, smr->one);
  r->cls->setfinal(r, start + 1, smr->one);
  return true;
}

}  // namespace

KRO* KROReverse(KRO* kro, int release) {
  KRO* r = KROOptCreate(kro->type, KROBasicClass, kro->smr, kro->handle);
  int32_t start = kro->cls->start(kro);
  if (r && start >= 0 && !reverse_into(r, kro, start)) {
    KRORelease(r);
    r = nullptr;
  }
  if (release == 1) KRORelease(kro);
  return r;
}
