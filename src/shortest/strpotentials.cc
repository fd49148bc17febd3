// The label-string weight kind of the shortest-distance engine, the potential strings
// it computes, and the caps that keep the topology.
//
// A weight in the engine is a pair (string, head label) meaning the head label (none
// when 0) followed by the string: extending by an arc only records the arc's output
// label, and the sum with a node's distance is one call of LCP, which builds and
// interns only the common prefix, so a relaxation that changes nothing interns
// nothing and its test is a pointer comparison. Every sum is normalized (head 0)
// before a node stores it.
//
// Caps: with c(x) the length kept of state x's string and l the output length (0 or
// 1) of an arc s -> t, pushing toward the initial state makes the arc emit
// l + c(t) - c(s) labels, toward the final states c(s) + l - c(t); keeping the
// topology needs that count in [0, 1] on every arc (the lower end keeps each string a
// part of its neighbours', so the rewrite stays the same transduction) and the start
// (toward the initial state) or the final states (toward the final states) at 0.
// Each state's own length bounds it from above. These are difference constraints
// c(y) <= c(x) + w with w in {0, 1}; their greatest solution is the shortest distance
// from the bounds, found with a heap in O(E log V).
#include "shortest/strpotentials.h"

#include <cstring>

#include "core/basic.h"
#include "core/semiring.h"
#include "dst/heap.h"
#include "lazy/reverse.h"
#include "shortest/engine.h"

namespace {

struct StringWeight {
  const LabelString* s;  // NULL: zero
  int32_t head;          // a label before s, 0 none
};

const LabelString* node_str(const SDPathNode* n) {
  return static_cast<const LabelString*>(n->d.ptr);
}

// Shorter distances first; a node without distance last.
int string_cmp(void*, const void* a, const void* b) {
  SDPathNode *na, *nb;
  memcpy(&na, a, sizeof na);
  memcpy(&nb, b, sizeof nb);
  const LabelString* sa = node_str(na);
  const LabelString* sb = node_str(nb);
  int64_t la = sa ? sa->len : INT64_MAX, lb = sb ? sb->len : INT64_MAX;
  return la < lb ? 1 : la > lb ? -1 : 0;
}

const SDQueueOrder string_order = {
    .shortestfirst = string_cmp, .astar = string_cmp, .arg = nullptr, .armed = 1};

struct LabelStringKind {
  using W = StringWeight;
  using F = int32_t;
  static constexpr bool kPotential = false;
  static constexpr bool kQueueUnchanged = false;

  LabelStringPool* pool;
  SMR* smr;
  bool failed = false;

  const SDQueueOrder* order() const { return &string_order; }
  static W get(SDWeight x) { return {static_cast<const LabelString*>(x.ptr), 0}; }
  static SDWeight put(W w) { return SDWeight{.ptr = w.s}; }
  W zero() const { return {nullptr, 0}; }
  W one() const { return {&sdsmrone, 0}; }
  W source(const SDStatePair& p) const { return get(p.weight); }
  F factor(KRO*, int32_t, const KROArc* a) const { return a->olabel; }
  W extend(W r, F f) const { return {r.s, f}; }
  W plus(W a, W b) {
    // a is always normalized: a node's distance or residual.
    const LabelString* s = LCP(pool, b.s, b.head, a.s);
    if (!s && (a.s || b.s)) failed = true;  // the pool reported an allocation failure
    return {s, 0};
  }
  bool same(W old, W nd) const { return old.s == nd.s; }
  bool final_zero(float f) const { return smr->equal(smr, f, smr->zero); }
};

// Runs the engine on m and reads the distance of state s + shift into pot[s].
bool string_run(KRO* m, KRO* run, int32_t shift, SDStringPool* p) {
  SDOptions sd;
  SDStringDefaultOptions(&sd, run->smr);
  SDVec* vec = nullptr;
  SDQueue* q = nullptr;
  sd.result = &vec;
  sd.queueptr = &q;
  LabelStringKind kind{p->strings, run->smr};
  sd_run(run, p->nodes, &sd, kind);
  bool ok = vec && q && !q->failed && !kind.failed;
  if (q) q->cls->free(q);
  if (ok) {
    KROStates it = KROStatesOpen(m);
    for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
      SDPathNode* n = SDVecGet(vec, s + shift);  // s + 1 may be the super-final slot
      DSTVecSet(p->pot, static_cast<size_t>(s), n ? node_str(n) : nullptr);
    }
    it.close(&it);
  }
  SDVecFree(vec);
  DSTPoolFree(p->nodes);
  p->nodes = nullptr;
  return ok;
}

struct CapItem {
  int32_t value;
  int32_t state;
};

int cap_cmp(void*, const void* a, const void* b) {
  int32_t va = static_cast<const CapItem*>(a)->value, vb = static_cast<const CapItem*>(b)->value;
  return va < vb ? 1 : va > vb ? -1 : 0;
}

// One arc into a state: where it comes from and the output length (0 or 1).
struct InArc {
  int32_t from;
  int32_t olen;
};

}  // namespace

SDStringPool* sdpool_create(SYSHandle* h) {
  auto* p = DSTClrAlloc<SDStringPool>(h, 1);
  if (!p) return nullptr;
  p->handle = h;
  p->strings = LabelStringPoolCreate(h);
  p->nodes = DSTPoolCreate(h, sizeof(SDPathNode), 8);
  p->pot = DSTVecCreate<const LabelString*>(h, 8, nullptr);
  if (!p->strings || !p->nodes || !p->pot) {
    sdpool_free(p);
    return nullptr;
  }
  return p;
}

void sdpool_free(SDStringPool* p) {
  if (!p) return;
  SYSHandle* h = p->handle;
  LabelStringPoolFree(p->strings);
  DSTPoolFree(p->nodes);
  DSTVecFree(p->pot);
  h->memfree(h, p);
}

void SDStringDefaultOptions(SDOptions* opts, SMR* smr) { SDDefaultOptions(opts, smr); }

SDPathNode* kroshorteststring(KRO* kro, SDStringPool* p, SDOptions* opts) {
  // A pool whose potentials were read has given its nodes back: a new run gets new ones.
  if (!p->nodes && !(p->nodes = DSTPoolCreate(p->handle, sizeof(SDPathNode), 8))) return nullptr;
  LabelStringKind kind{p->strings, kro->smr};
  SDPathNode* head = sd_run(kro, p->nodes, opts, kind);
  return kind.failed ? nullptr : head;
}

KRO* krostringpotentials(KRO* kro, SDStringPool** out, int kind, int mode) {
  if (kro->cls->start(kro) < 0) return nullptr;
  KRO* m = mode == 1 ? kro : KROBasicClass->copy(kro, KROBasicClass, kro->handle);
  if (!m) return nullptr;
  SDStringPool* p = sdpool_create(m->handle);
  bool ok = p != nullptr;
  if (ok && (kind == 1 || kind == 3)) {
    ok = string_run(m, m, 0, p);
  } else if (ok && (kind == 2 || kind == 4)) {
    KRO* rev = KROReverse(m, 0);
    ok = rev && string_run(m, rev, 1, p);
    KRORelease(rev);
  } else if (ok) {
    KROStates it = KROStatesOpen(m);
    for (int32_t s = it.next(&it); s >= 0; s = it.next(&it))
      DSTVecSet(p->pot, static_cast<size_t>(s), &sdsmrone);
    it.close(&it);
  }
  if (ok && (kind == 3 || kind == 4)) ok = epsstringpotentials(m, p, kind) != nullptr;
  if (!ok) {
    sdpool_free(p);
    if (m != kro) KRORelease(m);
    return nullptr;
  }
  *out = p;
  return m;
}

KRO* epsstringpotentials(KRO* kro, SDStringPool* p, int kind) {
  KROClass* cls = kro->cls;
  int32_t start = cls->start(kro);
  if (start < 0) return kro;
  SYSHandle* h = kro->handle;
  SMR* smr = kro->smr;
  const bool tofinal = kind == 3;

  // Bounds, and the arcs indexed by destination (only arcs between states that have a
  // string: the others are never rewritten).
  int32_t n = 0;
  {
    KROStates it = KROStatesOpen(kro);
    for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) n = s + 1 > n ? s + 1 : n;
    it.close(&it);
  }
  size_t un = static_cast<size_t>(n);
  auto* cap = DSTAlloc<int32_t>(h, un + 1);
  auto* first = DSTClrAlloc<int32_t>(h, un + 2);
  auto* done = DSTClrAlloc<uint8_t>(h, un + 1);
  InArc* in = nullptr;
  DSTHeap* heap = DSTHeapCreate(h, 64, sizeof(CapItem), cap_cmp, nullptr, 0);
  bool ok = cap && first && done && heap;
  for (int32_t s = 0; ok && s < n; s++) {
    const LabelString* ps = sdpool_pot(p, s);
    cap[s] = -1;
    if (!ps) continue;
    bool zero = tofinal ? !smr->equal(smr, cls->final(kro, s), smr->zero) : s == start;
    cap[s] = zero ? 0 : ps->len;
    KROArc* arcs = nullptr;
    int32_t k = cls->arcs(kro, s, &arcs);
    for (int32_t i = 0; i < k; i++) {
      int32_t t = arcs[i].nextstate;
      if (t >= 0 && t < n && sdpool_pot(p, t)) first[t + 1]++;
    }
  }
  if (ok) {
    for (int32_t s = 0; s < n; s++) first[s + 1] += first[s];
    in = DSTAlloc<InArc>(h, static_cast<size_t>(first[n]) + 1);
    ok = in != nullptr;
  }
  if (ok) {
    auto* fill = DSTAlloc<int32_t>(h, un + 1);
    ok = fill != nullptr;
    if (ok) memcpy(fill, first, un * sizeof(int32_t));
    for (int32_t s = 0; ok && s < n; s++) {
      if (cap[s] < 0) continue;
      KROArc* arcs = nullptr;
      int32_t k = cls->arcs(kro, s, &arcs);
      for (int32_t i = 0; i < k; i++) {
        int32_t t = arcs[i].nextstate;
        if (t >= 0 && t < n && cap[t] >= 0) in[fill[t]++] = InArc{s, arcs[i].olabel != 0};
      }
    }
    h->memfree(h, fill);
  }
  for (int32_t s = 0; ok && s < n; s++) {
    if (cap[s] < 0) continue;
    CapItem item{cap[s], s};
    ok = DSTHeapInsert(heap, &item) >= 0;
  }

  // The least-first sweep: a state leaves the heap with its final cap and lowers its
  // neighbours' caps through both bounds of every arc it shares with them.
  auto lower = [&](int32_t y, int32_t v) {
    if (done[y] || v >= cap[y]) return;
    cap[y] = v;
    CapItem item{v, y};
    if (DSTHeapInsert(heap, &item) < 0) ok = false;
  };
  while (ok && heap->count > 0) {
    CapItem top = *static_cast<CapItem*>(heap->data);
    DSTHeapDeleteMax(heap);
    int32_t x = top.state, v = top.value;
    if (done[x] || v != cap[x]) continue;
    done[x] = 1;
    // An arc x -> t of output length l: toward the initial state c(t) <= c(x) + 1 - l,
    // toward the final states c(t) <= c(x) + l.
    KROArc* arcs = nullptr;
    int32_t k = cls->arcs(kro, x, &arcs);
    for (int32_t i = 0; i < k; i++) {
      int32_t t = arcs[i].nextstate, l = arcs[i].olabel != 0;
      if (t >= 0 && t < n && cap[t] >= 0) lower(t, v + (tofinal ? l : 1 - l));
    }
    // An arc s -> x: toward the initial state c(s) <= c(x) + l, toward the final
    // states c(s) <= c(x) + 1 - l.
    for (int32_t j = first[x]; j < first[x + 1]; j++)
      lower(in[j].from, v + (tofinal ? 1 - in[j].olen : in[j].olen));
  }

  for (int32_t s = 0; ok && s < n; s++) {
    const LabelString* ps = sdpool_pot(p, s);
    if (!ps || cap[s] >= ps->len) continue;
    const LabelString* cut = LabelStringSub(p->strings, ps, 0, cap[s]);
    if (!cut) ok = false;
    DSTVecSet(p->pot, static_cast<size_t>(s), cut);
  }
  DSTHeapFree(heap);
  h->memfree(h, in);
  h->memfree(h, done);
  h->memfree(h, first);
  h->memfree(h, cap);
  return ok ? kro : nullptr;
}
