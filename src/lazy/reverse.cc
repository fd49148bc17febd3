// Reversal in two passes. The first walks the source once, in the order of its state
// iterator, counting the arcs of each result state (state 0 gets the epsilon arc to
// each final state, t + 1 an arc for each arc into t). The second gives every result
// state exactly its count of places in one block and fills them in walk order, so each
// state's arcs come in the order the source walk met them: state 0's in the order of
// the final states, state t + 1's grouped by the visiting order of their source states
// and in arc order within each. The second pass walks a stored source again; a lazy
// source is walked once, its reversed arcs kept in a scratch list (20 bytes per arc)
// between the passes. Time linear in states and arcs; 8 bytes per result state.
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

// The result's size: the new start, and s + 1 for every state the walk visits or an
// arc reaches (the start state is always visited).
struct Size {
  int64_t nstates;
  size_t narcs = 0;
  explicit Size(int32_t start) : nstates(std::max<int64_t>(1, static_cast<int64_t>(start) + 2)) {}
  void state(int64_t rs) { nstates = std::max(nstates, rs + 1); }
};

bool bad_destination(SYSHandle* h, int32_t t) {
  if (t >= 0 && t != INT32_MAX) return false;
  DSTError(h, "bad destination state %d -- KROReverse", t);
  return true;
}

// Gives r (a basic machine with its states added) one block holding count[q] arcs for
// each result state q, and fills it: walk(put) calls put(q, arc) for every arc of the
// result in order, and each arc goes to the next free place of state q.
template <class Walk>
bool fill_block(KRO* r, const int32_t* count, int32_t nstates, size_t narcs, Walk walk) {
  SYSHandle* h = r->handle;
  int64_t* next = DSTAlloc<int64_t>(h, static_cast<size_t>(nstates));
  KROArc* block = narcs ? DSTAlloc<KROArc>(h, narcs) : nullptr;
  if (!next || (narcs && (!block || !KROBasicAdoptBlock(r, block)))) {
    h->memfree(h, next);
    return false;
  }
  int64_t pos = 0;
  for (int32_t q = 0; q < nstates; q++) {
    next[q] = pos;
    pos += count[q];
  }
  walk([&](int32_t q, const KROArc& arc) { block[next[q]++] = arc; });
  pos = 0;
  for (int32_t q = 0; q < nstates; q++) {
    KROBasicPlaceArcs(r, q, block + pos, count[q]);
    pos += count[q];
  }
  h->memfree(h, next);
  return true;
}

// Fills r (a new basic machine without states) with the reversal of kro, whose start
// state is start. Returns false when an allocation failed and the error returned.
//
// A machine that counts its states keeps its arcs, so it is walked twice: once to
// count the arcs of every result state, once to put them in place. Any other machine
// (a lazy one computes its arcs on each visit) is walked once into a scratch list.
bool reverse_into(KRO* r, KRO* kro, int32_t start) {
  SYSHandle* h = kro->handle;
  SMR* smr = kro->smr;
  KROClass* c = kro->cls;
  int32_t zero = 0;
  Scratch sc;
  sc.count = DSTVecCreate<int32_t>(h, 16, &zero);
  sc.pot = DSTVecCreate<float>(h, 16, &smr->one);
  if (!sc.count || !sc.pot) return false;
  const bool twice = KROTestClass(c, KRO_CAN_NUMSTATES) != 0;
  if (!twice) {
    sc.arcs = DSTVecCreate<KROArc>(h, 16, nullptr);
    sc.from = DSTVecCreate<int32_t>(h, 16, nullptr);
    if (!sc.arcs || !sc.from) return false;
  }

  Size size(start);
  auto add = [&](int32_t from, KROArc arc) {
    if (!twice) {
      DSTVecSet(sc.arcs, size.narcs, arc);
      DSTVecSet(sc.from, size.narcs, from);
    }
    size.narcs++;
    DSTVecSet(sc.count, static_cast<size_t>(from), DSTVecGet(sc.count, from) + 1);
  };

  bool ok = true;
  KROStates it = KROStatesOpen(kro);
  for (int32_t s = it.next(&it); s >= 0 && ok; s = it.next(&it)) {
    int32_t rs = s + 1;
    size.state(rs);
    KROArc* arcs = nullptr;
    int32_t n = c->arcs(kro, s, &arcs);
    for (int32_t i = 0; i < n; i++) {
      const KROArc& a = arcs[i];
      if (bad_destination(h, a.nextstate)) {
        ok = false;
        break;
      }
      int32_t t = a.nextstate + 1;
      size.state(t);
      add(t, {a.ilabel, a.olabel, a.cost, rs});
    }
    DSTVecSet(sc.pot, static_cast<size_t>(rs), c->potential(kro, s));
    float f = c->final(kro, s);
    if (!smr->equal(smr, f, smr->zero)) add(0, {0, 0, f, rs});
  }
  it.close(&it);
  if (!ok) return false;
  if (size.nstates > INT32_MAX) {
    h->error(h, "memory allocation failed");
    return false;
  }

  const auto nstates = static_cast<int32_t>(size.nstates);
  if (r->cls->addstates(r, nstates) != 0) return false;
  auto* d = static_cast<KROBasicData*>(r->data);
  for (int32_t q = 0; q < nstates; q++) d->states[q].potential = DSTVecGet(sc.pot, q);
  DSTVecExtend(sc.count, static_cast<size_t>(nstates));
  if (DSTVecCapacity(sc.count) < static_cast<size_t>(nstates)) return false;
  bool filled = fill_block(r, sc.count, nstates, size.narcs, [&](auto put) {
    if (!twice) {
      for (size_t i = 0; i < size.narcs; i++) put(sc.from[i], sc.arcs[i]);
      return;
    }
    KROStates again = KROStatesOpen(kro);
    for (int32_t s = again.next(&again); s >= 0; s = again.next(&again)) {
      int32_t rs = s + 1;
      KROArc* arcs = nullptr;
      int32_t n = c->arcs(kro, s, &arcs);
      for (int32_t i = 0; i < n; i++)
        put(arcs[i].nextstate + 1, {arcs[i].ilabel, arcs[i].olabel, arcs[i].cost, rs});
      float f = c->final(kro, s);
      if (!smr->equal(smr, f, smr->zero)) put(0, {0, 0, f, rs});
    }
    again.close(&again);
  });
  if (!filled) return false;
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
