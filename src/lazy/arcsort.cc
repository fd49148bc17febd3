// Arc sorting, eager and lazy.
//
// Both forms sort with the in-place heap sort (O(n log n) per state, no scratch array,
// not stable); a small state sorted by labels takes an insertion sort that gives the
// same order. The eager form sorts each state's own array and hands it back; the lazy
// class copies the source's arcs of the state asked into one growing buffer and sorts
// them there, so a caller that needs two states' arcs at once copies the first array.
// Properties of the lazy machine are the source's known values with the orders that
// sorting destroys taken out and the new order's bit added.
#include "lazy/arcsort.h"

#include <cstring>

#include "core/basic.h"
#include "dst/containers.h"
#include "dst/heap.h"
#include "lazy/mode.h"

namespace {

// The heap sort compares blocks; this hands them to the caller's arc compare.
struct ArcOrder {
  KROArcCmpFunc cmp;
  void* arg;
};

int by_order(void* order, const void* a, const void* b) {
  auto* o = static_cast<ArcOrder*>(order);
  return o->cmp(o->arg, static_cast<const KROArc*>(a), static_cast<const KROArc*>(b));
}

// The label orders inline into the sort; any other order is called through.
template <int32_t (*Order)(const KROArc*, const KROArc*)>
struct LabelOrder {
  int operator()(const void* a, const void* b) const {
    return Order(static_cast<const KROArc*>(a), static_cast<const KROArc*>(b));
  }
};

// A few arcs without two equal under the order sort by insertion: with every pair
// ordered, any sort gives the one sorted order, which is what the heap sort gives. Two
// equal arcs (same labels and destination) take the heap sort from the order they had,
// since it places such a pair its own way.
constexpr size_t kSmallSort = 16;

template <class Order>
void sort_by_label(KROArc* arcs, size_t n, Order order) {
  if (n <= kSmallSort) {
    KROArc before[kSmallSort];
    memcpy(before, arcs, n * sizeof(KROArc));
    bool tie = false;
    for (size_t i = 1; i < n && !tie; i++) {
      KROArc x = arcs[i];
      size_t j = i;
      for (; j > 0; j--) {
        int c = order(&arcs[j - 1], &x);
        if (c == 0) tie = true;
        if (c <= 0) break;
        arcs[j] = arcs[j - 1];
      }
      arcs[j] = x;
    }
    if (!tie) return;
    memcpy(arcs, before, n * sizeof(KROArc));
  }
  DSTHeapSortWith<sizeof(KROArc)>(arcs, n, order);
}

void sort_arcs(SYSHandle* h, KROArc* arcs, int32_t n, KROArcCmpFunc cmp, void* arg) {
  auto count = static_cast<size_t>(n);
  if (cmp == KROILabelCmp) return sort_by_label(arcs, count, LabelOrder<kro_ilabel_order>{});
  if (cmp == KROOLabelCmp) return sort_by_label(arcs, count, LabelOrder<kro_olabel_order>{});
  ArcOrder order = {cmp, arg};
  DSTHeapSort(h, arcs, count, sizeof(KROArc), by_order, &order);
}

// Sortedness and grouping bits that no longer hold once arcs are reordered.
constexpr uint32_t kOrderBits = 0x1 | 0x2 | 0x4 | 0x80000;

KROArcSortData* rec(KRO* kro) { return static_cast<KROArcSortData*>(kro->data); }

int32_t arcsort_start(KRO* kro) {
  KRO* src = rec(kro)->src;
  return src->cls->start(src);
}

float arcsort_final(KRO* kro, int32_t s) {
  KRO* src = rec(kro)->src;
  return src->cls->final(src, s);
}

float arcsort_potential(KRO* kro, int32_t s) {
  KRO* src = rec(kro)->src;
  return src->cls->potential(src, s);
}

int32_t arcsort_arcs(KRO* kro, int32_t s, KROArc** out) {
  KROArcSortData* d = rec(kro);
  KRO* src = d->src;
  int32_t n = src->cls->arcs(src, s, out);
  if (n <= 0) return 0;
  DSTVecExtend(d->buf, static_cast<size_t>(n));
  if (DSTVecCapacity(d->buf) < static_cast<size_t>(n)) return 0;  // growth failed, reported
  memcpy(d->buf, *out, sizeof(KROArc) * static_cast<size_t>(n));
  sort_arcs(kro->handle, d->buf, n, d->cmp, d->arg);
  *out = d->buf;
  return n;
}

// Only bits the source knows can come back as known; every bit reported true is
// reported known, every other bit unknown.
uint32_t arcsort_props(KRO* kro, uint32_t* known) {
  KROArcSortData* d = rec(kro);
  uint32_t src_known = 0;
  uint32_t p = d->src->cls->props(d->src, &src_known);
  uint32_t result = compar_props(d->cmp) | (p & src_known & ~kOrderBits);
  *known = result;
  return result;
}

void arcsort_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROArcSortData* d = rec(kro);
  DSTVecFree(d->buf);
  kro_generic_arcsopen_free(&d->ao);
  KRORelease(d->src);
  h->memfree(h, d);
  h->memfree(h, kro);
}

}  // namespace

void kro_sort_arcs(SYSHandle* h, KROArc* arcs, int32_t n, KROArcCmpFunc cmp, void* arg) {
  sort_arcs(h, arcs, n, cmp, arg);
}

KROClass kro_arcsort_class_rec = {
    .name = "arcsort", .id = 0,
    .start = arcsort_start,
    .final = arcsort_final,
    .potential = arcsort_potential,
    .arcs = arcsort_arcs,
    .arcsopen = kro_generic_arcsopen,
    .free = arcsort_free,
    .props = arcsort_props,
    .cprops = KRO_CAN_ARCREORDERING,
};

uint32_t compar_props(KROArcCmpFunc cmp) {
  if (cmp == KROILabelCmp) return 0x1;
  if (cmp == KROOLabelCmp) return 0x2;
  if (cmp == KROArcCostCmp) return 0x4;
  return 0;
}

KRO* arcsort_now(KRO* kro, KROArcCmpFunc cmp, void* arg) {
  SYSHandle* h = kro->handle;
  kro_edit_arcs(kro, [&](int32_t, KROArc* arcs, int32_t n) {
    if (n <= 0) return -1;  // nothing to sort: the state is left alone
    sort_arcs(h, arcs, n, cmp, arg);
    return n;
  });
  if (KROTestClass(kro->cls, KRO_CAN_SETPROPS)) {
    uint32_t bit = compar_props(cmp);
    kro->cls->setprops(kro, bit, bit);
  }
  return kro;
}

KRO* arcsort_delay(KRO* kro, KROArcCmpFunc cmp, void* arg) {
  KRO* empty = nullptr;
  if (kro_mode_lazy_empty(kro, kro->type, &empty)) return empty;
  SYSHandle* h = kro->handle;
  auto* d = DSTClrAlloc<KROArcSortData>(h, 1);
  if (!d) return nullptr;
  d->src = kro;
  d->buf = DSTVecCreate<KROArc>(h, 8, nullptr);
  kro_generic_arcsopen_create(&d->ao);
  d->cmp = cmp;
  d->arg = arg;
  KRO* lazy = d->buf ? KROCreateObject(d, kro->type, &kro_arcsort_class_rec, kro->smr, h) : nullptr;
  if (!lazy) {  // an allocation failed and the handle's error operation returned
    DSTVecFree(d->buf);
    h->memfree(h, d);
    return nullptr;
  }
  KRORetain(kro);
  return lazy;
}

KRO* KROArcSort(KRO* kro, KROArcCmpFunc cmp, void* arg, int mode) {
  return kro_mode_apply(
      kro, mode, KRO_CAN_ARCREORDERING | KRO_CAN_SETARCS, KRO_CAN_SETARCS,
      [&](KRO* m) { return arcsort_now(m, cmp, arg); },
      [&](KRO* m) { return arcsort_delay(m, cmp, arg); });
}
