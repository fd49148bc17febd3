// Replacement expansion: tuple ids and the two iterators.
//
// The three index levels are vectors created on first use with room for 8 and grown by
// doubling; unseen entries read as NULL or -1 without growing. An iterator node holds
// the own machine's iterator and the arc last handed out, so each call rewrites one
// arc in place.
#include "lazy/repexpand.h"

#include <algorithm>

#include "core/basic.h"
#include "core/semiring.h"
#include "lazy/lazyarcs.h"

namespace {

struct KRORepNode {
  KRORepExpand* owner;
  int32_t ret, sub;
  int32_t finalpending;  // the return arc is still to come
  float final;           // final cost of the state in its own machine
  KROArcs inner;
  KROArc out;
};

// Nesting of arcsopen calls through replace machines (slot machines that are
// themselves expansions), checked so that a cycle of tuples cannot recurse forever.
int32_t open_depth = 0;

// Holds one level of open_depth for a scope, also when an error operation unwinds it.
struct DepthLevel {
  DepthLevel() { open_depth++; }
  ~DepthLevel() { open_depth--; }
  DepthLevel(const DepthLevel&) = delete;
  DepthLevel& operator=(const DepthLevel&) = delete;
};

KRO* own_machine(KRORepExpand* x, int32_t sub) {
  return sub < 0 ? x->top : kro_rep_slot(x->slots, sub);
}

// The arc handed out for a top arc: a call, the arc itself, or none (a call into a
// machine without start state).
KROArc* top_step(KRORepNode* node) {
  KRORepExpand* x = node->owner;
  for (;;) {
    KROArc* a = KROArcsNext(node->inner);
    if (a == &KRONoArc) return a;
    int32_t label = a->ilabel;
    if (KRO* m = kro_rep_slot(x->slots, label)) {
      if (x->enter && !(m = x->enter(x, label, m))) continue;
      int32_t s0 = m->cls->start(m);
      if (s0 == -1) continue;
      node->out = {0, 0, a->cost, repstate(x, s0, a->nextstate, label)};
    } else {
      node->out = {label, a->olabel, a->cost, repstate(x, a->nextstate, 0, -1)};
    }
    return &node->out;
  }
}

KROArc* rep_nextarctop(KROArcs* it) { return top_step(kro_lazy_node<KRORepNode>(it)); }

KROArc* rep_nextarc(KROArcs* it) {
  KRORepNode* node = kro_lazy_node<KRORepNode>(it);
  KRORepExpand* x = node->owner;
  KROArc* a = KROArcsNext(node->inner);
  if (a != &KRONoArc) {
    node->out = {a->ilabel, a->olabel, a->cost, repstate(x, a->nextstate, node->ret, node->sub)};
    return &node->out;
  }
  SMR* smr = x->top->smr;
  if (node->finalpending && !smr->equal(smr, node->final, smr->zero)) {
    node->finalpending = 0;
    node->out = {0, 0, node->final, repstate(x, node->ret, 0, -1)};
    return &node->out;
  }
  return &KRONoArc;
}

void rep_arcsreset(KROArcs* it) {
  KRORepNode* node = kro_lazy_node<KRORepNode>(it);
  KROArcsReset(node->inner);
  node->finalpending = 1;
}

void rep_arcsclose(KROArcs* it) {
  KRORepNode* node = kro_lazy_node<KRORepNode>(it);
  KROArcsClose(node->inner);
  kro_lazy_node_put(node->owner->nodes, node);
}

}  // namespace

const KROArcsClass rep_arcs_top_class_rec = {
    .name = "replacement structure arcs",
    .nextarcs = rep_nextarctop,
    .arcsclose = rep_arcsclose,
    .arcsreset = rep_arcsreset,
};

const KROArcsClass rep_arcs_class_rec = {
    .name = "replacement internal arcs",
    .nextarcs = rep_nextarc,
    .arcsclose = rep_arcsclose,
    .arcsreset = rep_arcsreset,
};

bool kro_rep_expand_init(KRORepExpand* x, SYSHandle* h, SMR* smr) {
  *x = {};
  x->smr = smr;
  x->handle = h;
  int32_t** none = nullptr;
  x->index = DSTVecCreate<int32_t**>(h, 8, &none);
  x->tuples = DSTVecCreate<KRORepTuple>(h, 8, nullptr);
  x->nodes = kro_lazy_pool_create<KRORepNode>(h);
  return x->index && x->tuples && x->nodes;
}

namespace {

void free_index(KRORepExpand* x) {
  if (!x->index) return;
  size_t n1 = DSTVecCapacity(x->index);
  for (size_t i = 0; i < n1; i++) {
    int32_t** l2 = x->index[i];
    if (!l2) continue;
    size_t n2 = DSTVecCapacity(l2);
    for (size_t j = 0; j < n2; j++) DSTVecFree(l2[j]);
    DSTVecFree(l2);
    x->index[i] = nullptr;
  }
}

}  // namespace

void kro_rep_expand_free(KRORepExpand* x) {
  free_index(x);
  DSTVecFree(x->index);
  DSTVecFree(x->tuples);
  if (x->nodes) DSTPoolFree(x->nodes);
  x->index = nullptr;
  x->tuples = nullptr;
  x->nodes = nullptr;
}

void kro_rep_expand_reset(KRORepExpand* x) {
  free_index(x);
  x->nstates = 0;
}

int32_t repstate(KRORepExpand* x, int32_t state, int32_t ret, int32_t sub) {
  size_t i = static_cast<size_t>(sub + 1);
  int32_t** l2 = DSTVecGet(x->index, i);
  if (!l2) {
    int32_t* none = nullptr;
    l2 = DSTVecCreate<int32_t*>(x->handle, 8, &none);
    if (!l2) return -1;
    DSTVecSet(x->index, i, l2);
    if (DSTVecGet(x->index, i) != l2) return DSTVecFree(l2), -1;
  }
  int32_t* l3 = DSTVecGet(l2, static_cast<size_t>(ret));
  if (!l3) {
    l3 = DSTVecCreate<int32_t>(x->handle, 8, int32_t{-1});
    if (!l3) return -1;
    DSTVecSet(l2, static_cast<size_t>(ret), l3);
    if (DSTVecGet(l2, static_cast<size_t>(ret)) != l3) return DSTVecFree(l3), -1;
    x->index[i] = l2;  // the second level may have moved
  }
  int32_t id = DSTVecGet(l3, static_cast<size_t>(state));
  if (id != -1) return id;
  id = x->nstates;
  DSTVecSet(x->tuples, static_cast<size_t>(id), KRORepTuple{state, ret, sub});
  DSTVecSet(l3, static_cast<size_t>(state), id);
  if (DSTVecCapacity(x->tuples) <= static_cast<size_t>(id) ||
      DSTVecCapacity(l3) <= static_cast<size_t>(state))
    return -1;  // a growth failed and was reported
  x->index[i][ret] = l3;  // the third level may have moved
  x->nstates = id + 1;
  if (sub >= 0 && !DSTVecGet(x->slots->named, static_cast<size_t>(sub)))
    DSTVecSet(x->slots->named, static_cast<size_t>(sub), uint8_t{1});
  return id;
}

int32_t kro_rep_start(KRORepExpand* x) {
  int32_t s = x->top->cls->start(x->top);
  return s == -1 ? -1 : repstate(x, s, 0, -1);
}

float kro_rep_final(KRORepExpand* x, int32_t s) {
  const KRORepTuple* t = kro_rep_tuple(x, s);
  if (!t || t->sub >= 0) return x->smr->zero;
  return x->top->cls->final(x->top, t->state);
}

float kro_rep_potential(KRORepExpand* x, int32_t s) {
  const KRORepTuple* t = kro_rep_tuple(x, s);
  KRO* m = t ? own_machine(x, t->sub) : nullptr;
  if (!m) return x->smr->one;
  if (open_depth >= KRO_REP_MAX_DEPTH) {
    DSTError(x->handle, "replacement nested too deeply -- rep_potential");
    return x->smr->one;
  }
  DepthLevel level;
  return m->cls->potential(m, t->state);
}

KROArcs kro_rep_arcsopen(KRORepExpand* x, int32_t s) {
  const KRORepTuple* t = kro_rep_tuple(x, s);
  KRO* m = t ? own_machine(x, t->sub) : nullptr;
  if (!m) return KRONullArcsIter;
  if (open_depth >= KRO_REP_MAX_DEPTH) {
    DSTError(x->handle, "replacement nested too deeply -- rep_arcsopen");
    return KRONullArcsIter;
  }
  KRORepTuple tuple = *t;
  auto* node = kro_lazy_node_get<KRORepNode>(x->nodes);
  if (!node) return KRONullArcsIter;
  node->owner = x;
  node->ret = tuple.ret;
  node->sub = tuple.sub;
  node->finalpending = 1;
  node->final = m->cls->final(m, tuple.state);
  {
    DepthLevel level;
    node->inner = m->cls->arcsopen(m, tuple.state);
  }
  return kro_lazy_arcs(node, tuple.sub >= 0 ? &rep_arcs_class_rec : &rep_arcs_top_class_rec);
}

bool kro_rep_slots_set(KRORepSlots* s, SYSHandle* h, int32_t i, KRO* m) {
  if (i >= s->nkros) {
    int64_t cap = std::min<int64_t>(std::max<int64_t>(int64_t{i} + 1, 2 * int64_t{s->nkros}),
                                    std::max(s->count, i + 1));
    KRO** k = DSTRealloc(h, s->kros, static_cast<size_t>(cap));
    if (!k) return false;
    std::fill(k + s->nkros, k + cap, nullptr);
    s->kros = k;
    s->nkros = static_cast<int32_t>(cap);
  }
  KRO* old = s->kros[i];
  s->kros[i] = m;
  s->gen++;
  KRORelease(old);
  return true;
}

void kro_rep_slots_clear(KRORepSlots* s) {
  for (int32_t i = 0; i < s->nkros; i++) {
    KRO* m = s->kros[i];
    s->kros[i] = nullptr;
    if (m) s->gen++;
    KRORelease(m);
  }
}

namespace {

// Highest slot index a reader stores: at least MIN_SLOT_BOUND, else SLOT_BYTES_FACTOR
// per byte the file still holds (slot storage is 8 bytes a slot), and STREAM_SLOT_BOUND
// when the stream's size is unknown.
constexpr int64_t MIN_SLOT_BOUND = 1 << 16;
constexpr int64_t SLOT_BYTES_FACTOR = 64;
constexpr int64_t STREAM_SLOT_BOUND = 1 << 24;

}  // namespace

int64_t kro_rep_slot_bound(FILE* fp) {
  int64_t left = kro_bytes_left(fp);
  return left >= 0 ? std::max<int64_t>(MIN_SLOT_BOUND, SLOT_BYTES_FACTOR * left)
                   : STREAM_SLOT_BOUND;
}
