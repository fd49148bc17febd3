// Pruning by weight and state count.
//
// The engine runs on P, the machine that answers final potentials (the potentials
// wrapper, or the input when it has them), so its nodes carry each state's final
// potential and its best-first estimate d times potential is the weight of the best
// complete path through the state. The prune pass then needs no call per arc beyond
// reading the arcs: a state's test uses its node's distance and potential, an arc's
// test the source node's distance, the arc's cost and the destination node's
// potential. In place, each surviving state's own arc array is compacted and handed
// back, and the failing states go in one deletestates call. A copy walks the vector
// in discovery order and hands out new ids as states are first met, which keeps the
// result in the order the search reached it. Memory: the engine's vector and nodes,
// and for a copy one int32 per state id reached.
#include "shortest/prune.h"

#include <algorithm>
#include <cmath>

#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "shortest/engine.h"
#include "shortest/potentials.h"

namespace {

// The survival test of a path weight against best (the best path times the
// threshold): zero fails, and so does a weight worse than best by more than the fixed
// tolerance.
struct Bound {
  SMR* smr;
  float best;
  bool keep(float v) const {
    if (smr->equal(smr, v, smr->zero)) return false;
    return !(smr->less(smr, best, v) && std::fabs(best - v) > SD_TOLERANCE);
  }
  float times(float a, float b) const { return smr->times(smr, a, b); }
  // The best complete path through state u.
  float through(const SDPathNode* u) const { return times(u->d.cost, u->potential); }
  // The best complete path through arc a of u's state (v is the destination's node).
  float through(const SDPathNode* u, const KROArc& a, const SDPathNode* v) const {
    return v ? times(times(u->d.cost, a.cost), v->potential) : smr->zero;
  }
};

// The node of an arc's destination, or NULL.
SDPathNode* dest_node(const SDVec* vec, int32_t t) {
  return t >= 0 && t != SD_SUPERFINAL ? SDVecGet(vec, t) : nullptr;
}

// Mode 1 on a class that counts, deletes and sets: failing states go, surviving
// states keep the arcs that pass.
void prune_in_place(KRO* kro, const SDVec* vec, const Bound& b) {
  KROClass* cls = kro->cls;
  SYSHandle* h = kro->handle;
  int32_t n = cls->numstates(kro);
  int32_t* gone = DSTStackCreate<int32_t>(h, 8);
  if (!gone) return;
  for (int32_t s = 0; s < n; s++) {
    const SDPathNode* u = SDVecGet(vec, s);
    if (!u || !b.keep(b.through(u))) {
      DSTStackPush(gone, s);
      continue;
    }
    KROArc* arcs = nullptr;
    int32_t na = cls->arcs(kro, s, &arcs);
    int32_t k = 0;
    for (int32_t i = 0; i < na; i++)
      if (b.keep(b.through(u, arcs[i], dest_node(vec, arcs[i].nextstate)))) arcs[k++] = arcs[i];
    if (k < na) cls->setarcs(kro, s, arcs, k);
  }
  if (!DSTStackEmpty(gone))
    cls->deletestates(kro, gone, static_cast<int32_t>(DSTStackSize(gone)));
  DSTStackFree(gone);
}

// The survivors of kro in a new basic machine, numbered in discovery order. The kept
// arcs of every state are gathered into one array that becomes the machine's block.
KRO* prune_copy(KRO* kro, const SDVec* vec, const Bound& b) {
  KROClass* cls = kro->cls;
  SYSHandle* h = kro->handle;
  KRO* out = KROOptCreate(kro->type, KROBasicClass, kro->smr, h);
  if (!out) return nullptr;
  int32_t* ids = DSTVecCreate<int32_t>(h, 8, int32_t{-1});
  int64_t* first = DSTVecCreate<int64_t>(h, 8, int64_t{0});  // by new id
  int32_t* count = DSTVecCreate<int32_t>(h, 8, int32_t{0});  // by new id
  KROArc* all = nullptr;
  size_t used = 0, room = 0;
  auto done = [&](KRO* result) {
    DSTVecFree(ids);
    DSTVecFree(first);
    DSTVecFree(count);
    h->memfree(h, all);
    return result;
  };
  if (!ids || !first || !count) return done(out);
  auto id_of = [&](int32_t s) {
    int32_t id = DSTVecGet(ids, static_cast<size_t>(s));
    if (id < 0) {
      id = copy_state(out, kro, s);
      DSTVecSet(ids, static_cast<size_t>(s), id);
    }
    return id;
  };
  int32_t start = cls->start(kro);
  for (int32_t i = 0; i < vec->count; i++) {
    const SDPathNode* u = vec->nodes[i];
    if (!u || !b.keep(b.through(u))) continue;
    int32_t s = u->state;
    int32_t id = id_of(s);
    if (s == start) out->cls->setstart(out, id);
    // The kept arcs are gathered first and renumbered after, so that no call on kro
    // comes between reading its arc array and the last use of it.
    KROArc* arcs = nullptr;
    int32_t na = cls->arcs(kro, s, &arcs);
    if (used + static_cast<size_t>(na) > room) {
      size_t want = std::max(used + static_cast<size_t>(na), 2 * room + 16);
      KROArc* grown = DSTRealloc(h, all, want);
      if (!grown) return done(out);
      all = grown;
      room = want;
    }
    size_t from = used;
    for (int32_t j = 0; j < na; j++)
      if (b.keep(b.through(u, arcs[j], dest_node(vec, arcs[j].nextstate)))) all[used++] = arcs[j];
    for (size_t j = from; j < used; j++) all[j].nextstate = id_of(all[j].nextstate);
    DSTVecSet(first, static_cast<size_t>(id), static_cast<int64_t>(from));
    DSTVecSet(count, static_cast<size_t>(id), static_cast<int32_t>(used - from));
  }
  if (used == 0) return done(out);
  KROArc* block = DSTRealloc(h, all, used);
  if (!block) return done(out);
  all = nullptr;
  if (!KROBasicAdoptBlock(out, block)) return done(out);
  int32_t n = out->cls->numstates(out);
  for (int32_t id = 0; id < n; id++)
    if (int32_t k = DSTVecGet(count, static_cast<size_t>(id)))
      KROBasicPlaceArcs(out, id, block + DSTVecGet(first, static_cast<size_t>(id)), k);
  return done(out);
}

}  // namespace

void KRODefaultPruneOptions(KROPruneOptions* opts, SMR* smr) {
  *opts = KROPruneOptions{
      .mode = 0,
      .threshold = smr->zero,
      .nstates = SD_NO_LIMIT,
      .queue = 5,
      .generic = 0,
      .delta = SD_TOLERANCE,
      .usepot = 0,
      .potinit = nullptr,
      .filter = KROAnyArcFilt,
      .arccost = KRODefaultArcCost,
      .finalcost = KROFinalCost,
  };
}

int copy_state(KRO* dst, KRO* src, int s) {
  int32_t id = dst->cls->addstates(dst, 1);
  dst->cls->setfinal(dst, id, src->cls->final(src, s));
  dst->cls->setpotential(dst, id, src->cls->potential(src, s));
  return id;
}

KRO* KROOptPrune(KRO* kro, KROPruneOptions* opts) {
  KROClass* cls = kro->cls;
  SYSHandle* h = kro->handle;
  SMR* smr = kro->smr;
  const bool take = opts->mode == 1;
  if (cls->start(kro) < 0) return take ? kro : KROBasicClass->copy(kro, KROBasicClass, h);

  KRO* p = kro;
  if (!opts->usepot && !KROTest(kro, KRO_PROP_FINAL_POTENTIAL)) {
    KROPotentialsOptions po;
    KRODefaultPotentialsOptions(&po, smr);
    po.mode = 2;
    po.direction = 2;
    po.initial = opts->potinit;
    po.delta = opts->delta;
    p = KROOptPotentials(kro, &po);
  }

  SDVec* vec = nullptr;
  SDQueue* q = nullptr;
  DSTPool* pool = p ? DSTPoolCreate(h, sizeof(SDPathNode), 8) : nullptr;
  if (pool) {
    SDOptions sd;
    SDDefaultOptions(&sd, smr);
    sd.filter = opts->filter;
    sd.arccost = opts->arccost;
    sd.finalcost = opts->finalcost;
    sd.queue = opts->queue;
    sd.generic = opts->generic;
    sd.threshold = opts->threshold;
    sd.nstates = opts->nstates;
    sd.delta = opts->delta;
    sd.result = &vec;
    sd.queueptr = &q;
    kroshortestdistance(p, pool, &sd);
  }

  KRO* result = nullptr;
  if (vec && q && !q->failed) {
    Bound b{smr, smr->times(smr, p->cls->potential(p, p->cls->start(p)), opts->threshold)};
    if (take && KROTestClass(cls, KRO_CAN_NUMSTATES | KRO_CAN_DELETESTATES | KRO_CAN_SETARCS) ==
                    (KRO_CAN_NUMSTATES | KRO_CAN_DELETESTATES | KRO_CAN_SETARCS)) {
      prune_in_place(kro, vec, b);
      result = kro;
    } else {
      result = prune_copy(kro, vec, b);
    }
  }
  // On an error (reported through the handle) the caller's reference in mode 1 still
  // passes: the input goes with it.
  if (take && result != kro) KRORelease(kro);
  if (q) q->cls->free(q);
  SDVecFree(vec);
  DSTPoolFree(pool);
  if (p != kro) KRORelease(p);
  return result;
}

KRO* KROPrune(KRO* kro, float threshold, int nstates, int mode) {
  KROPruneOptions opts;
  KRODefaultPruneOptions(&opts, kro->smr);
  opts.threshold = threshold;
  opts.nstates = nstates;
  opts.mode = mode;
  return KROOptPrune(kro, &opts);
}
