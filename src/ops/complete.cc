// Completion and complement.
//
// An iterator is a node holding the wrapped state's iterator and the one arc it hands
// out. A seek of label L positions the wrapped iterator at L's arcs and arms the node:
// mode 1 hands them out with destinations shifted by one until the label changes, mode
// 0 hands out the one default arc to the sink. Both labels of every arc handed out are
// the sought label. A state is asked of the wrapped machine only after its id has been
// checked against the wrapped machine's state count, where the class keeps one.
#include "ops/complete.h"

#include "classes/cache.h"
#include "classes/indexed.h"
#include "core/semiring.h"
#include "dst/containers.h"

namespace {

KROCompleteData* cd(KRO* kro) { return static_cast<KROCompleteData*>(kro->data); }

// True when i is a state of the completion: the sink, or a state of the wrapped machine
// (checked where its class counts states).
bool valid(KRO* kro, int32_t i, const char* fn) {
  KRO* w = cd(kro)->kro;
  bool ok = i >= 0 && (i == 0 || !KROTestClass(w->cls, KRO_CAN_NUMSTATES) ||
                       i - 1 < w->cls->numstates(w));
  if (!ok) DSTError(kro->handle, "bad state, %d -- %s", i, fn);
  return ok;
}

int32_t complete_start(KRO* kro) {
  KRO* w = cd(kro)->kro;
  int32_t s = w->cls->start(w);
  return s < 0 ? 0 : s + 1;
}

float complete_final(KRO* kro, int32_t i) {
  SMR* smr = kro->smr;
  if (i == 0) return smr->one;
  if (!valid(kro, i, "complete_final")) return smr->zero;
  KROCompleteData* d = cd(kro);
  float f = d->kro->cls->final(d->kro, i - 1);
  if (!d->complement) return f;
  return smr->equal(smr, f, smr->one) ? smr->zero : smr->one;
}

float complete_potential(KRO* kro, int32_t i) {
  if (i == 0 || !valid(kro, i, "complete_potential")) return kro->smr->one;
  KRO* w = cd(kro)->kro;
  return w->cls->potential(w, i - 1);
}

int32_t complete_numarcs(KRO*, int32_t) { return 0x7fffffff; }
int32_t complete_numeps(KRO*, int32_t) { return 0; }

KROCompleteNode* node_of(KROArcs* it) { return static_cast<KROCompleteNode*>(it->aux); }

KROArcs complete_arcsopen(KRO* kro, int32_t i) {
  if (!valid(kro, i, "complete_arcsopen")) return KRONullArcsIter;
  KROCompleteData* d = cd(kro);
  auto* n = DSTPoolGet<KROCompleteNode>(d->nodes);
  if (!n) return KRONullArcsIter;
  n->out = {0, 0, d->cost, 0};
  n->inner = i == 0 ? KRONullArcsIter : d->kro->cls->arcsopen(d->kro, i - 1);
  n->mode = 2;
  n->owner = d;
  return {nullptr, nullptr, nullptr, n, &complete_arcs_class_rec};
}

int32_t complete_seeklabel(KROArcs* it, int32_t label) {
  KROCompleteNode* n = node_of(it);
  if (label == 0) {
    n->mode = 2;
    return 0;
  }
  n->out.ilabel = n->out.olabel = label;
  n->mode = n->inner.acls->seeklabel(&n->inner, label) ? 1 : 0;
  return 1;
}

KROArc* complete_nextarcs(KROArcs* it) {
  KROCompleteNode* n = node_of(it);
  switch (n->mode) {
    case 1: {
      KROArc* a = KROArcsNext(n->inner);
      if (a != &KRONoArc && a->ilabel == n->out.ilabel) {
        n->out.cost = a->cost;
        n->out.nextstate = a->nextstate + 1;
        return &n->out;
      }
      n->mode = 2;
      return &KRONoArc;
    }
    case 0:
      n->out.cost = n->owner->cost;
      n->out.nextstate = 0;
      n->mode = 2;
      return &n->out;
    default: return &KRONoArc;
  }
}

void complete_arcsreset(KROArcs* it) { node_of(it)->mode = 2; }

void complete_arcsclose(KROArcs* it) {
  KROCompleteNode* n = node_of(it);
  KROArcsClose(n->inner);
  DSTPoolPut(n->owner->nodes, n);
}

void complete_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROCompleteData* d = cd(kro);
  DSTPoolFree(d->nodes);
  KRORelease(d->kro);
  h->memfree(h, d);
  h->memfree(h, kro);
}

}  // namespace

const KROArcsClass complete_arcs_class_rec = {
    .name = "complement arcs",
    .nextarcs = complete_nextarcs,
    .arcsclose = complete_arcsclose,
    .arcsreset = complete_arcsreset,
    .seeklabel = complete_seeklabel,
};

KROClass kro_complete_class_rec = {
    .name = "complete", .id = 0,
    .start = complete_start,
    .final = complete_final,
    .potential = complete_potential,
    .numarcs = complete_numarcs,
    .numinputeps = complete_numeps,
    .numoutputeps = complete_numeps,
    .arcs = kro_error_arcs,
    .arcsopen = complete_arcsopen,
    .free = complete_free,
    .props = kro_null_props,
    .cprops = KRO_CAN_SEEKLABEL | KRO_CAN_SEEKINPUT | KRO_CAN_SEEKOUTPUT,
};

void KRODefaultCompleteOptions(KROCompleteOptions* opts, SMR* smr) { *opts = {0, 0, smr->one}; }

KRO* complete_delay(KRO* kro, KROCompleteOptions* opts) {
  SYSHandle* h = kro->handle;
  auto* d = DSTClrAlloc<KROCompleteData>(h, 1);
  if (!d) return nullptr;
  d->nodes = DSTPoolCreate(h, sizeof(KROCompleteNode), 8);
  d->complement = opts->complement;
  d->cost = opts->cost;
  constexpr uint32_t SEARCH = KRO_CAN_SEEKLABEL | KRO_CAN_SEEKINPUT;
  if (d->nodes)
    d->kro = KROTestClass(kro->cls, SEARCH) == SEARCH
                 ? KRORetain(kro)
                 : KROCache(kro, KROInputIndexedClass, 0x7fffffff);
  KRO* m = d->kro ? KROCreateObject(d, 0, &kro_complete_class_rec, kro->smr, h) : nullptr;
  if (!m) {
    KRORelease(d->kro);
    DSTPoolFree(d->nodes);
    h->memfree(h, d);
  }
  return m;
}

// Every mode gives the lazy machine: an expansion would have to enumerate arcs that
// exist only through label search. The caller keeps its reference in every mode.
KRO* KROOptComplete(KRO* kro, KROCompleteOptions* opts) { return complete_delay(kro, opts); }

KRO* KROComplete(KRO* kro, int mode) {
  KROCompleteOptions opts;
  KRODefaultCompleteOptions(&opts, kro->smr);
  opts.mode = mode;
  return KROOptComplete(kro, &opts);
}

KRO* kro_complement(KRO* kro) {
  KROCompleteOptions opts;
  KRODefaultCompleteOptions(&opts, kro->smr);
  opts.mode = 2;
  opts.complement = 1;
  return KROOptComplete(kro, &opts);
}
