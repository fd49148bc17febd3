// Epsilon removal: the lazy class "rmepsilon", the in-place rewrite and the driver.
//
// A state's closure runs the cost engine from the state alone over the epsilon arcs,
// reusing one distance vector and one queue; afterwards every node the engine reached
// is cleared from the vector and the queue's counts and goes back to the node pool, so
// a closure costs what it reached, never the size of the machine. A state without
// epsilon arcs is its own closure and skips the engine. Each closure state then passes
// its final weight and its non-epsilon arcs, times the closure distance, to the arc
// index, which merges parallel arcs.
//
// Pruning (in place only) seeds the closure with the state's forward distance from the
// start, so that the engine's estimate cut and the arc test below see the weight of
// the whole path; distances are divided by the seed before use. A state the forward
// pass did not reach lies on no path within the threshold: it gets no arcs and final
// weight zero.
#include "det/rmepsilon.h"

#include <cmath>

#include "classes/cache.h"
#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "lazy/mode.h"
#include "shortest/connect.h"
#include "shortest/engine.h"
#include "shortest/potentials.h"
#include "shortest/prune.h"

namespace {

KRORmEpsilonData* rec(KRO* kro) { return static_cast<KRORmEpsilonData*>(kro->data); }

// The forward distance of s from the pruning pass, or the zero.
float forward(const KRORmEpsilonData* e, SMR* smr, int32_t s) {
  const SDPathNode* n = e->fwd ? SDVecGet(e->fwd, s) : nullptr;
  return n ? n->d.cost : smr->zero;
}

// Adds the final weight and the non-epsilon arcs of closure state t, reached with
// closure distance d; h is t's forward distance when pruning.
void visit(KRORmEpsilonData* e, SMR* smr, bool prune, int32_t t, float d, float h) {
  KRO* in = e->input;
  KROClass* cls = in->cls;
  KROArcFilterFunc filter = e->sdopts.filter;
  e->final = smr->plus(smr, e->final, smr->times(smr, d, cls->final(in, t)));
  KROArcs it = cls->arcsopen(in, t);
  for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it)) {
    if (KROFilterAccepts(filter, in, t, a)) continue;
    if (prune) {
      float w = smr->times(smr, h, smr->times(smr, a->cost, cls->potential(in, a->nextstate)));
      if (smr->equal(smr, w, smr->zero)) continue;
      if (smr->less(smr, e->ceiling, w) && std::fabs(w - e->ceiling) > SD_TOLERANCE) continue;
    }
    kro_arcindex_add(&e->merge,
                     KROArc{a->ilabel, a->olabel, smr->times(smr, d, a->cost), a->nextstate});
  }
  KROArcsClose(it);
}

// Runs the closure of s from weight g and visits every state it reached, clearing the
// engine's vector, counts and nodes for the next closure.
void closure(KRORmEpsilonData* e, SMR* smr, bool prune, int32_t s, float g) {
  e->source = SDStatePair{s, SDWeight{.cost = g}};
  kroshortestdistance(e->input, e->pool, &e->sdopts);
  if (!e->vec) return;
  SDVecDrain(e->vec, e->queue, e->pool, [&](const SDPathNode* u) {
    const int32_t t = u->state;
    const float d = u->d.cost;
    if (prune)
      visit(e, smr, true, t, smr->div(smr, d, g), forward(e, smr, t));
    else
      visit(e, smr, false, t, d, smr->one);
  });
}

int32_t erem_start(KRO* kro) {
  KRO* in = rec(kro)->input;
  return in->cls->start(in);
}

float erem_potential(KRO* kro, int32_t s) {
  KRO* in = rec(kro)->input;
  return in->cls->potential(in, s);
}

int32_t erem_arcs(KRO* kro, int32_t s, KROArc** out) {
  KRORmEpsilonData* e = rec(kro);
  if (e->cached != s) {
    SMR* smr = kro->smr;
    e->cached = s;
    kro_arcindex_clear(&e->merge);
    e->final = smr->zero;
    const bool prune = smr->less(smr, e->ceiling, smr->zero) != 0;
    float g = prune ? forward(e, smr, s) : smr->one;
    if (!prune || !smr->equal(smr, g, smr->zero)) {
      if (KROHasFilteredArc(e->input, e->sdopts.filter, s))
        closure(e, smr, prune, s, g);
      else if (prune)
        visit(e, smr, true, s, smr->div(smr, g, g), g);
      else
        visit(e, smr, false, s, smr->one, smr->one);
    }
  }
  *out = e->merge.arcs;
  return e->merge.narcs;
}

float erem_final(KRO* kro, int32_t s) {
  KRORmEpsilonData* e = rec(kro);
  if (e->cached != s) {
    KROArc* arcs = nullptr;
    erem_arcs(kro, s, &arcs);
  }
  return e->final;
}

// No arc of the result is one the filter accepts: for the two standard filters that
// settles the epsilon bits below (with the both-labels filter, arcs with input label 0
// and another output label stay, so "no input epsilons" is not claimed). Acyclicity
// and final potentials carry over from the input.
uint32_t erem_props(KRO* kro, uint32_t* known) {
  KRORmEpsilonData* e = rec(kro);
  uint32_t k = 0;
  if (e->sdopts.filter == KROEpsArcFilt || e->sdopts.filter == KROIEpsArcFilt)
    k = KRO_PROP_ACYCLIC_EPS | KRO_PROP_TOP_SORTED_EPS;
  if (e->sdopts.filter == KROIEpsArcFilt)
    k |= KRO_PROP_NO_EPS | KRO_PROP_NO_IEPS | KRO_PROP_ACYCLIC_IEPS | KRO_PROP_TOP_SORTED_IEPS;
  KRO* in = e->input;
  uint32_t ik = 0;
  uint32_t iv = in->cls->props(in, &ik);
  k |= ik & iv & (KRO_PROP_ACYCLIC | KRO_PROP_FINAL_POTENTIAL);
  *known = k;
  return k;
}

void erem_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KRORmEpsilonData* e = rec(kro);
  kro_arcindex_free(&e->merge);
  if (e->queue) e->queue->cls->free(e->queue);
  SDVecFree(e->vec);
  DSTPoolFree(e->pool);
  kro_generic_arcsopen_free(&e->ao);
  KRORelease(e->input);
  h->memfree(h, e);
  h->memfree(h, kro);
}

constexpr uint32_t kRewrite = KRO_CAN_SETARCS | KRO_CAN_SETFINAL;

}  // namespace

KROClass erem_class_rec = {
    .name = "rmepsilon", .id = 0,
    .start = erem_start,
    .final = erem_final,
    .potential = erem_potential,
    .arcs = erem_arcs,
    .arcsopen = kro_generic_arcsopen,
    .free = erem_free,
    .props = erem_props,
};

void KRODefaultRmEpsilonOptions(KRORmEpsilonOptions* opts, SMR* smr) {
  *opts = KRORmEpsilonOptions{
      .mode = 0,
      .queue = 4,
      .queuearg = 0,
      .threshold = smr->zero,
      .nstates = SD_NO_LIMIT,
      .delta = SD_TOLERANCE,
      .filter = KROEpsArcFilt,
  };
}

KRO* erem_delay(KRO* kro, KRORmEpsilonOptions* opts) {
  SYSHandle* h = kro->handle;
  SMR* smr = kro->smr;
  auto* e = DSTClrAlloc<KRORmEpsilonData>(h, 1);
  if (!e) return nullptr;
  kro_generic_arcsopen_create(&e->ao);
  e->pool = DSTPoolCreate(h, sizeof(SDPathNode), 8);
  bool ok = kro_arcindex_init(&e->merge, h, smr) && e->pool;
  SDDefaultOptions(&e->sdopts, smr);
  e->sdopts.filter = opts->filter;
  e->sdopts.queue = opts->queue;
  e->sdopts.generic = opts->queuearg;
  e->source = SDStatePair{-1, SDWeight{.cost = smr->one}};
  e->init = SDInitialStates{&e->source, 1};
  e->sdopts.initial = &e->init;
  e->sdopts.result = &e->vec;
  e->sdopts.queueptr = &e->queue;
  e->sdopts.fresh = 0;
  e->sdopts.threshold = opts->threshold;
  e->sdopts.delta = opts->delta;
  e->input = kro;
  e->final = e->ceiling = smr->zero;
  e->cached = -1;
  KRO* m = ok ? KROCreateObject(e, kro->type, &erem_class_rec, smr, h) : nullptr;
  if (!m) {  // an allocation failed and the handle's error operation returned
    kro_arcindex_free(&e->merge);
    DSTPoolFree(e->pool);
    h->memfree(h, e);
    return nullptr;
  }
  KRORetain(kro);
  return m;
}

KRO* erem_destruct(KRO* kro, KRORmEpsilonOptions* opts) {
  if (kro->cls->start(kro) < 0) return kro;
  SMR* smr = kro->smr;
  if (KROTestClass(kro->cls, kRewrite) != kRewrite) {
    kro = KROConvert(kro, KROBasicClass, smr);
    if (!kro) return nullptr;
  }
  SYSHandle* h = kro->handle;

  // The epsilon components in topological order, each listing its states in
  // descending order.
  int32_t* scc = nullptr;
  DFSParams p = DFSDefaultParams;
  p.filter = opts->filter;
  p.scc = &scc;
  KROComponentInfo info = {};
  int32_t n = krocomponents(kro, &p, &info);
  int32_t* heads = DSTAlloc<int32_t>(h, static_cast<size_t>(info.ncomp > 0 ? info.ncomp : 1));
  int32_t* next = DSTAlloc<int32_t>(h, static_cast<size_t>(n > 0 ? n : 1));
  if (!scc || !heads || !next) {
    if (scc) h->memfree(h, scc);
    if (heads) h->memfree(h, heads);
    if (next) h->memfree(h, next);
    return kro;
  }
  for (int32_t c = 0; c < info.ncomp; c++) heads[c] = -1;
  for (int32_t s = 0; s < n; s++) {
    next[s] = heads[scc[s]];
    heads[scc[s]] = s;
  }
  h->memfree(h, scc);

  KRO* m = nullptr;
  DSTPool* fpool = nullptr;
  bool failed = false;
  if (smr->less(smr, opts->threshold, smr->zero)) {
    if (!KROTest(kro, KRO_PROP_FINAL_POTENTIAL)) kro = KROPotentials(kro, 2, 1);
    m = kro ? erem_delay(kro, opts) : nullptr;
    fpool = m ? DSTPoolCreate(h, sizeof(SDPathNode), 8) : nullptr;
    if (fpool) {
      SDOptions sd;
      SDDefaultOptions(&sd, smr);
      sd.result = &rec(m)->fwd;
      sd.threshold = opts->threshold;
      kroshortestdistance(kro, fpool, &sd);
      float ceiling = smr->times(smr, kro->cls->potential(kro, kro->cls->start(kro)),
                                 opts->threshold);
      rec(m)->ceiling = ceiling;
      if (!SMRTest(smr, SMR_PROP_DIV) && smr->less(smr, ceiling, smr->zero)) {
        char text[SMR_COST_TEXT_MAX];
        SMRCostToA(smr, text, ceiling);
        DSTError(h,
                 "destructive epsilon-removal with pruning not defined for %s semiring and "
                 "ceiling %s -- KRORmEpsilon",
                 smr->name, text);
        failed = true;
      }
    }
  } else {
    m = erem_delay(kro, opts);
  }

  if (m && !failed) {
    KROClass* cls = kro->cls;
    for (int32_t c = info.ncomp - 1; c >= 0; c--) {
      for (int32_t s = heads[c]; s != -1; s = next[s]) {
        KROArc* arcs = nullptr;
        int32_t na = erem_arcs(m, s, &arcs);
        cls->setarcs(kro, s, arcs, na);
        cls->setfinal(kro, s, rec(m)->final);
      }
    }
  }

  h->memfree(h, heads);
  h->memfree(h, next);
  if (m) {
    SDVecFree(rec(m)->fwd);
    rec(m)->fwd = nullptr;
    KRORelease(m);
  }
  DSTPoolFree(fpool);
  return kro;
}

KRO* KROOptRmEpsilon(KRO* kro, KRORmEpsilonOptions* opts) {
  SMR* smr = kro->smr;
  const int mode = opts->mode;
  const bool prune = smr->less(smr, opts->threshold, smr->zero) || opts->nstates < SD_NO_LIMIT;

  // No start state: the empty language. Mode 1 trims the caller's machine to nothing.
  if (kro->cls->start(kro) < 0) {
    if (mode == KRO_MODE_INPLACE) return KROConnect(kro, 1);
    return KROOptCreate(kro->type, KROBasicClass, smr, kro->handle);
  }

  if (mode == KRO_MODE_LAZY) {
    if (!prune) return erem_delay(kro, opts);
    // The closures must not prune: pruning reads the expanded machine through a cache.
    float threshold = opts->threshold;
    opts->threshold = smr->zero;
    KRO* p = KROTest(kro, KRO_PROP_FINAL_POTENTIAL) ? kro : KROPotentials(kro, 2, 2);
    if (!p) return nullptr;
    KRO* d = erem_delay(p, opts);
    KRO* c = d ? KROCache(d, KROBasicClass, 0x7fffffff) : nullptr;
    KRO* r = c ? KROPrune(c, threshold, opts->nstates, 0) : nullptr;
    if (p != kro) KRORelease(p);
    KRORelease(d);
    KRORelease(c);
    return r;
  }

  KRO* r = kro_mode_input(kro, mode, kRewrite, kRewrite);
  if (r) r = erem_destruct(r, opts);
  if (!r) return nullptr;
  KRO* c = KROConnect(r, 1);
  if (c && prune) return KROPrune(c, opts->threshold, opts->nstates, 1);
  return c;
}

KRO* KRORmEpsilon(KRO* kro, int mode) {
  KRORmEpsilonOptions opts;
  KRODefaultRmEpsilonOptions(&opts, kro->smr);
  opts.mode = mode;
  return KROOptRmEpsilon(kro, &opts);
}
