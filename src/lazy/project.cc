// Projection and inversion, eager and lazy.
//
// The eager forms walk the states once and edit each state's own arc array before
// handing it back with setarcs. The lazy classes ("input project", "output project",
// "invert") share one private record and one iterator node: the node wraps the
// source's iterator at the same state and rewrites each source arc into its single
// output arc. Nodes come from the lazy machine's pool and return to it on close.
#include "lazy/project.h"

#include "core/basic.h"
#include "lazy/lazyarcs.h"
#include "lazy/mode.h"

namespace {

KROTransop* rec(KRO* kro) { return static_cast<KROTransop*>(kro->data); }

// Projection and inversion rewrite labels only, so the start state, final costs and potentials are
// read straight from the source, with the same state numbers.
int32_t transop_start(KRO* kro) {
  KRO* src = rec(kro)->src;
  return src->cls->start(src);
}

float transop_final(KRO* kro, int32_t s) {
  KRO* src = rec(kro)->src;
  return src->cls->final(src, s);
}

float transop_potential(KRO* kro, int32_t s) {
  KRO* src = rec(kro)->src;
  return src->cls->potential(src, s);
}

// The pool is freed as a whole, which also frees the nodes of iterators still open. The reference
// taken in transop_delay is released before the record and then the machine object itself are
// freed.
void transop_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROTransop* t = rec(kro);
  DSTPoolFree(t->nodes);
  kro_generic_arcs_free(t->cache);
  KRORelease(t->src);
  h->memfree(h, t);
  h->memfree(h, kro);
}

// A failed node allocation yields KRONullArcsIter. The node records its owner so that arcsclose
// can find the pool from the iterator alone. acls decides which rewrite nextarcs applies.
KROArcs transop_arcsopen(KRO* kro, int32_t s, const KROArcsClass* acls) {
  KROTransop* t = rec(kro);
  auto* node = kro_lazy_node_get<KROTransopNode>(t->nodes);
  if (!node) return KRONullArcsIter;
  node->owner = t;
  node->inner = t->src->cls->arcsopen(t->src, s);
  return kro_lazy_arcs(node, acls);
}

KROArcs input_project_arcsopen(KRO* kro, int32_t s) {
  return transop_arcsopen(kro, s, &input_project_arcs_class_rec);
}
KROArcs output_project_arcsopen(KRO* kro, int32_t s) {
  return transop_arcsopen(kro, s, &output_project_arcs_class_rec);
}
KROArcs invert_arcsopen(KRO* kro, int32_t s) {
  return transop_arcsopen(kro, s, &invert_arcs_class_rec);
}

// Example: a source arc 3:7 is handed out as 3:3.
KROArc* input_project_nextarc(KROArcs* it) {
  return kro_lazy_rewrite_next<KROTransopNode>(it, [](KROArc& a) { a.olabel = a.ilabel; });
}
// Example: a source arc 3:7 is handed out as 7:7.
KROArc* output_project_nextarc(KROArcs* it) {
  return kro_lazy_rewrite_next<KROTransopNode>(it, [](KROArc& a) { a.ilabel = a.olabel; });
}
// Example: 3:7 becomes 7:3. Only the copy in node->out is edited, never the source's arc.
KROArc* invert_nextarc(KROArcs* it) {
  return kro_lazy_rewrite_next<KROTransopNode>(it, [](KROArc& a) {
    int32_t i = a.ilabel;
    a.ilabel = a.olabel;
    a.olabel = i;
  });
}

// Only the source's iterator needs rewinding: node->out is overwritten by the next nextarcs call
// anyway.
void transop_arcsreset(KROArcs* it) {
  KROArcsReset(kro_lazy_node<KROTransopNode>(it)->inner);
}

// The source's iterator is closed first, so a node goes back onto the free list only once it holds
// nothing open.
void transop_arcsclose(KROArcs* it) {
  auto* node = kro_lazy_node<KROTransopNode>(it);
  KROArcsClose(node->inner);
  kro_lazy_node_put(node->owner->nodes, node);
}

// The lazy machine over kro (which has a start state).
KRO* transop_delay(KRO* kro, int type, KROClass* cls) {
  SYSHandle* h = kro->handle;
  auto* t = DSTClrAlloc<KROTransop>(h, 1);
  if (!t) return nullptr;
  t->src = kro;
  t->nodes = kro_lazy_pool_create<KROTransopNode>(h);
  kro_generic_arcs_create(&t->cache, h);
  // The machine is created only when both the pool and the arcs cache were allocated.
  KRO* lazy = t->nodes && t->cache.arcs ? KROCreateObject(t, type, cls, kro->smr, h) : nullptr;
  if (!lazy) {  // an allocation failed and the handle's error operation returned
    DSTPoolFree(t->nodes);
    kro_generic_arcs_free(t->cache);
    h->memfree(h, t);
    return nullptr;
  }
  // The reference is taken only after every allocation succeeded, so a failure leaves the caller's
  // reference count unchanged.
  KRORetain(kro);
  return lazy;
}

}  // namespace

// The three arcs classes share close and reset and differ only in their nextarcs rewrite.
const KROArcsClass input_project_arcs_class_rec = {
    .name = "input project arcs",
    .nextarcs = input_project_nextarc,
    .arcsclose = transop_arcsclose,
    .arcsreset = transop_arcsreset,
};

const KROArcsClass output_project_arcs_class_rec = {
    .name = "output project arcs",
    .nextarcs = output_project_nextarc,
    .arcsclose = transop_arcsclose,
    .arcsreset = transop_arcsreset,
};

const KROArcsClass invert_arcs_class_rec = {
    .name = "invert arcs",
    .nextarcs = invert_nextarc,
    .arcsclose = transop_arcsclose,
    .arcsreset = transop_arcsreset,
};

// arcs goes through kro_generic_arcs on the cache, the first field of KROTransop.
KROClass kro_input_project_class_rec = {
    .name = "input project", .id = 0,
    .start = transop_start,
    .final = transop_final,
    .potential = transop_potential,
    .arcs = kro_generic_arcs,
    .arcsopen = input_project_arcsopen,
    .free = transop_free,
    .props = kro_null_props,
};

KROClass kro_output_project_class_rec = {
    .name = "output project", .id = 0,
    .start = transop_start,
    .final = transop_final,
    .potential = transop_potential,
    .arcs = kro_generic_arcs,
    .arcsopen = output_project_arcsopen,
    .free = transop_free,
    .props = kro_null_props,
};

KROClass kro_invert_class_rec = {
    .name = "invert", .id = 0,
    .start = transop_start,
    .final = transop_final,
    .potential = transop_potential,
    .arcs = kro_generic_arcs,
    .arcsopen = invert_arcsopen,
    .free = transop_free,
    .props = kro_null_props,
};

// Every side returns n, so setarcs hands back all arcs of each state. Any side other than 1 or 2
// edits no label.
KRO* project_now(KRO* kro, int side) {
  kro_edit_arcs(kro, [side](int32_t, KROArc* arcs, int32_t n) {
    if (side == 1)
      for (int32_t i = 0; i < n; i++) arcs[i].olabel = arcs[i].ilabel;
    else if (side == 2)
      for (int32_t i = 0; i < n; i++) arcs[i].ilabel = arcs[i].olabel;
    return n;
  });
  // Type 0 is set whatever side was, which is why KROProject requires settype for in-place work.
  kro->cls->settype(kro, 0);
  return kro;
}

// The type is not touched, so inversion needs only setarcs.
KRO* invert_now(KRO* kro) {
  kro_edit_arcs(kro, [](int32_t, KROArc* arcs, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
      int32_t l = arcs[i].ilabel;
      arcs[i].ilabel = arcs[i].olabel;
      arcs[i].olabel = l;
    }
    return n;
  });
  return kro;
}

KRO* project_delay(KRO* kro, int side) {
  KRO* empty = nullptr;
  // The empty machine gets type 0, the same type as the lazy projection.
  if (kro_mode_lazy_empty(kro, 0, &empty)) return empty;
  return transop_delay(kro, 0,
                       side == 1 ? &kro_input_project_class_rec : &kro_output_project_class_rec);
}

KRO* invert_delay(KRO* kro) {
  KRO* empty = nullptr;
  // Both the empty machine and the lazy one keep kro's type.
  if (kro_mode_lazy_empty(kro, kro->type, &empty)) return empty;
  return transop_delay(kro, kro->type, &kro_invert_class_rec);
}

// mask and want are equal, so both capabilities must be present. A class with setarcs but no
// settype is first converted to basic.
KRO* KROProject(KRO* kro, int side, int mode) {
  return kro_mode_apply(
      kro, mode, KRO_CAN_SETTYPE | KRO_CAN_SETARCS, KRO_CAN_SETTYPE | KRO_CAN_SETARCS,
      [side](KRO* m) { return project_now(m, side); },
      [side](KRO* m) { return project_delay(m, side); });
}

KRO* KROInvert(KRO* kro, int mode) {
  return kro_mode_apply(kro, mode, KRO_CAN_SETARCS, KRO_CAN_SETARCS, invert_now, invert_delay);
}
