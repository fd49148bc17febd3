// The indexed, epsilon and grouped classes over a basic store, and what the
// const-indexed classes share with them: the three arc orders, epsilon counts, the
// seeks, the order check of the readers.
//
// An open iterator is the store's own array iterator with aux pointing at the first
// non-epsilon arc (base plus the state's epsilon count), so seekeps and seeknoneps are
// a comparison and an assignment, and seeklabel a lower-bound binary search over the
// state's arcs: it never looks outside [base, end). Epsilon counts are kept per state
// and counted at most once between changes of the state's arcs.
#include "classes/indexed.h"

#include <algorithm>
#include <cstring>

#include "core/basic.h"
#include "dst/containers.h"
#include "dst/heap.h"

namespace {

KROIndexData* ix(KRO* kro) { return static_cast<KROIndexData*>(kro->data); }
KRO* store(KRO* kro) { return ix(kro)->store; }

inline int32_t label_of(const KROArc& a, int32_t side) { return side ? a.olabel : a.ilabel; }

// Arc orders by (ilabel, olabel, nextstate) and (olabel, ilabel, nextstate): the keys
// of the "arcs input label sorted" and "arcs output label sorted" properties.
int cmp3(int32_t a1, int32_t a2, int32_t a3, int32_t b1, int32_t b2, int32_t b3) {
  if (a1 != b1) return a1 < b1 ? -1 : 1;
  if (a2 != b2) return a2 < b2 ? -1 : 1;
  if (a3 != b3) return a3 < b3 ? -1 : 1;
  return 0;
}
int ilabel_cmp(void*, const void* x, const void* y) {
  auto* a = static_cast<const KROArc*>(x);
  auto* b = static_cast<const KROArc*>(y);
  return cmp3(a->ilabel, a->olabel, a->nextstate, b->ilabel, b->olabel, b->nextstate);
}
int olabel_cmp(void*, const void* x, const void* y) {
  auto* a = static_cast<const KROArc*>(x);
  auto* b = static_cast<const KROArc*>(y);
  return cmp3(a->olabel, a->ilabel, a->nextstate, b->olabel, b->ilabel, b->nextstate);
}

// --- Label table of the grouped order ------------------------------------------------
// Open addressing with linear probing over a power-of-two table at most half full, made
// empty for each state; its size follows the state's arc count, never the labels.

constexpr int32_t SLOT_EMPTY = -2;

// Readies the table for a state of n arcs; returns its size in bits, or 0 when it could
// not grow (reported through the handle).
int table_prepare(KROIndexData* d, int32_t n) {
  int bits = 3;
  while ((size_t{1} << bits) < 2 * static_cast<size_t>(n)) bits++;
  size_t cap = size_t{1} << bits;
  DSTVecExtend(d->ghead, cap);
  if (DSTVecCapacity(d->ghead) < cap) return 0;
  const KROGroupSlot empty = {0, SLOT_EMPTY};
  DSTMemSet(d->ghead, cap, &empty, sizeof empty);
  return bits;
}

// The slot of label: its own, or the empty slot where it belongs.
KROGroupSlot* table_find(KROGroupSlot* t, int bits, int32_t label) {
  size_t mask = (size_t{1} << bits) - 1;
  uint64_t x = static_cast<uint64_t>(static_cast<uint32_t>(label)) * 0x9E3779B97F4A7C15ull;
  size_t i = static_cast<size_t>(x >> (64 - bits));
  while (t[i].head != SLOT_EMPTY && t[i].label != label) i = (i + 1) & mask;
  return &t[i];
}

// --- Order checks --------------------------------------------------------------------

bool epsilons_first(const KROArc* a, int32_t n, int32_t side) {
  for (int32_t i = 1; i < n; i++)
    if (label_of(a[i], side) == 0 && label_of(a[i - 1], side) != 0) return false;
  return true;
}

bool labels_ascend(const KROArc* a, int32_t n, int32_t side) {
  for (int32_t i = 1; i < n; i++)
    if (label_of(a[i], side) < label_of(a[i - 1], side)) return false;
  return true;
}

// Epsilons first, and no label that comes back after another label.
bool labels_grouped(KROIndexData* d, const KROArc* a, int32_t n, int32_t side) {
  if (n <= 1) return true;
  if (!epsilons_first(a, n, side)) return false;
  int bits = table_prepare(d, n);
  if (!bits) return false;
  for (int32_t i = 0; i < n; i++) {
    int32_t l = label_of(a[i], side);
    if (i > 0 && l == label_of(a[i - 1], side)) continue;
    KROGroupSlot* g = table_find(d->ghead, bits, l);
    if (g->head != SLOT_EMPTY) return false;
    *g = {l, i};
  }
  return true;
}

bool in_order(KROIndexData* d, const KROArc* a, int32_t n) {
  if (d->sort == indexed_arcsort) return labels_ascend(a, n, d->side);
  if (d->sort == grouped_arcsort) return labels_grouped(d, a, n, d->side);
  return epsilons_first(a, n, d->side);
}

// Releases what a private record holds; the record may be partly built.
void free_data(KROIndexData* d, SYSHandle* h) {
  if (d->store) KRORelease(d->store);
  DSTVecFree(d->neps);
  DSTVecFree(d->gbuf);
  DSTVecFree(d->ghead);
  DSTVecFree(d->gnext);
  h->memfree(h, d);
}

}  // namespace

// --- Orders --------------------------------------------------------------------------

int32_t counteps(const KROArc* arcs, int32_t n, int32_t side) {
  int32_t e = 0;
  for (int32_t i = 0; i < n; i++) e += label_of(arcs[i], side) == 0;
  return e;
}

void indexed_arcsort(KROArc* arcs, int32_t n, int32_t side, KROIndexData* d) {
  if (n <= 1) return;
  DSTCmpFunc cmp = side ? olabel_cmp : ilabel_cmp;
  // Arcs already strictly ascending have only one sorted order, the one they are in
  // (with equal neighbours the heap sort might exchange them, so those are sorted).
  int32_t i = 1;
  while (i < n && cmp(nullptr, &arcs[i - 1], &arcs[i]) < 0) i++;
  if (i == n) return;
  DSTHeapSort(d->store->handle, arcs, static_cast<size_t>(n), sizeof(KROArc), cmp, nullptr);
}

// A partition by swaps: the epsilon arcs keep their order, the others do not.
void epsilon_arcsort(KROArc* arcs, int32_t n, int32_t side, KROIndexData*) {
  int32_t j = 0;
  for (int32_t i = 0; i < n; i++) {
    if (label_of(arcs[i], side) != 0) continue;
    if (i > j) std::swap(arcs[i], arcs[j]);
    j++;
  }
}

// Each label's arcs are chained from its last arc back to its first. The epsilon chain
// goes out first; then, scanning from the last arc down, every label's chain goes out
// when its last arc is met. Groups thus come in decreasing order of their last arc's
// position, each group's arcs in reverse order of appearance.
void grouped_arcsort(KROArc* arcs, int32_t n, int32_t side, KROIndexData* d) {
  if (n <= 1) return;
  size_t un = static_cast<size_t>(n);
  int bits = table_prepare(d, n);
  if (!bits) return;
  DSTVecExtend(d->gnext, un);
  DSTVecExtend(d->gbuf, un);
  if (DSTVecCapacity(d->gnext) < un || DSTVecCapacity(d->gbuf) < un) return;
  KROGroupSlot* t = d->ghead;
  int32_t* next = d->gnext;
  for (int32_t i = 0; i < n; i++) {
    int32_t l = label_of(arcs[i], side);
    KROGroupSlot* g = table_find(t, bits, l);
    next[i] = g->head == SLOT_EMPTY ? -1 : g->head;
    *g = {l, i};
  }
  KROArc* out = d->gbuf;
  size_t k = 0;
  auto emit = [&](KROGroupSlot* g) {
    for (int32_t j = g->head; j >= 0; j = next[j]) out[k++] = arcs[j];
    g->head = -1;
  };
  KROGroupSlot* eps = table_find(t, bits, 0);
  if (eps->head >= 0) emit(eps);
  for (int32_t i = n - 1; i >= 0; i--) {
    KROGroupSlot* g = table_find(t, bits, label_of(arcs[i], side));
    if (g->head >= 0) emit(g);
  }
  memcpy(arcs, out, sizeof(KROArc) * un);
}

// --- Construction --------------------------------------------------------------------

KRO* make_index(KRO* kro, KROClass* cls, KROClass* storecls, const KROArcsClass* acls, SYSHandle* h,
                KROIndexSortFunc sort) {
  auto* d = DSTAlloc<KROIndexData>(h, 1);
  if (!d) {
    if (!storecls) KRORelease(kro);
    return nullptr;
  }
  *d = {};
  if (!storecls) d->store = kro;  // released with the record on failure
  auto fail = [&]() -> KRO* {
    free_data(d, h);
    return nullptr;
  };
  constexpr uint32_t BOTH = KRO_CAN_SEEKINPUT | KRO_CAN_SEEKOUTPUT;
  if (KROTestClass(cls, BOTH) == BOTH && kro->type == 1) {
    DSTError(h, "KRO must be an acceptor for class \"%s\"", cls->name);
    return fail();
  }
  SMR* smr = kro->smr;
  if (storecls) {
    d->store = storecls->copy(kro, storecls, h);
    if (!d->store) return fail();
  }
  KRO* st = d->store;
  d->acls = acls;
  d->sort = sort;
  d->side = KROTestClass(cls, KRO_CAN_SEEKINPUT) ? 0 : 1;
  int32_t n = std::max(st->cls->numstates(st), 0);
  d->neps = DSTVecCreate<int32_t>(h, std::max<size_t>(static_cast<size_t>(n), 8), int32_t{-1});
  d->gbuf = DSTVecCreate<KROArc>(h, 8, nullptr);
  d->ghead = DSTVecCreate<KROGroupSlot>(h, 8, nullptr);
  d->gnext = DSTVecCreate<int32_t>(h, 8, nullptr);
  if (!d->neps || !d->gbuf || !d->ghead || !d->gnext) return fail();
  if (storecls) {
    for (int32_t s = 0; s < n; s++) {
      KROArc* a = nullptr;
      int32_t k = st->cls->arcs(st, s, &a);
      int32_t e = 0;
      if (k > 0) {
        sort(a, k, d->side, d);
        e = counteps(a, k, d->side);
        st->cls->setarcs(st, s, a, k);
      }
      d->neps[s] = e;
    }
  }
  KRO* m = KROCreateObject(d, st->type, cls, smr, h);
  if (!m) return fail();
  return m;
}

// --- Slots ---------------------------------------------------------------------------

int32_t indexed_numstates(KRO* kro) { return store(kro)->cls->numstates(store(kro)); }
int32_t indexed_start(KRO* kro) { return store(kro)->cls->start(store(kro)); }
float indexed_final(KRO* kro, int32_t s) { return store(kro)->cls->final(store(kro), s); }
float indexed_potential(KRO* kro, int32_t s) { return store(kro)->cls->potential(store(kro), s); }
int32_t indexed_numarcs(KRO* kro, int32_t s) { return store(kro)->cls->numarcs(store(kro), s); }
int32_t indexed_arcs(KRO* kro, int32_t s, KROArc** out) {
  return store(kro)->cls->arcs(store(kro), s, out);
}
uint32_t indexed_props(KRO* kro, uint32_t* known) {
  return store(kro)->cls->props(store(kro), known);
}

int32_t indexed_numeps(KRO* kro, int32_t s) {
  KROIndexData* d = ix(kro);
  int32_t e = DSTVecGet(d->neps, static_cast<size_t>(s));
  if (e < 0) {
    KROArc* a = nullptr;
    int32_t k = d->store->cls->arcs(d->store, s, &a);
    e = counteps(a, k, d->side);
    DSTVecSet(d->neps, static_cast<size_t>(s), e);
  }
  return e;
}

KROArcs indexed_arcsopen(KRO* kro, int32_t s) {
  KROIndexData* d = ix(kro);
  KROArcs it = d->store->cls->arcsopen(d->store, s);
  int32_t n = it.base ? static_cast<int32_t>(it.end - it.base) : 0;
  int32_t e = DSTVecGet(d->neps, static_cast<size_t>(s));
  if (e < 0) {
    e = counteps(it.base, n, d->side);
    DSTVecSet(d->neps, static_cast<size_t>(s), e);
  }
  KROArc* firstnon = it.base ? it.base + std::min(e, n) : nullptr;
  return {it.base, it.cur, it.end, firstnon, d->acls};
}

void indexed_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  free_data(ix(kro), h);
  h->memfree(h, kro);
}

void indexed_setsmr(KRO* kro, SMR* smr) {
  store(kro)->cls->setsmr(store(kro), smr);
  kro->smr = smr;
}

int32_t indexed_write(FILE* fp, KRO* kro, KROClass*, KROWriteOptions* wo) {
  KRO* st = store(kro);
  return st->cls->write(fp, st, st->cls, wo);
}

KRO* indexed_read_body(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro, KROClass* storecls,
                       const KROArcsClass* acls, KROIndexSortFunc sort, const char* name) {
  KRO* st = storecls->read(fp, storecls, smr, ro);
  if (!st) return nullptr;
  KRO* m = make_index(st, cls, nullptr, acls, ro->handle, sort);
  if (!m) return nullptr;
  // A basic store is whole whatever its file held; a const store is known to be within
  // its arrays only once the reader has verified it.
  if (storecls != KROBasicClass && !(ro->flags & KRO_READ_VERIFY)) return m;
  // A both-side class answers output-label questions from the input labels: its
  // acceptor's labels must agree (a const body's reader does not look at them).
  constexpr uint32_t BOTH = KRO_CAN_SEEKINPUT | KRO_CAN_SEEKOUTPUT;
  bool acceptor = KROTestClass(cls, BOTH) == BOTH;
  KROIndexData* d = ix(m);
  int32_t n = st->cls->numstates(st);
  for (int32_t s = 0; s < n; s++) {
    KROArc* a = nullptr;
    int32_t k = st->cls->arcs(st, s, &a);
    for (int32_t i = 0; acceptor && i < k; i++) {
      if (a[i].ilabel == a[i].olabel) continue;
      DSTError(ro->handle,
               "acceptor input arc label %d and output arc label %d do not match from state "
               "%d, arc %d, file=\"%s\" -- %s",
               a[i].ilabel, a[i].olabel, s, i, ro->source, name);
      KRORelease(m);
      return nullptr;
    }
    if (!in_order(d, a, k)) {
      DSTError(ro->handle, "arcs not in the order of class \"%s\" at state %d, file=\"%s\" -- %s",
               cls->name, s, ro->source, name);
      KRORelease(m);
      return nullptr;
    }
  }
  return m;
}

namespace {

void indexed_settype(KRO* kro, int32_t t) {
  store(kro)->cls->settype(store(kro), t);
  kro->type = t;
}
void indexed_setstart(KRO* kro, int32_t s) { store(kro)->cls->setstart(store(kro), s); }
void indexed_setfinal(KRO* kro, int32_t s, float w) { store(kro)->cls->setfinal(store(kro), s, w); }
void indexed_setpotential(KRO* kro, int32_t s, float w) {
  store(kro)->cls->setpotential(store(kro), s, w);
}
void indexed_setprops(KRO* kro, uint32_t bits, uint32_t mask) {
  store(kro)->cls->setprops(store(kro), bits, mask);
}

int32_t indexed_addstates(KRO* kro, int32_t n) {
  KROIndexData* d = ix(kro);
  int32_t first = d->store->cls->addstates(d->store, n);
  if (n > 0 && first >= 0)
    DSTVecExtend(d->neps, static_cast<size_t>(first) + static_cast<size_t>(n));
  return first;
}

// The store renumbers the kept states and drops their arcs into deleted ones, so every
// kept state's epsilon count is recounted on demand.
void indexed_deletestates(KRO* kro, const int32_t* states, int32_t n) {
  KROIndexData* d = ix(kro);
  int32_t total = d->store->cls->numstates(d->store);
  if (total <= 0 || n <= 0) return;
  d->store->cls->deletestates(d->store, states, n);
  const int32_t uncounted = -1;
  size_t m = std::min(static_cast<size_t>(total), DSTVecCapacity(d->neps));
  DSTMemSet(d->neps, m, &uncounted, sizeof uncounted);
}

// The new arcs go into the store, then into order in the store's own array.
void indexed_setarcs(KRO* kro, int32_t s, const KROArc* arcs, int32_t n) {
  KROIndexData* d = ix(kro);
  KRO* st = d->store;
  st->cls->setarcs(st, s, arcs, n);
  int32_t e = 0;
  if (n > 0) {
    KROArc* a = nullptr;
    int32_t k = st->cls->arcs(st, s, &a);
    d->sort(a, k, d->side, d);
    e = counteps(a, k, d->side);
    st->cls->setarcs(st, s, a, k);
  }
  DSTVecSet(d->neps, static_cast<size_t>(s), e);
}

// --- Seeks ---------------------------------------------------------------------------

int32_t indexed_seekeps(KROArcs* it) {
  if (it->base < static_cast<KROArc*>(it->aux)) {
    it->cur = it->base;
    return 1;
  }
  return 0;
}

int32_t indexed_seeknoneps(KROArcs* it) {
  auto* firstnon = static_cast<KROArc*>(it->aux);
  if (firstnon < it->end) {
    it->cur = firstnon;
    return 1;
  }
  return 0;
}

// The first arc whose label on the side is label: a lower bound over [base, end).
template <int32_t Side>
int32_t seeklabel(KROArcs* it, int32_t label) {
  if (label == -1) return 0;
  KROArc* lo = it->base;
  KROArc* hi = it->end;
  // A short run is walked: the same first arc, without the mispredicted halvings.
  if (hi - lo <= 16) {
    while (lo < hi && label_of(*lo, Side) < label) lo++;
    hi = lo;
  }
  while (lo < hi) {
    KROArc* mid = lo + (hi - lo) / 2;
    if (label_of(*mid, Side) < label)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == it->end || label_of(*lo, Side) != label) return 0;
  it->cur = lo;
  return 1;
}

int32_t indexed_seekinputlabel(KROArcs* it, int32_t label) { return seeklabel<0>(it, label); }
int32_t indexed_seekoutputlabel(KROArcs* it, int32_t label) { return seeklabel<1>(it, label); }

// --- Copy and read -------------------------------------------------------------------

KRO* input_indexed_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  return make_index(src, cls, KROBasicClass, &input_indexed_arcs_class_rec, h, indexed_arcsort);
}
KRO* output_indexed_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  return make_index(src, cls, KROBasicClass, &output_indexed_arcs_class_rec, h, indexed_arcsort);
}
KRO* epsilon_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  return make_index(src, cls, KROBasicClass, &unindexed_arcs_class_rec, h, epsilon_arcsort);
}
KRO* grouped_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  return make_index(src, cls, KROBasicClass, &unindexed_arcs_class_rec, h, grouped_arcsort);
}

KRO* input_indexed_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) {
  return indexed_read_body(fp, cls, smr, ro, KROBasicClass, &input_indexed_arcs_class_rec,
                           indexed_arcsort, "input_indexed_read");
}
KRO* output_indexed_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) {
  return indexed_read_body(fp, cls, smr, ro, KROBasicClass, &output_indexed_arcs_class_rec,
                           indexed_arcsort, "output_indexed_read");
}
KRO* epsilon_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) {
  return indexed_read_body(fp, cls, smr, ro, KROBasicClass, &unindexed_arcs_class_rec,
                           epsilon_arcsort, "epsilon_read");
}
KRO* grouped_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) {
  return indexed_read_body(fp, cls, smr, ro, KROBasicClass, &unindexed_arcs_class_rec,
                           grouped_arcsort, "grouped_read");
}

}  // namespace

// --- Records -------------------------------------------------------------------------

const KROArcsClass unindexed_arcs_class_rec = {
    .name = "unindexed_arcs",
    .nextarcs = kro_null_nextarcs,
    .arcsclose = kro_null_arcsclose,
    .arcsreset = kro_null_arcsreset,
    .seekpos = kro_null_seekpos,
    .seekeps = indexed_seekeps,
    .seeknoneps = indexed_seeknoneps,
};

const KROArcsClass input_indexed_arcs_class_rec = {
    .name = "input_indexed_arcs",
    .nextarcs = kro_null_nextarcs,
    .arcsclose = kro_null_arcsclose,
    .arcsreset = kro_null_arcsreset,
    .seekpos = kro_null_seekpos,
    .seekeps = indexed_seekeps,
    .seeknoneps = indexed_seeknoneps,
    .seeklabel = indexed_seekinputlabel,
};

const KROArcsClass output_indexed_arcs_class_rec = {
    .name = "output_indexed_arcs",
    .nextarcs = kro_null_nextarcs,
    .arcsclose = kro_null_arcsclose,
    .arcsreset = kro_null_arcsreset,
    .seekpos = kro_null_seekpos,
    .seekeps = indexed_seekeps,
    .seeknoneps = indexed_seeknoneps,
    .seeklabel = indexed_seekoutputlabel,
};

namespace {

enum EpsSlots { INPUT = 1, OUTPUT = 2, BOTH = 3 };
using CopyFunc = KRO* (*)(KRO*, KROClass*, SYSHandle*);
using ReadFunc = KRO* (*)(FILE*, KROClass*, SMR*, KROReadOptions*);

// The nine records over a basic store differ in name, id, epsilon-count slots, copy,
// read and capability word.
constexpr KROClass mutable_record(const char* name, int32_t id, EpsSlots eps, CopyFunc copy,
                                  ReadFunc read, uint32_t cprops) {
  return {
      .name = name,
      .id = id,
      .numstates = indexed_numstates,
      .start = indexed_start,
      .final = indexed_final,
      .potential = indexed_potential,
      .numarcs = indexed_numarcs,
      .numinputeps = eps & INPUT ? indexed_numeps : kro_error_numinputeps,
      .numoutputeps = eps & OUTPUT ? indexed_numeps : kro_error_numoutputeps,
      .arcs = indexed_arcs,
      .arcsopen = indexed_arcsopen,
      .free = indexed_free,
      .props = indexed_props,
      .settype = indexed_settype,
      .setsmr = indexed_setsmr,
      .setstart = indexed_setstart,
      .setfinal = indexed_setfinal,
      .setpotential = indexed_setpotential,
      .addstates = indexed_addstates,
      .deletestates = indexed_deletestates,
      .setarcs = indexed_setarcs,
      .setprops = indexed_setprops,
      .copy = copy,
      .read = read,
      .write = indexed_write,
      .cprops = cprops,
  };
}

}  // namespace

// clang-format off
KROClass kro_indexed_class_rec =
    mutable_record("indexed", 4, BOTH, input_indexed_copy, input_indexed_read, 0x2FE0000);
KROClass kro_input_indexed_class_rec =
    mutable_record("input_indexed", 5, INPUT, input_indexed_copy, input_indexed_read, 0x2DE0000);
KROClass kro_output_indexed_class_rec =
    mutable_record("output_indexed", 6, OUTPUT, output_indexed_copy, output_indexed_read, 0x2EE0000);
KROClass kro_epsilon_class_rec =
    mutable_record("epsilon", 11, BOTH, epsilon_copy, epsilon_read, 0x2F60000);
KROClass kro_input_epsilon_class_rec =
    mutable_record("input_epsilon", 12, INPUT, epsilon_copy, epsilon_read, 0x2D60000);
KROClass kro_output_epsilon_class_rec =
    mutable_record("output_epsilon", 13, OUTPUT, epsilon_copy, epsilon_read, 0x2E60000);
KROClass kro_grouped_class_rec =
    mutable_record("grouped", 14, BOTH, grouped_copy, grouped_read, 0x2F60000);
KROClass kro_input_grouped_class_rec =
    mutable_record("input_grouped", 15, INPUT, grouped_copy, grouped_read, 0x2D60000);
KROClass kro_output_grouped_class_rec =
    mutable_record("output_grouped", 16, OUTPUT, grouped_copy, grouped_read, 0x2E60000);
// clang-format on

KROClass* KROIndexedClass = &kro_indexed_class_rec;
KROClass* KROInputIndexedClass = &kro_input_indexed_class_rec;
KROClass* KROOutputIndexedClass = &kro_output_indexed_class_rec;
KROClass* KROEpsilonClass = &kro_epsilon_class_rec;
KROClass* KROInputEpsilonClass = &kro_input_epsilon_class_rec;
KROClass* KROOutputEpsilonClass = &kro_output_epsilon_class_rec;
KROClass* KROGroupedClass = &kro_grouped_class_rec;
KROClass* KROInputGroupedClass = &kro_input_grouped_class_rec;
KROClass* KROOutputGroupedClass = &kro_output_grouped_class_rec;
