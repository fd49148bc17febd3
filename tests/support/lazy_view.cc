/*
 * Implements a test machine class that forwards every read to a base machine while counting arc
 * reads and keeping property bits of its own. Two class tables share the same functions: the lazy
 * one leaves numstates unset, and the counted one forwards it. Single-arc iteration goes through a
 * ViewIter that wraps the base iterator and copies each arc into itself. The bulk arcs call is
 * answered by the generic arcs adapter, using the cache at the start of View.
 */
#include "support/lazy_view.h"

namespace {

struct View {
  KROGenericArcsCache cache;  // first field: the generic arcs adapter uses it
  KRO* base;
  // Points either at the caller's counters or at own, so counting works whether or not the caller
  // passed any.
  ViewCounters* counters;
  ViewCounters own;
  // known marks which bits of props have been set; both start at zero, so every property reads as
  // unknown until setprops is called.
  uint32_t props = 0, known = 0;
};

struct ViewIter {
  KROArcs inner;
  KROArc out;
  View* view;
};

View* view(KRO* kro) { return static_cast<View*>(kro->data); }

KROArc* view_nextarcs(KROArcs* it) {
  auto* node = static_cast<ViewIter*>(it->aux);
  KROArc* a = KROArcsNext(node->inner);
  if (a == &KRONoArc) return a;
  // The arc is copied into the node, so the caller receives a pointer to the view's own storage.
  node->out = *a;
  return &node->out;
}

void view_arcsclose(KROArcs* it) {
  auto* node = static_cast<ViewIter*>(it->aux);
  KROArcsClose(node->inner);
  // Closes are counted through the view's counters, so a test can compare arcsopen with arcsclose.
  node->view->counters->arcsclose++;
  // This frees the node that view_arcsopen allocated, so each opened iterator must be closed once.
  delete node;
}

void view_arcsreset(KROArcs* it) { KROArcsReset(static_cast<ViewIter*>(it->aux)->inner); }
void view_seekpos(KROArcs* it, int32_t pos) {
  KROArcsSeekPos(static_cast<ViewIter*>(it->aux)->inner, pos);
}

const KROArcsClass view_arcs_class = {
    .name = "view arcs",
    .nextarcs = view_nextarcs,
    .arcsclose = view_arcsclose,
    .arcsreset = view_arcsreset,
    .seekpos = view_seekpos,
};

int32_t view_numstates(KRO* kro) {
  KRO* b = view(kro)->base;
  return b->cls->numstates(b);
}
int32_t view_start(KRO* kro) {
  KRO* b = view(kro)->base;
  return b->cls->start(b);
}
float view_final(KRO* kro, int32_t s) {
  KRO* b = view(kro)->base;
  return b->cls->final(b, s);
}
float view_potential(KRO* kro, int32_t s) {
  KRO* b = view(kro)->base;
  return b->cls->potential(b, s);
}
int32_t view_arcs(KRO* kro, int32_t s, KROArc** out) {
  view(kro)->counters->arcs++;
  // The call is counted, then the generic adapter answers it with the cache held in View.
  return kro_generic_arcs(kro, s, out);
}
KROArcs view_arcsopen(KRO* kro, int32_t s) {
  View* v = view(kro);
  v->counters->arcsopen++;
  // The base iterator is opened now and owned by the node; the returned handle carries only the
  // node and the view's arcs class.
  auto* node = new ViewIter{v->base->cls->arcsopen(v->base, s), {}, v};
  return {nullptr, nullptr, nullptr, node, &view_arcs_class};
}
void view_free(KRO* kro) {
  View* v = view(kro);
  KRORelease(v->base);
  kro_generic_arcs_free(v->cache);
  // View is freed with delete, while the KRO object goes back through the handle that allocated
  // it.
  delete v;
  kro->handle->memfree(kro->handle, kro);
}
uint32_t view_props(KRO* kro, uint32_t* known) {
  *known = view(kro)->known;
  return view(kro)->props;
}
void view_setprops(KRO* kro, uint32_t bits, uint32_t mask) {
  View* v = view(kro);
  // Bits outside mask keep their value. For example, props 0b01 with bits 0b10 and mask 0b10 gives
  // 0b11, and known gains 0b10.
  v->props = (v->props & ~mask) | (bits & mask);
  v->known |= mask;
}

KROClass lazy_view_class = {
    .name = "lazy view",
    .start = view_start,
    .final = view_final,
    .potential = view_potential,
    .arcs = view_arcs,
    .arcsopen = view_arcsopen,
    .free = view_free,
    .props = view_props,
    .setprops = view_setprops,
};

KROClass counted_view_class = {
    .name = "counted view",
    .numstates = view_numstates,
    .start = view_start,
    .final = view_final,
    .potential = view_potential,
    .arcs = view_arcs,
    .arcsopen = view_arcsopen,
    .free = view_free,
    .props = view_props,
    .setprops = view_setprops,
};

}  // namespace

KRO* MakeLazyView(KRO* base, ViewCounters* counters, bool counted) {
  auto* v = new View;
  kro_generic_arcs_create(&v->cache, base->handle);
  // The view keeps base alive with its own reference, which view_free releases.
  v->base = KRORetain(base);
  v->counters = counters ? counters : &v->own;
  return KROCreateObject(v, base->type, counted ? &counted_view_class : &lazy_view_class,
                         base->smr, base->handle);
}
