// Determinization: the lazy class "determinize" and its driver.
//
// Subsets live in flat vectors indexed by id: their elements side by side in one
// element vector (a subset is a range of it), and a chained hash over ids whose links
// and full hash values sit in two more vectors. Chains hold the newest subset first,
// also across growth, so a candidate within delta of several known subsets becomes
// the newest of them. The hash covers the states and residual pointers only: weights
// match within a tolerance and cannot be hashed.
//
// The input's arcs are read from the input's own arrays when its class keeps them
// (arcs persistent) and they are already in the order the merge needs (input label,
// destination, output label, cost); any other state's arcs are copied once into a
// region and sorted there, with the sort the lazy arc sort uses. So a sorted input
// costs no copy, and an unsorted one a copy of only the states reached.
//
// The arc computation merges one cursor per element state in a binary heap whose
// pops and pushes follow the container heap step for step (ties leave in the same
// order), so the sums of tied paths add up in the same order whatever the input.
#include "det/determinize.h"

#include <cmath>
#include <cstring>

#include "classes/cache.h"
#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "lazy/arcsort.h"
#include "shortest/labelstring.h"
#include "shortest/potentials.h"
#include "shortest/prune.h"

namespace {

constexpr int32_t kNoState = 0x7fffffff;  // an element with only residual output left

struct DetElem {
  int32_t state;
  float weight;
  const LabelString* residual;  // interned
};

// One element state's arcs being merged.
struct Cursor {
  const KROArc* cur;  // the current arc
  const KROArc* end;
  const LabelString* residual;
  float weight;
};

// One residual waiting for a flush arc.
struct FinalItem {
  const LabelString* residual;
  float weight;
};

// One subset: its elements are elems[first .. the next record's first). The hash and
// the chain link sit beside first, so a lookup reads one record per chain step.
struct SubsetRec {
  uint32_t first;  // index of the subset's first element
  uint32_t hash;   // full hash value
  int32_t next;    // next subset of the chain, -1 none
};

// A sorted copy of one input state's arcs.
struct ArcSpan {
  KROArc* arcs;
  int32_t n;
};

constexpr int32_t kNoCopy = -1;  // input state without a sorted copy of its arcs

struct DetData {
  uintptr_t ao;  // the word of kro_generic_arcsopen
  KRO* input;    // one reference held
  SMR* smr;
  int32_t label;
  float delta;
  bool direct;     // the input's arrays persist and can be read in place
  bool presorted;  // an acceptor known to be input-label sorted: its arcs serve in their order

  // Input arcs in merge order.
  int32_t* arcidx;     // DSTVec by input state: an index of copies, or kNoCopy
  ArcSpan* copies;     // DSTStack
  DSTRegion* arcmem;   // storage of the copies
  KROArc* arcbuf;      // DSTVec: a lazy input's arcs gathered through its iterator

  // Subsets.
  DetElem* elems;      // DSTStack: the elements of every subset, subset after subset
  SubsetRec* subsets;  // DSTVec by id, and one more record whose first ends the last subset
  int32_t* buckets;    // nbuckets chain heads, -1 empty
  uint32_t nbuckets;   // a power of two
  int32_t nsubsets;
  uint8_t* expanded;   // DSTVec by id: 1 once the subset's arcs were computed
  int32_t nexpanded;
  bool collision;      // some state had two arcs with one input label

  LabelStringPool* strings;

  // Scratch of one arc computation.
  Cursor* archeap;     // DSTStack
  FinalItem* finalheap;  // DSTStack
  DetElem* pending;    // DSTStack: the elements of the group being built
  int32_t* olabels;    // DSTStack: the output label of each pending element's arc
  KROArc* arcs;        // DSTStack: the arcs of the cached state
  int32_t cached;      // state whose arcs are in arcs, -1 none
};

DetData* rec(KRO* kro) { return static_cast<DetData*>(kro->data); }

// --- The heap -------------------------------------------------------------------------
// before(a, b) > 0 when a leaves first. The sifts are those of the container heap: a
// pushed element rises while it leaves strictly before its parent; a pop moves the
// last element to the top and sinks it below the child that leaves first (the left
// one on a tie) while that child leaves strictly before it.

template <class T, class Before>
void heap_push(T*& heap, const T& x, Before before) {
  DSTStackPush(heap, x);
  size_t slot = DSTStackSize(heap) - 1;
  while (slot > 0) {
    size_t parent = (slot - 1) / 2;
    if (before(x, heap[parent]) <= 0) break;
    heap[slot] = heap[parent];
    slot = parent;
  }
  heap[slot] = x;
}

template <class T, class Before>
void heap_pop(T* heap, Before before) {
  size_t n = DSTStackSize(heap) - 1;
  dst_vec_hdr(heap)->defidx = n;
  if (n == 0) return;
  const T x = heap[n];
  size_t i = 0;
  while (i < n / 2) {
    size_t l = 2 * i + 1, b = i;
    const T* best = &x;
    if (before(heap[l], *best) > 0) {
      best = &heap[l];
      b = l;
    }
    if (l + 1 < n && before(heap[l + 1], *best) > 0) {
      best = &heap[l + 1];
      b = l + 1;
    }
    if (b == i) break;
    heap[i] = *best;
    i = b;
  }
  heap[i] = x;
}

// --- Output strings -------------------------------------------------------------------

// The order of the strings r + a and s + b, where a and b are output labels that add
// nothing when 0: negative when r + a comes first, a proper prefix first.
int outcmp(const LabelString* r, int32_t a, const LabelString* s, int32_t b) {
  if (r == s) {
    if (a == b) return 0;
    if (a == 0) return -1;
    if (b == 0) return 1;
    return a < b ? -1 : 1;
  }
  int32_t lr = r->len + (a != 0), ls = s->len + (b != 0);
  int32_t m = lr < ls ? lr : ls;
  for (int32_t i = 0; i < m; i++) {
    int32_t x = i < r->len ? (*r)[i] : a;
    int32_t y = i < s->len ? (*s)[i] : b;
    if (x != y) return x < y ? -1 : 1;
  }
  return lr < ls ? -1 : lr > ls ? 1 : 0;
}

// The first label of r + a, 0 when that string is empty.
inline int32_t first_label(const LabelString* r, int32_t a) { return r->len ? (*r)[0] : a; }

inline int comparcs(const Cursor& a, const Cursor& b) {
  const KROArc* x = a.cur;
  const KROArc* y = b.cur;
  if (x->ilabel != y->ilabel) return x->ilabel < y->ilabel ? 1 : -1;
  if (x->nextstate != y->nextstate) return x->nextstate < y->nextstate ? 1 : -1;
  return -outcmp(a.residual, x->olabel, b.residual, y->olabel);
}

inline int compfarcs(const FinalItem& a, const FinalItem& b) {
  return -LabelStringOrder(a.residual, b.residual);
}

// The orders as types of their own, so that the heap steps inline them.
constexpr auto by_arcs = [](const Cursor& a, const Cursor& b) { return comparcs(a, b); };
constexpr auto by_residuals = [](const FinalItem& a, const FinalItem& b) {
  return compfarcs(a, b);
};

// --- Input arcs -----------------------------------------------------------------------

// Strictly ascending by input label, destination and output label: every sort under
// the merge order gives this order back. (Arcs equal in all three ascend by cost at
// best; they take the sorted copy, which orders them as any sort would.)
bool in_order(const KROArc* a, int32_t n) {
  for (int32_t i = 1; i < n; i++) {
    const KROArc& x = a[i - 1];
    const KROArc& y = a[i];
    if (x.ilabel != y.ilabel) {
      if (x.ilabel > y.ilabel) return false;
    } else if (x.nextstate != y.nextstate) {
      if (x.nextstate > y.nextstate) return false;
    } else if (x.olabel >= y.olabel) {
      return false;
    }
  }
  return true;
}

// A sorted copy of the m arcs at src for input state s, kept for later visits.
const KROArc* sorted_copy(DetData* d, int32_t s, const KROArc* src, int32_t m, int32_t* n) {
  KROArc* copy = m > 0 ? DSTRegionAlloc<KROArc>(d->arcmem, static_cast<size_t>(m)) : nullptr;
  if (!copy) m = 0;  // nothing, or an allocation failure the handle reported
  if (m > 0) {
    memcpy(copy, src, sizeof(KROArc) * static_cast<size_t>(m));
    if (!d->presorted) kro_sort_arcs(d->input->handle, copy, m, KROINOCLabelCmp, d->smr);
  }
  DSTVecSet(d->arcidx, static_cast<size_t>(s), static_cast<int32_t>(DSTStackSize(d->copies)));
  DSTStackPush(d->copies, ArcSpan{copy, m});
  *n = m;
  return copy;
}

// The arcs of input state s in merge order; *n their count. An input whose arrays
// persist hands out its own array whenever it is in order, which is checked on every
// visit instead of remembered, so that such states cost no lookup of their own.
const KROArc* input_arcs(DetData* d, int32_t s, int32_t* n) {
  KRO* in = d->input;
  if (d->direct) {
    KROArc* a = nullptr;
    int32_t m = in->cls->arcs(in, s, &a);
    if (m <= 0 || d->presorted || in_order(a, m)) {
      *n = m > 0 ? m : 0;
      return a;
    }
    int32_t k = DSTVecGet(d->arcidx, static_cast<size_t>(s));
    if (k >= 0) {
      *n = d->copies[k].n;
      return d->copies[k].arcs;
    }
    return sorted_copy(d, s, a, m, n);
  }
  int32_t k = DSTVecGet(d->arcidx, static_cast<size_t>(s));
  if (k >= 0) {
    *n = d->copies[k].n;
    return d->copies[k].arcs;
  }
  int32_t m = 0;
  KROArcs it = in->cls->arcsopen(in, s);
  for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it)) {
    DSTVecSet(d->arcbuf, static_cast<size_t>(m), *a);
    m++;
  }
  KROArcsClose(it);
  return sorted_copy(d, s, d->arcbuf, m, n);
}

// --- Subsets --------------------------------------------------------------------------

uint32_t hash_elems(const DetElem* e, uint32_t n) {
  uint64_t h = n;
  for (uint32_t i = 0; i < n; i++) {
    h = (h ^ static_cast<uint32_t>(e[i].state)) * 0x9E3779B97F4A7C15ull;
    h = (h ^ reinterpret_cast<uintptr_t>(e[i].residual)) * 0xC2B2AE3D27D4EB4Full;
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Weights match when equal (infinities included) and delta is not negative, or when
// they differ by at most delta. The equality test comes first: inf - inf is NaN.
inline bool weights_match(float a, float b, float delta) {
  if (a == b) return delta >= 0;
  return std::fabs(a - b) <= delta;
}

bool same_elems(const DetElem* a, const DetElem* b, uint32_t n, float delta) {
  for (uint32_t i = 0; i < n; i++)
    if (a[i].state != b[i].state || a[i].residual != b[i].residual ||
        !weights_match(a[i].weight, b[i].weight, delta))
      return false;
  return true;
}

// Rebuilds the chains over nb buckets; false when the allocation failed (reported).
bool rebucket(DetData* d, SYSHandle* h, uint32_t nb) {
  auto* b = DSTAlloc<int32_t>(h, nb);
  if (!b) return false;
  memset(b, 0xff, sizeof(int32_t) * nb);
  // Ids ascending, each pushed in front: every chain ends up newest first.
  for (int32_t id = 0; id < d->nsubsets; id++) {
    uint32_t k = d->subsets[id].hash & (nb - 1);
    d->subsets[id].next = b[k];
    b[k] = id;
  }
  h->memfree(h, d->buckets);
  d->buckets = b;
  d->nbuckets = nb;
  return true;
}

// The id of the subset of the n elements at e (which may be d->pending): the newest
// known subset that matches, else a new one.
int32_t new_subset(DetData* d, SYSHandle* h, const DetElem* e, uint32_t n) {
  uint32_t hv = hash_elems(e, n);
  for (int32_t id = d->buckets[hv & (d->nbuckets - 1)]; id >= 0; id = d->subsets[id].next) {
    const SubsetRec& r = d->subsets[id];
    if (r.hash != hv) continue;
    if (d->subsets[id + 1].first - r.first == n &&
        same_elems(d->elems + r.first, e, n, d->delta))
      return id;
  }
  size_t base = DSTStackSize(d->elems);
  if (base + n > UINT32_MAX) {
    h->error(h, "memory allocation failed");
    return -1;
  }
  for (uint32_t i = 0; i < n; i++) DSTStackPush(d->elems, e[i]);
  int32_t id = d->nsubsets;
  DSTVecSet(d->subsets, static_cast<size_t>(id) + 1,
            SubsetRec{static_cast<uint32_t>(base + n), 0, -1});
  if (DSTVecCapacity(d->subsets) <= static_cast<size_t>(id) + 1) return -1;  // reported
  d->subsets[id].hash = hv;
  d->nsubsets++;
  if (static_cast<uint32_t>(d->nsubsets) > d->nbuckets && d->nbuckets < (1u << 31) &&
      rebucket(d, h, d->nbuckets * 2))
    return id;  // the new subset was linked with the others
  uint32_t k = hv & (d->nbuckets - 1);
  d->subsets[id].next = d->buckets[k];
  d->buckets[k] = id;
  return id;
}

// --- Class operations -----------------------------------------------------------------

// Ids are 0 .. nsubsets - 1. Another id reads no subset: it has no arcs and weighs zero.
inline bool handed_out(const DetData* d, int32_t state) {
  return state >= 0 && state < d->nsubsets;
}

int32_t det_start(KRO* kro) {
  DetData* d = rec(kro);
  KRO* in = d->input;
  int32_t s = in->cls->start(in);
  if (s < 0) return -1;
  DetElem e = {s, d->smr->one, &sdsmrone};
  return new_subset(d, kro->handle, &e, 1);
}

// The sum over the subset's elements of the element's weight times the input's final
// weight (final) or potential of its state; an element with no state counts its
// weight alone. The final weight sums only elements whose output is all emitted, and
// leaves out the terms that are zero.
float subset_sum(KRO* kro, int32_t state, bool final) {
  DetData* d = rec(kro);
  SMR* smr = d->smr;
  KRO* in = d->input;
  float total = smr->zero;
  if (!handed_out(d, state)) return total;
  for (uint32_t i = d->subsets[state].first; i < d->subsets[state + 1].first; i++) {
    const DetElem& e = d->elems[i];
    if (final && e.residual->len) continue;
    float w = e.weight;
    if (e.state != kNoState)
      w = smr->times(smr, w, final ? in->cls->final(in, e.state) : in->cls->potential(in, e.state));
    if (!final || !smr->equal(smr, w, smr->zero)) total = smr->plus(smr, total, w);
  }
  return total;
}

float det_final(KRO* kro, int32_t state) { return subset_sum(kro, state, true); }
float det_potential(KRO* kro, int32_t state) { return subset_sum(kro, state, false); }

// The pooled string r without its first drop labels, followed by a unless a is 0.
const LabelString* residual_of(DetData* d, const LabelString* r, int32_t drop, int32_t a) {
  int32_t len = r->len - drop + (a != 0);
  if (len <= 0) return &sdsmrone;
  if (drop == 0 && a == 0) return r;
  int32_t* s = LabelStringScratch(d->strings, len);
  if (!s) return &sdsmrone;  // reported by the handle
  memcpy(s + 1, r->labels() + drop, sizeof(int32_t) * static_cast<size_t>(r->len - drop));
  if (a) s[len] = a;
  const LabelString* p = new_string(d->strings, s);
  return p ? p : &sdsmrone;
}

void add_arc(DetData* d, int32_t ilabel, int32_t olabel, float cost, int32_t dest) {
  DSTStackPush(d->arcs, KROArc{ilabel, olabel, cost, dest});
}

// Closes a label group: new residuals and weights relative to the total, then the arc
// to the subset they make. A group of total zero gives nothing.
void close_group(DetData* d, SYSHandle* h, int32_t glabel, int32_t common, float total) {
  SMR* smr = d->smr;
  if (smr->equal(smr, total, smr->zero)) return;
  size_t n = DSTStackSize(d->pending);
  int32_t u = common != 0;
  for (size_t i = 0; i < n; i++) {
    DetElem& e = d->pending[i];
    int32_t a = d->olabels[i];
    // With u = 1 and an empty residual the arc's own label is the one emitted.
    e.residual = e.residual->len == 0 && u ? &sdsmrone : residual_of(d, e.residual, u, a);
    e.weight = smr->div(smr, e.weight, total);
  }
  int32_t dest = new_subset(d, h, d->pending, static_cast<uint32_t>(n));
  if (dest >= 0) add_arc(d, glabel, common, total, dest);
}

// Flush groups: the pending elements already hold their new residuals.
void close_flush(DetData* d, SYSHandle* h, int32_t glabel, int32_t common, float total) {
  SMR* smr = d->smr;
  if (smr->equal(smr, total, smr->zero)) return;
  size_t n = DSTStackSize(d->pending);
  for (size_t i = 0; i < n; i++) d->pending[i].weight = smr->div(smr, d->pending[i].weight, total);
  int32_t dest = new_subset(d, h, d->pending, static_cast<uint32_t>(n));
  if (dest >= 0) add_arc(d, glabel, common, total, dest);
}

// Phase 1: a cursor per element state with arcs, a final item per residual that a
// final state (or no state) leaves to flush.
void seed(DetData* d, int32_t state) {
  SMR* smr = d->smr;
  KRO* in = d->input;
  for (uint32_t i = d->subsets[state].first; i < d->subsets[state + 1].first; i++) {
    const DetElem e = d->elems[i];
    if (e.state != kNoState) {
      int32_t n = 0;
      const KROArc* a = input_arcs(d, e.state, &n);
      if (n > 0) heap_push(d->archeap, Cursor{a, a + n, e.residual, e.weight}, by_arcs);
    }
    if (e.residual->len) {
      if (e.state == kNoState) {
        heap_push(d->finalheap, FinalItem{e.residual, e.weight}, by_residuals);
      } else {
        float f = in->cls->final(in, e.state);
        if (!smr->equal(smr, f, smr->zero)) {
          FinalItem item = {e.residual, smr->times(smr, e.weight, f)};
          heap_push(d->finalheap, item, by_residuals);
        }
      }
    }
  }
}

// Phase 2: one arc per input label.
void label_groups(DetData* d, SYSHandle* h) {
  SMR* smr = d->smr;
  if (DSTStackEmpty(d->archeap)) return;
  const Cursor& top = d->archeap[0];
  int32_t glabel = top.cur->ilabel;
  int32_t common = first_label(top.residual, top.cur->olabel);
  float total = smr->times(smr, top.weight, top.cur->cost);
  DSTStackClear(d->pending);
  DSTStackClear(d->olabels);
  while (!DSTStackEmpty(d->archeap)) {
    Cursor c = d->archeap[0];
    heap_pop(d->archeap, by_arcs);
    const KROArc* a = c.cur;
    float w = smr->times(smr, c.weight, a->cost);
    size_t np = DSTStackSize(d->pending);
    if (a->ilabel != glabel && np) {
      close_group(d, h, glabel, common, total);
      DSTStackClear(d->pending);
      DSTStackClear(d->olabels);
      np = 0;
      glabel = a->ilabel;
      common = first_label(c.residual, a->olabel);
      total = w;
    }
    DetElem* last = np ? &d->pending[np - 1] : nullptr;
    if (last && last->state == a->nextstate &&
        outcmp(last->residual, d->olabels[np - 1], c.residual, a->olabel) == 0) {
      last->weight = smr->plus(smr, last->weight, w);
      total = smr->plus(smr, total, w);
    } else {
      DSTStackPush(d->pending, DetElem{a->nextstate, w, c.residual});
      DSTStackPush(d->olabels, a->olabel);
      if (np) {
        if (first_label(c.residual, a->olabel) != common) common = 0;
        total = smr->plus(smr, total, w);
      }
    }
    if (++c.cur < c.end) heap_push(d->archeap, c, by_arcs);
  }
  if (!DSTStackEmpty(d->pending)) close_group(d, h, glabel, common, total);
}

// Phase 3: flush arcs, one per first residual label.
void flush_groups(DetData* d, SYSHandle* h) {
  SMR* smr = d->smr;
  if (DSTStackEmpty(d->finalheap)) return;
  int32_t glabel = d->label;
  int32_t common = d->finalheap[0].residual->len ? (*d->finalheap[0].residual)[0] : 0;
  float total = d->finalheap[0].weight;
  bool overflow = false;
  DSTStackClear(d->pending);
  while (!DSTStackEmpty(d->finalheap)) {
    FinalItem item = d->finalheap[0];
    heap_pop(d->finalheap, by_residuals);
    int32_t f = item.residual->len ? (*item.residual)[0] : 0;
    size_t np = DSTStackSize(d->pending);
    if (f != common && np) {
      if (!overflow) close_flush(d, h, glabel, common, total);
      if (d->label != 0) {
        if (glabel == INT32_MAX) {
          if (!overflow)
            DSTError(h, "flush arc label beyond %d, first label %d -- KRODeterminize",
                     INT32_MAX, d->label);
          overflow = true;
        } else {
          glabel++;
        }
      }
      DSTStackClear(d->pending);
      np = 0;
      common = f;
      total = item.weight;
    }
    const LabelString* r = residual_of(d, item.residual, common != 0, 0);
    if (np && d->pending[np - 1].residual == r) {
      DetElem& last = d->pending[np - 1];
      last.weight = smr->plus(smr, last.weight, item.weight);
      total = smr->plus(smr, total, item.weight);
      continue;
    }
    DSTStackPush(d->pending, DetElem{kNoState, item.weight, r});
    if (np) total = smr->plus(smr, total, item.weight);
  }
  if (!DSTStackEmpty(d->pending) && !overflow) close_flush(d, h, glabel, common, total);
}

// Whether two of the n arcs at a share an input label. The first ngroups arcs (label
// groups) have strictly ascending labels, the flush arcs after them ascending labels
// (all 0 without an option label), so one merge of the two runs finds any pair.
bool shares_label(const KROArc* a, size_t ngroups, size_t n) {
  size_t i = 0;
  for (size_t j = ngroups; j < n; j++) {
    if (j > ngroups && a[j].ilabel == a[j - 1].ilabel) return true;
    while (i < ngroups && a[i].ilabel < a[j].ilabel) i++;
    if (i < ngroups && a[i].ilabel == a[j].ilabel) return true;
  }
  return false;
}

int32_t det_arcs(KRO* kro, int32_t state, KROArc** out) {
  DetData* d = rec(kro);
  SYSHandle* h = kro->handle;
  if (state != d->cached) {
    DSTStackClear(d->arcs);
    // An id not handed out yet may be handed out later: nothing is cached for it.
    d->cached = handed_out(d, state) ? state : -1;
    if (d->cached < 0) {
      *out = d->arcs;
      return 0;
    }
    seed(d, state);
    label_groups(d, h);
    size_t ngroups = DSTStackSize(d->arcs);
    flush_groups(d, h);
    if (!d->collision) d->collision = shares_label(d->arcs, ngroups, DSTStackSize(d->arcs));
    if (!DSTVecGet(d->expanded, static_cast<size_t>(state))) {
      DSTVecSet(d->expanded, static_cast<size_t>(state), uint8_t{1});
      d->nexpanded++;
    }
  }
  *out = d->arcs;
  return static_cast<int32_t>(DSTStackSize(d->arcs));
}

// Deterministic holds for acceptors (their residuals stay empty, so they have no flush
// arcs) and, for transducers, once every subset made so far has had its arcs computed
// without two arcs of a state sharing an input label; it is reported false once such
// a state was seen and unknown otherwise. The input's final potentials, where it
// knows it has them, make the subsets' potentials final potentials too.
uint32_t det_props(KRO* kro, uint32_t* known) {
  DetData* d = rec(kro);
  uint32_t ik = 0;
  uint32_t iv = d->input->cls->props(d->input, &ik);
  uint32_t k = iv & ik & KRO_PROP_FINAL_POTENTIAL;
  uint32_t v = k;
  if (d->collision) {
    k |= KRO_PROP_DETERMINISTIC;
  } else if (kro->type == 0 || (d->nsubsets > 0 && d->nexpanded == d->nsubsets)) {
    k |= KRO_PROP_DETERMINISTIC;
    v |= KRO_PROP_DETERMINISTIC;
  }
  *known = k;
  return v;
}

// Frees the record, its containers and its reference to the input (when it has one).
void free_data(SYSHandle* h, DetData* d) {
  DSTVecFree(d->arcidx);
  DSTStackFree(d->copies);
  if (d->arcmem) DSTRegionFree(d->arcmem);
  DSTVecFree(d->arcbuf);
  DSTStackFree(d->elems);
  DSTVecFree(d->subsets);
  h->memfree(h, d->buckets);
  DSTVecFree(d->expanded);
  LabelStringPoolFree(d->strings);
  DSTStackFree(d->archeap);
  DSTStackFree(d->finalheap);
  DSTStackFree(d->pending);
  DSTStackFree(d->olabels);
  DSTStackFree(d->arcs);
  kro_generic_arcsopen_free(&d->ao);
  KRORelease(d->input);
  h->memfree(h, d);
}

void det_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  free_data(h, rec(kro));
  h->memfree(h, kro);
}

}  // namespace

KROClass det_class_rec = {
    .name = "determinize", .id = 0,
    .start = det_start,
    .final = det_final,
    .potential = det_potential,
    .arcs = det_arcs,
    .arcsopen = kro_generic_arcsopen,
    .free = det_free,
    .props = det_props,
};

int32_t KROINOCLabelCmp(void* arg, const KROArc* a, const KROArc* b) {
  if (a->ilabel != b->ilabel) return a->ilabel < b->ilabel ? -1 : 1;
  if (a->nextstate != b->nextstate) return a->nextstate < b->nextstate ? -1 : 1;
  if (a->olabel != b->olabel) return a->olabel < b->olabel ? -1 : 1;
  auto* smr = static_cast<SMR*>(arg);
  if (smr->less(smr, b->cost, a->cost)) return 1;
  if (smr->less(smr, a->cost, b->cost)) return -1;
  return 0;
}

void KRODefaultDeterminizeOptions(KRODeterminizeOptions* opts, SMR* smr) {
  *opts = {.mode = 0,
           .label = 0,
           .threshold = smr->zero,
           .nstates = 0x7fffffff,
           .delta = 0.0009765625f};
}

KRO* det_delay(KRO* kro, KRODeterminizeOptions* opts) {
  SYSHandle* h = kro->handle;
  auto* d = DSTClrAlloc<DetData>(h, 1);
  if (!d) return nullptr;
  kro_generic_arcsopen_create(&d->ao);
  d->input = kro;
  d->smr = kro->smr;
  d->label = opts->label;
  d->delta = opts->delta;
  d->presorted = kro->type == 0 && KROTest(kro, KRO_PROP_ILABEL_SORTED);
  d->direct = KROTestClass(kro->cls, KRO_CAN_ARCSPERSISTENT) != 0;
  d->cached = -1;
  d->nbuckets = 8;
  const int32_t nocopy = kNoCopy;
  const uint8_t no = 0;
  d->arcidx = DSTVecCreate<int32_t>(h, 8, nocopy);
  d->copies = DSTStackCreate<ArcSpan>(h, 8);
  d->arcmem = DSTRegionCreate(h, sizeof(KROArc), 128);
  d->arcbuf = DSTVecCreate<KROArc>(h, 8, nullptr);
  d->elems = DSTStackCreate<DetElem>(h, 8);
  d->subsets = DSTVecCreate<SubsetRec>(h, 8, nullptr);
  d->buckets = DSTAlloc<int32_t>(h, d->nbuckets);
  d->expanded = DSTVecCreate<uint8_t>(h, 8, no);
  d->strings = LabelStringPoolCreate(h);
  d->archeap = DSTStackCreate<Cursor>(h, 8);
  d->finalheap = DSTStackCreate<FinalItem>(h, 8);
  d->pending = DSTStackCreate<DetElem>(h, 8);
  d->olabels = DSTStackCreate<int32_t>(h, 8);
  d->arcs = DSTStackCreate<KROArc>(h, 8);
  KRO* lazy = nullptr;
  if (d->arcidx && d->copies && d->arcmem && d->arcbuf && d->elems && d->subsets &&
      d->buckets && d->expanded && d->strings && d->archeap && d->finalheap &&
      d->pending && d->olabels && d->arcs) {
    memset(d->buckets, 0xff, sizeof(int32_t) * d->nbuckets);
    d->subsets[0] = {0, 0, -1};
    lazy = KROCreateObject(d, kro->type, &det_class_rec, kro->smr, h);
  }
  if (!lazy) {  // an allocation failed and the handle's error operation returned
    d->input = nullptr;
    free_data(h, d);
    return nullptr;
  }
  KRORetain(kro);
  return lazy;
}

KRO* KROOptDeterminize(KRO* kro, KRODeterminizeOptions* opts) {
  SMR* smr = kro->smr;
  SYSHandle* h = kro->handle;
  if (!SMRTest(smr, SMR_PROP_DIV))
    DSTError(h, "determinization not defined for %s semiring  -- KRODeterminize", smr->name);
  if (kro->cls->start(kro) < 0)
    return opts->mode == 1 ? kro : KROOptCreate(kro->type, KROBasicClass, smr, h);

  const bool prune = smr->less(smr, opts->threshold, smr->zero) || opts->nstates <= 0x7ffffffe;
  if (!prune) {
    KRO* d = det_delay(kro, opts);
    if (opts->mode == 2) return d;
    if (opts->mode == 1) KRORelease(kro);
    return d ? KROConvert(d, KROBasicClass, smr) : nullptr;
  }

  KRO* p = KROTest(kro, KRO_PROP_FINAL_POTENTIAL) ? kro : KROPotentials(kro, 2, 2);
  KRO* d = p ? det_delay(p, opts) : nullptr;
  KRO* c = d ? KROCache(d, KROBasicClass, 0x7fffffff) : nullptr;
  KRO* r = c ? KROPrune(c, opts->threshold, opts->nstates, 0) : nullptr;
  if (p != kro) KRORelease(p);
  KRORelease(d);
  KRORelease(c);
  if (opts->mode == 1) KRORelease(kro);
  return r;
}

KRO* KRODeterminize(KRO* kro, int mode) {
  KRODeterminizeOptions opts;
  KRODefaultDeterminizeOptions(&opts, kro->smr);
  opts.mode = mode;
  return KROOptDeterminize(kro, &opts);
}
