// Failure classes: the class records, the failure iterator, and the body.
//
// The iterator wraps the wrapped machine's iterator at its state (inner) and, while a
// search follows phi arcs, a second iterator (phiarcs) at the state where the sought
// label was found. Arcs found through phi arcs are handed out from phiarcs with the
// accumulated phi cost until the first arc of another label; a search that ends at a
// phi self-loop hands out one synthesized arc. Iterator nodes come from the machine's
// pool.
#include "grammar/failure.h"

#include "core/basic.h"
#include "core/dfs.h"
#include "core/file.h"
#include "core/semiring.h"
#include "classes/indexed.h"
#include "grammar/pylio.h"
#include "lazy/lazyarcs.h"

namespace {

struct PYLFailureNode {
  KROArcs phiarcs;  // at the state where the sought label was found; idle: KRONullArcsIter
  KROArcs inner;    // the wrapped machine's iterator at the state
  int32_t label;    // the label of the last search, -1 none
  int32_t phiactive;  // arcs come from phiarcs
  PYLFailureData* owner;
  int32_t phi, state;
  int32_t pending;  // a synthesized arc waits in out
  uint8_t side;
  float acc;        // product of the phi costs taken
  SMR* smr;
  KROArc out;
};

PYLFailureData* rec(KRO* kro) { return static_cast<PYLFailureData*>(kro->data); }
KRO* inner_of(KRO* kro) { return rec(kro)->kro; }

inline int32_t side_label(uint8_t side, const KROArc* a) {
  return side & 0x1 ? a->ilabel : a->olabel;
}

int32_t failure_start(KRO* kro) {
  KRO* w = inner_of(kro);
  return w->cls->start(w);
}
float failure_final(KRO* kro, int32_t s) {
  KRO* w = inner_of(kro);
  return w->cls->final(w, s);
}
float failure_potential(KRO* kro, int32_t s) {
  KRO* w = inner_of(kro);
  return w->cls->potential(w, s);
}
uint32_t failure_props(KRO* kro, uint32_t* known) {
  KRO* w = inner_of(kro);
  return w->cls->props(w, known);
}
int32_t failure_arcs(KRO* kro, int32_t s, KROArc** out) {
  KRO* w = inner_of(kro);
  return w->cls->arcs(w, s, out);
}

void failure_setsmr(KRO* kro, SMR* smr) {
  KRO* w = inner_of(kro);
  w->cls->setsmr(w, smr);
  kro->smr = smr;
}

void failure_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  PYLFailureData* d = rec(kro);
  DSTPoolFree(d->nodes);
  KRORelease(d->kro);
  h->memfree(h, d);
  h->memfree(h, kro);
}

void close_phiarcs(PYLFailureNode* n) {
  KROArcsClose(n->phiarcs);
  n->phiarcs = KRONullArcsIter;
  n->phiactive = 0;
}

KROArcs failure_arcsopen(KRO* kro, int32_t s) {
  PYLFailureData* d = rec(kro);
  auto* n = kro_lazy_node_get<PYLFailureNode>(d->nodes);
  if (!n) return KRONullArcsIter;
  KRO* w = d->kro;
  n->owner = d;
  n->phi = d->phi;
  n->state = s;
  n->side = d->side;
  n->smr = w->smr;
  n->acc = w->smr->one;
  n->inner = w->cls->arcsopen(w, s);
  n->phiarcs = KRONullArcsIter;
  n->label = -1;
  n->pending = 0;
  n->phiactive = 0;
  return kro_lazy_arcs(n, &failure_arcs_class_rec);
}

KROArc* failure_nextarcs(KROArcs* it) {
  auto* n = kro_lazy_node<PYLFailureNode>(it);
  if (n->pending) {
    n->pending = 0;
    n->phiactive = 0;
    return &n->out;
  }
  if (n->phiactive) {
    KROArc* a = KROArcsNext(n->phiarcs);
    if (a != &KRONoArc && side_label(n->side, a) == n->label) {
      n->out = {a->ilabel, a->olabel, n->smr->times(n->smr, a->cost, n->acc), a->nextstate};
      return &n->out;
    }
    close_phiarcs(n);
  }
  return KROArcsNext(n->inner);
}

int32_t seek(KROArcs& it, int32_t label) { return it.acls->seeklabel(&it, label); }

// The arc a search that ends at a phi self-loop q of state t hands out: the sought
// label on the searched side, q's label elsewhere, the accumulated cost.
void synthesize(PYLFailureNode* n, const KROArc* q, int32_t x, int32_t t) {
  n->out = {n->side & 0x1 ? x : q->ilabel, n->side & 0x2 ? x : q->olabel, n->acc, t};
  n->pending = 1;
  n->phiactive = 0;
}

int32_t failure_seeklabel(KROArcs* it, int32_t x) {
  auto* n = kro_lazy_node<PYLFailureNode>(it);
  // A new search starts clean: arcs still waiting from the last one are dropped.
  if (n->phiactive) close_phiarcs(n);
  n->pending = 0;
  n->acc = n->smr->one;
  if (x == n->phi) {
    n->label = -1;
    if (!seek(n->inner, x)) return 0;
    for (KROArc* a = KROArcsNext(n->inner); a != &KRONoArc && side_label(n->side, a) == x;
         a = KROArcsNext(n->inner)) {
    }
    return 0;
  }
  n->label = x;
  if (seek(n->inner, x)) return 1;
  if (x == 0) return 0;
  KRO* w = n->owner->kro;
  n->phiarcs = w->cls->arcsopen(w, n->state);
  n->phiactive = 1;
  if (!seek(n->phiarcs, n->phi)) return close_phiarcs(n), 0;
  KROArc* p = KROArcsNext(n->phiarcs);
  if (p == &KRONoArc) return close_phiarcs(n), 0;
  n->acc = p->cost;
  int32_t t = p->nextstate;
  if (t == n->state) {
    // A phi self-loop at the searching state itself enters the cost once.
    KROArc q = *p;
    close_phiarcs(n);
    synthesize(n, &q, x, t);
    return 1;
  }
  for (;;) {
    KROArcsClose(n->phiarcs);
    n->phiarcs = w->cls->arcsopen(w, t);
    if (seek(n->phiarcs, x)) return 1;
    KROArc* q = seek(n->phiarcs, n->phi) ? KROArcsNext(n->phiarcs) : &KRONoArc;
    if (q == &KRONoArc) return close_phiarcs(n), 0;
    n->acc = n->smr->times(n->smr, n->acc, q->cost);
    if (q->nextstate == t) {
      KROArc loop = *q;
      close_phiarcs(n);
      synthesize(n, &loop, x, t);
      return 1;
    }
    t = q->nextstate;
  }
}

void failure_arcsreset(KROArcs* it) {
  auto* n = kro_lazy_node<PYLFailureNode>(it);
  if (n->phiactive) close_phiarcs(n);
  KROArcsReset(n->inner);
  n->label = -1;
  n->acc = n->smr->one;
  n->pending = 0;
}

void failure_arcsclose(KROArcs* it) {
  auto* n = kro_lazy_node<PYLFailureNode>(it);
  if (n->phiactive) close_phiarcs(n);
  KROArcsClose(n->inner);
  kro_lazy_node_put(n->owner->nodes, n);
}

int32_t failure_write(FILE* fp, KRO* kro, KROClass*, KROWriteOptions* wo) {
  PYLFailureData* d = rec(kro);
  fwrite(&d->phi, 4, 1, fp);
  KROClass* cls = KROHdrWrite(fp, d->kro->cls, d->kro->smr, wo);
  return cls->write(fp, d->kro, cls, wo);
}

int side_of(const KROClass* cls) {
  if (cls == &kro_failure_class_rec) return 3;
  if (cls == &kro_input_failure_class_rec) return 1;
  if (cls == &kro_output_failure_class_rec) return 2;
  return 0;
}

KRO* failure_read(FILE* fp, KROClass* cls, SMR*, KROReadOptions* ro) {
  SYSHandle* h = ro->handle;
  int side = side_of(cls);
  if (!side) {
    DSTError(h, "Can not identify indexing side");
    return nullptr;
  }
  PYLReadLevel level(ro);
  if (!level.ok) return nullptr;
  int32_t phi;
  if (fread(&phi, 4, 1, fp) != 1) {
    DSTError(h, "read failed, file=\"%s\" -- failure_read", ro->source);
    return nullptr;
  }
  KROClass* wcls = nullptr;
  SMR* wsmr = nullptr;
  int32_t outer = ro->byteorder;
  if (!KROHdrRead(fp, &wcls, &wsmr, ro)) {
    DSTError(h, "Cannot read secondary header -- failure_read");
    return nullptr;
  }
  // A wrapped text header carries no byte order: its body follows the one around it.
  if (ro->byteorder == 0 && !(ro->flags & KRO_READ_BYTEORDER_WORD)) ro->byteorder = outer;
  KRO* w = wcls->read(fp, wcls, wsmr, ro);
  if (!w) {
    DSTError(h, "read failed, file=\"%s\" -- failure_read", ro->source);
    return nullptr;
  }
  if (ro->byteorder == 2) phi = DSTIntSwap(phi);
  if (phi < -1) {
    KRORelease(w);
    DSTError(h, "Can not find phi value: this cannot be a valid failure class machine");
    return nullptr;
  }
  KRO* m = pylfailure(w, phi, side);
  if (!m) return nullptr;
  // A cycle of phi arcs through two or more states would make a search loop for ever.
  phi_arc_filter_set(nullptr, phi, rec(m)->side);
  if (!no_phi_cycle(rec(m)->kro)) {
    KRORelease(m);
    DSTError(h, "kro contains phi-cycles other than self loops, file=\"%s\" -- failure_read",
             ro->source);
    return nullptr;
  }
  return m;
}

}  // namespace

#define FAILURE_SLOTS                 \
  .start = failure_start,             \
  .final = failure_final,             \
  .potential = failure_potential,     \
  .arcs = failure_arcs,               \
  .arcsopen = failure_arcsopen,       \
  .free = failure_free,               \
  .props = failure_props,             \
  .setsmr = failure_setsmr,           \
  .read = failure_read,               \
  .write = failure_write

KROClass kro_failure_class_rec = {
    .name = "failure", .id = 0,
    FAILURE_SLOTS,
    .cprops = KRO_CAN_SEEKLABEL | KRO_CAN_SEEKINPUT | KRO_CAN_SEEKOUTPUT,
};
KROClass kro_input_failure_class_rec = {
    .name = "input_failure", .id = 0,
    FAILURE_SLOTS,
    .cprops = KRO_CAN_SEEKLABEL | KRO_CAN_SEEKINPUT,
};
KROClass kro_output_failure_class_rec = {
    .name = "output_failure", .id = 0,
    FAILURE_SLOTS,
    .cprops = KRO_CAN_SEEKLABEL | KRO_CAN_SEEKOUTPUT,
};
#undef FAILURE_SLOTS

const KROArcsClass failure_arcs_class_rec = {
    .name = "failure arcs",
    .nextarcs = failure_nextarcs,
    .arcsclose = failure_arcsclose,
    .arcsreset = failure_arcsreset,
    .seeklabel = failure_seeklabel,
};

KRO* pylfailure(KRO* kro, int phi, int side) {
  if (side < 1 || side > 3) {
    DSTError(kro->handle, "Can not identify indexing side");
    KRORelease(kro);
    return nullptr;
  }
  // Over a transducer the both-side form compares input labels: it is the input form.
  if (side == 3 && kro->type == 1) side = 1;
  constexpr uint32_t ALL = KRO_CAN_SEEKLABEL | KRO_CAN_SEEKINPUT | KRO_CAN_SEEKOUTPUT;
  uint32_t want = ALL;
  KROClass* to = KROIndexedClass;
  if (kro->type == 1) {
    want = KRO_CAN_SEEKLABEL | (side == 2 ? KRO_CAN_SEEKOUTPUT : KRO_CAN_SEEKINPUT);
    to = side == 2 ? KROOutputIndexedClass : KROInputIndexedClass;
  }
  if (KROTestClass(kro->cls, want) != want) {
    kro = KROConvert(kro, to, kro->smr);
    if (!kro) return nullptr;
  }
  SYSHandle* h = kro->handle;
  auto* d = DSTClrAlloc<PYLFailureData>(h, 1);
  if (!d) return KRORelease(kro), nullptr;
  d->kro = kro;
  d->phi = phi;
  d->side = static_cast<uint8_t>(side);
  d->nodes = kro_lazy_pool_create<PYLFailureNode>(h);
  KROClass* cls = side == 3   ? &kro_failure_class_rec
                  : side == 1 ? &kro_input_failure_class_rec
                              : &kro_output_failure_class_rec;
  KRO* m = d->nodes ? KROCreateObject(d, kro->type, cls, kro->smr, h) : nullptr;
  if (!m) {
    if (d->nodes) DSTPoolFree(d->nodes);
    h->memfree(h, d);
    KRORelease(kro);
  }
  return m;
}

KRO* PYLFailure(KRO* kro, int phi, int side) {
  KRO* m = pylfailure(kro, phi, side);
  if (!m) return nullptr;
  phi_arc_filter_set(nullptr, phi, rec(m)->side);
  if (!no_phi_cycle(rec(m)->kro)) {
    DSTError(m->handle, "kro contains phi-cycles other than self loops");
    KRORelease(m);
    return nullptr;
  }
  return m;
}

namespace {
int32_t filter_phi = -1;
int32_t filter_side = 0;
}  // namespace

int32_t phi_arc_filter(KRO*, int32_t, const KROArc* arc) {
  return (filter_side & 0x1 ? arc->ilabel : arc->olabel) == filter_phi;
}

void phi_arc_filter_set(KRO*, int32_t phi, int32_t side) {
  filter_phi = phi;
  filter_side = side;
}

int32_t no_phi_cycle(KRO* kro) {
  DFSParams p = DFSDefaultParams;
  p.filter = phi_arc_filter;
  KROComponentInfo info;
  int32_t n = krocomponents(kro, &p, &info);
  return n == info.ncomp ? 1 : 0;
}
