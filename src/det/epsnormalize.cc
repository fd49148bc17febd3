// Epsilon normalization: the lazy class "inputrmepsilon" and the driver.
//
// A state (q, D) is expanded in one of two ways. Without accepted arcs at q, q's own
// arcs are grouped against D. Otherwise the string-set closure runs from q with
// weight D, and every state p it reached, q itself included, is visited in the
// vector's order (q first) with its distance d_p: q's distance is D plus whatever
// comes back to q over accepted cycles, so cycle weights count under every semiring.
// Afterwards the vector, the queue's counts and the nodes are cleared for the next
// closure, which so costs what it reached.
//
// The final set F sums d_p times p's final weight. Its empty string, if any, is the
// state's final weight; its other strings are paid by arcs with input label 0 into
// states of the pseudo-state 0x7fffffff, grouped like any arcs. That holds for every
// state, with or without accepted arcs, so no path pays part of its debt with input
// epsilons and then goes on reading input (which would read an epsilon before a label
// and, beside the direct path, count the same string pair twice).
#include "det/epsnormalize.h"

#include "classes/cache.h"
#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "dst/hash.h"
#include "lazy/mode.h"
#include "shortest/connect.h"
#include "shortest/engine.h"
#include "shortest/prune.h"

namespace {

KROEpsNormalizeData* rec(KRO* kro) { return static_cast<KROEpsNormalizeData*>(kro->data); }

// The table holds copies of the states (id included), so a lookup reads only its
// chain's nodes.
unsigned hashoutst(void*, const void* key, unsigned n) {
  const auto* o = static_cast<const KROOutState*>(key);
  uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(o->state)) * 0x9E3779B97F4A7C15ull) ^
               reinterpret_cast<uintptr_t>(o->pending);
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 31;
  return static_cast<unsigned>(h % n);
}

int compoutsts(void*, const void* a, const void* b) {
  const auto* x = static_cast<const KROOutState*>(a);
  const auto* y = static_cast<const KROOutState*>(b);
  return x->state == y->state && x->pending == y->pending ? 0 : 1;
}

// The residual of an owed string s along an arc of output label olabel: s without its
// first label, then olabel (the empty string stays empty).
const LabelString* residual(KROStringSetPool* pool, const LabelString* s, int32_t olabel) {
  if (s->len == 0) return s;
  int32_t len = s->len - 1 + (olabel != 0);
  if (len == 0) return &sdsmrone;
  int32_t* buf = LabelStringScratch(pool->strings, len);
  if (!buf) return nullptr;
  memcpy(buf + 1, s->labels() + 1, static_cast<size_t>(s->len - 1) * sizeof(int32_t));
  if (olabel != 0) buf[len] = olabel;
  return new_string(pool, buf);
}

// The arcs of the owed set d along arc a, from string i0: one arc per run of strings
// that share their first label (the empty string is a run of its own, paid with a's
// output label), into the state that owes the run's residual strings. A run of total
// weight zero lies on no path and makes no arc.
void group(KROEpsNormalizeData* e, SMR* smr, const KROStringSet* d, const KROArc& a, int32_t i0) {
  KROStringSetPool* pool = e->pool;
  for (int32_t i = i0; i < d->n;) {
    const LabelString* first = d->strings[i];
    int32_t j = i + 1, olabel = a.olabel;
    if (first->len > 0) {
      olabel = (*first)[0];
      while (j < d->n && d->strings[j]->len > 0 && (*d->strings[j])[0] == olabel) j++;
    }
    float total = smr->zero;
    for (int32_t k = i; k < j; k++)
      total = smr->plus(smr, total, smr->times(smr, d->weights[k], a.cost));
    if (smr->equal(smr, total, smr->zero)) {
      i = j;
      continue;
    }
    size_t n = static_cast<size_t>(j - i);
    DSTVecExtend(e->elems, n);
    if (DSTVecCapacity(e->elems) < n) return;  // reported
    for (int32_t k = i; k < j; k++) {
      const LabelString* r = residual(pool, d->strings[k], a.olabel);
      if (!r) return;
      if (r->len > e->nseen) {
        // Owed output longer than the input states met so far can explain comes from a
        // cycle that reads fewer input labels than it writes output labels: the debt
        // grows on every turn and the result would never be complete.
        DSTError(e->input->handle, "output owed without bound, state %d -- KROEpsNormalize",
                 a.nextstate);
        kro_arcindex_clear(&e->merge);
        e->failed = 1;
        return;
      }
      e->elems[k - i] = KROStringSetElem{
          r, smr->div(smr, smr->times(smr, d->weights[k], a.cost), total)};
    }
    const KROStringSet* rs = KROStringSetIntern(pool, e->elems, static_cast<int32_t>(n), false);
    if (!rs) return;
    KROOutState key{-1, a.nextstate, rs};
    int32_t id = new_outst(e, &key);
    if (id < 0) return;
    kro_arcindex_add(&e->merge, KROArc{a.ilabel, olabel, total, id});
    i = j;
  }
}

// Counts input state p as met.
void see(KROEpsNormalizeData* e, int32_t p) {
  if (DSTVecGet(e->seen, static_cast<size_t>(p))) return;
  DSTVecSet(e->seen, static_cast<size_t>(p), uint8_t{1});
  e->nseen++;
}

// Groups the arcs of input state p that the filter rejects against the owed set d.
void group_state(KROEpsNormalizeData* e, SMR* smr, int32_t p, const KROStringSet* d) {
  KRO* in = e->input;
  see(e, p);
  KROArcFilterFunc filter = e->sdopts.filter;
  KROArcs it = in->cls->arcsopen(in, p);
  for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it))
    if (!KROFilterAccepts(filter, in, p, a)) group(e, smr, d, *a, 0);
  KROArcsClose(it);
}

// d times p's final weight, added to f.
const KROStringSet* add_final(KROEpsNormalizeData* e, SMR* smr, const KROStringSet* f,
                              int32_t p, const KROStringSet* d) {
  float w = e->input->cls->final(e->input, p);
  if (smr->equal(smr, w, smr->zero)) return f;
  return STRSET_PLUS(e->pool, f, STRSET_TIMES(e->pool, d, 0, w));
}

// Runs the closure of (q, d), visits every state it reached and clears the engine's
// vector, counts and nodes; returns the final set.
const KROStringSet* closure(KROEpsNormalizeData* e, SMR* smr, int32_t q, const KROStringSet* d) {
  KROStringSetPool* pool = e->pool;
  e->source = SDStatePair{q, SDWeight{.ptr = d}};
  kroshorteststrset(e->input, pool, &e->sdopts);
  const int32_t diverged = pool->diverged;
  const bool unsettled = pool->unsettled != 0;
  const KROStringSet* f = nullptr;
  if (!e->vec) return nullptr;
  SDVecDrain(e->vec, e->queue, pool->nodes, [&](const SDPathNode* u) {
    const auto* dp = static_cast<const KROStringSet*>(u->d.ptr);
    if (diverged >= 0 || !dp || e->failed) return;
    group_state(e, smr, u->state, dp);
    f = add_final(e, smr, f, u->state, dp);
  });
  if (diverged >= 0) {
    if (unsettled)
      DSTError(e->input->handle,
               "epsilon cycle whose weights do not converge, state %d -- KROEpsNormalize",
               diverged);
    else
      DSTError(e->input->handle,
               "epsilon cycle emitting output labels, state %d -- KROEpsNormalize", diverged);
    kro_arcindex_clear(&e->merge);
    e->failed = 1;
    return nullptr;
  }
  return f;
}

void expand(KROEpsNormalizeData* e, SMR* smr, int32_t s) {
  e->cached = s;
  kro_arcindex_clear(&e->merge);
  e->final = smr->zero;
  if (s < 0 || s >= e->nout || e->failed) return;
  const int32_t q = e->outvec[s].state;
  const KROStringSet* d = e->outvec[s].pending;
  const KROStringSet* f = d;
  if (q != SD_SUPERFINAL) {
    if (KROHasFilteredArc(e->input, e->sdopts.filter, q)) {
      f = closure(e, smr, q, d);
    } else {
      group_state(e, smr, q, d);
      f = add_final(e, smr, nullptr, q, d);
    }
  }
  if (!f || e->failed) return;
  const bool empty_first = f->strings[0]->len == 0;
  if (empty_first) e->final = f->weights[0];
  if (f->n > (empty_first ? 1 : 0))
    group(e, smr, f, KROArc{0, 0, smr->one, SD_SUPERFINAL}, empty_first ? 1 : 0);
}

int32_t enrm_start(KRO* kro) {
  KROEpsNormalizeData* e = rec(kro);
  KRO* in = e->input;
  int32_t start = in->cls->start(in);
  if (start < 0) return -1;
  KROOutState key{-1, start, &e->pool->one};
  return new_outst(e, &key);
}

int32_t enrm_arcs(KRO* kro, int32_t s, KROArc** out) {
  KROEpsNormalizeData* e = rec(kro);
  if (e->cached != s) expand(e, kro->smr, s);
  *out = e->merge.arcs;
  return e->merge.narcs;
}

float enrm_final(KRO* kro, int32_t s) {
  KROEpsNormalizeData* e = rec(kro);
  if (e->cached != s) expand(e, kro->smr, s);
  return e->final;
}

float enrm_potential(KRO* kro, int32_t s) {
  KROEpsNormalizeData* e = rec(kro);
  if (s < 0 || s >= e->nout || e->outvec[s].state == SD_SUPERFINAL) return kro->smr->one;
  return e->input->cls->potential(e->input, e->outvec[s].state);
}

// Input epsilons appear only on the closing chains, which are acyclic; an acyclic
// input gives an acyclic result.
uint32_t enrm_props(KRO* kro, uint32_t* known) {
  KRO* in = rec(kro)->input;
  uint32_t k = KRO_PROP_ACYCLIC_IEPS | KRO_PROP_ACYCLIC_EPS;
  uint32_t ik = 0;
  uint32_t iv = in->cls->props(in, &ik);
  k |= ik & iv & KRO_PROP_ACYCLIC;
  *known = k;
  return k;
}

void enrm_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROEpsNormalizeData* e = rec(kro);
  kro_arcindex_free(&e->merge);
  if (e->queue) e->queue->cls->free(e->queue);
  SDVecFree(e->vec);
  sdpool_free(e->pool);
  DSTHashFree(e->outhash);
  DSTVecFree(e->outvec);
  DSTVecFree(e->elems);
  DSTVecFree(e->seen);
  kro_generic_arcsopen_free(&e->ao);
  KRORelease(e->input);
  h->memfree(h, e);
  h->memfree(h, kro);
}

void free_parts(KROEpsNormalizeData* e, SYSHandle* h) {
  kro_arcindex_free(&e->merge);
  sdpool_free(e->pool);
  DSTHashFree(e->outhash);
  DSTVecFree(e->outvec);
  DSTVecFree(e->elems);
  DSTVecFree(e->seen);
  h->memfree(h, e);
}

}  // namespace

KROClass enrm_class_rec = {
    .name = "inputrmepsilon", .id = 0,
    .start = enrm_start,
    .final = enrm_final,
    .potential = enrm_potential,
    .arcs = enrm_arcs,
    .arcsopen = kro_generic_arcsopen,
    .free = enrm_free,
    .props = enrm_props,
};

int32_t new_outst(KROEpsNormalizeData* e, const KROOutState* key) {
  if (auto* found = DSTHashFind<KROOutState>(e->outhash, key)) return found->id;
  KROOutState o{e->nout, key->state, key->pending};
  DSTVecSet(e->outvec, static_cast<size_t>(e->nout), o);
  if (DSTVecCapacity(e->outvec) <= static_cast<size_t>(e->nout)) return -1;  // reported
  size_t before = e->outhash->count;
  DSTHashInsert(e->outhash, &o);
  if (e->outhash->count == before) return -1;  // reported
  return e->nout++;
}

void KRODefaultEpsNormalizeOptions(KROEpsNormalizeOptions* opts, SMR* smr) {
  *opts = KROEpsNormalizeOptions{
      .mode = 0,
      .threshold = smr->zero,
      .nstates = SD_NO_LIMIT,
      .delta = SD_TOLERANCE,
      .filter = KROIEpsArcFilt,
  };
}

KRO* enrm_delay(KRO* kro, KROEpsNormalizeOptions* opts) {
  SYSHandle* h = kro->handle;
  SMR* smr = kro->smr;
  auto* e = DSTClrAlloc<KROEpsNormalizeData>(h, 1);
  if (!e) return nullptr;
  kro_generic_arcsopen_create(&e->ao);
  e->pool = sdpool_init(h, smr);
  e->outhash = DSTHashCreate<KROOutState>(h, 8, compoutsts, hashoutst, nullptr);
  e->outvec = DSTVecCreate<KROOutState>(h, 8, nullptr);
  e->elems = DSTVecCreate<KROStringSetElem>(h, 8, nullptr);
  e->seen = DSTVecCreate<uint8_t>(h, 8, uint8_t{0});
  bool ok = kro_arcindex_init(&e->merge, h, smr) && e->pool && e->outhash &&
            e->outvec && e->elems && e->seen;
  SDStringSetDefaultOptions(&e->sdopts, smr);
  e->sdopts.filter = opts->filter;
  e->sdopts.queue = 4;
  e->sdopts.generic = 0;
  e->source = SDStatePair{-1, SDWeight{.ptr = nullptr}};
  e->init = SDInitialStates{&e->source, 1};
  e->sdopts.initial = &e->init;
  e->sdopts.result = &e->vec;
  e->sdopts.queueptr = &e->queue;
  e->sdopts.fresh = 0;
  e->sdopts.threshold = opts->threshold;
  e->sdopts.delta = opts->delta;
  e->input = kro;
  e->final = smr->zero;
  e->cached = -1;
  KRO* m = ok ? KROCreateObject(e, kro->type, &enrm_class_rec, smr, h) : nullptr;
  if (!m) {  // an allocation failed and the handle's error operation returned
    free_parts(e, h);
    return nullptr;
  }
  KRORetain(kro);
  return m;
}

KRO* KROOptEpsNormalize(KRO* kro, KROEpsNormalizeOptions* opts) {
  SMR* smr = kro->smr;
  const int mode = opts->mode;
  if (!SMRTest(smr, SMR_PROP_DIV)) {
    DSTError(kro->handle, "epsilon-normalization not defined for %s semiring  -- KROEpsNormalize",
             smr->name);
    return nullptr;
  }
  // No start state: the empty language, as an empty machine that reads back.
  if (kro->cls->start(kro) < 0) {
    KRO* empty = KROOptCreate(kro->type, KROBasicClass, smr, kro->handle);
    if (mode == KRO_MODE_INPLACE) KRORelease(kro);
    return empty;
  }
  const bool prune = smr->less(smr, opts->threshold, smr->zero) || opts->nstates < SD_NO_LIMIT;

  if (mode == KRO_MODE_LAZY) {
    KRO* d = enrm_delay(kro, opts);
    if (!d || !prune) return d;
    KRO* c = KROCache(d, KROBasicClass, 0x7fffffff);
    KRORelease(d);  // the cache holds its own reference
    KRO* r = c ? KROPrune(c, opts->threshold, opts->nstates, 0) : nullptr;
    KRORelease(c);
    return r;
  }

  // The lazy machine reads the input as it is; mode 1 hands the caller's reference to
  // it, and expanding into the basic class releases the lazy machine.
  KRO* d = enrm_delay(kro, opts);
  if (mode == KRO_MODE_INPLACE) KRORelease(kro);
  if (!d) return nullptr;
  KRO* r = KROConvert(d, KROBasicClass, smr);
  if (r) r = KROConnect(r, 1);
  if (r && prune) r = KROPrune(r, opts->threshold, opts->nstates, 1);
  return r;
}

KRO* KROEpsNormalize(KRO* kro, int mode) {
  KROEpsNormalizeOptions opts;
  KRODefaultEpsNormalizeOptions(&opts, kro->smr);
  opts.mode = mode;
  return KROOptEpsNormalize(kro, &opts);
}
