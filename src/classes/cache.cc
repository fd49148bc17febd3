// The cache class.
//
// Every slot that needs a state first makes the store reach it (addstates on the
// store), then fills what the slot needs from the source unless the state's flag says
// it is there. An unlimited cache then answers with the store's own operation, arrays
// and iterators included, so a memoized state costs one flag test per call.
//
// A limited cache keeps narcs (arcs held) and nfree (arcs held by states nobody
// references). When a fill takes narcs over the budget and at least minfree arcs are
// free, a sweep walks the candidate list: referenced states leave it, states released
// again since they were listed get a second chance, the others lose their arcs, until
// narcs is down to size - minfree or the list is exhausted. Each sweep is linear in the
// list; the counts are O(1) per call.
#include "classes/cache.h"

#include <algorithm>
#include <cstring>

#include "dst/containers.h"

const KROCacheState NullCacheState = {-1, 0, 0};

namespace {

constexpr int32_t UNLIMITED = 0x7fffffff;
constexpr uint16_t REF_STUCK = 0xFFFF;
enum : uint8_t { C_FINAL = 0x1, C_POTENTIAL = 0x2, C_ARCS = 0x4, C_LISTED = 0x8, C_SECOND = 0x10 };

KROCacheData* cdata(KRO* kro) { return static_cast<KROCacheData*>(kro->data); }
bool limited(const KROCacheData* d) { return d->size < UNLIMITED; }

// Makes the store reach state s.
void extend(KROCacheData* d, int32_t s) {
  if (s < d->nstates) return;
  KRO* st = d->store;
  // A store that makes its first state the start state must not override the start
  // already copied from the source (which may be -1).
  int32_t start = d->started ? st->cls->start(st) : -1;
  st->cls->addstates(st, s - d->nstates + 1);
  if (d->started && st->cls->start(st) != start) st->cls->setstart(st, start);
  d->nstates = s + 1;
  DSTVecExtend(d->states, static_cast<size_t>(s) + 1);
}

// --- Reference counts and the sweep (limited mode) ------------------------------------

void list(KROCacheData* d, int32_t s) {
  KROCacheState& q = d->states[s];
  if (!(q.flags & C_LISTED)) {
    q.next = d->freelist;
    d->freelist = s;
    q.flags |= C_LISTED | C_SECOND;
  } else {
    q.flags |= C_SECOND;
  }
}

void ref_take(KROCacheData* d, int32_t s) {
  KROCacheState& q = d->states[s];
  if (q.ref == REF_STUCK) return;
  if (++q.ref == 1) d->nfree -= d->store->cls->numarcs(d->store, s);
}

void ref_drop(KROCacheData* d, int32_t s) {
  KROCacheState& q = d->states[s];
  if (q.ref == REF_STUCK || q.ref == 0) return;
  if (--q.ref == 0) {
    d->nfree += d->store->cls->numarcs(d->store, s);
    list(d, s);
  }
}

bool invariant(KROCacheData* d, bool holds, const char* cond) {
  if (!holds) DSTError(d->store->handle, "assertion failed: \"%s\" -- cache", cond);
  return holds;
}

void sweep(KROCacheData* d) {
  KRO* st = d->store;
  int32_t target = std::max(d->size - d->minfree - d->narcs + d->nfree, 0);
  if (!invariant(d, d->nfree <= d->narcs, "cache->nfree <= cache->narcs") ||
      !invariant(d, d->nfree >= 0, "cache->nfree >= 0"))
    return;
  int32_t head = -1, tail = -1;  // the states kept on the list, in their order
  int32_t s = d->freelist;
  while (s != -1 && d->nfree > target) {
    KROCacheState& q = d->states[s];
    int32_t next = q.next;
    q.next = -1;
    if (q.ref != 0) {
      q.flags &= static_cast<uint8_t>(~(C_LISTED | C_SECOND));  // back when released
    } else if (q.flags & C_SECOND) {
      q.flags &= static_cast<uint8_t>(~C_SECOND);
      if (tail == -1)
        head = s;
      else
        d->states[tail].next = s;
      tail = s;
    } else {
      int32_t n = st->cls->numarcs(st, s);
      d->narcs -= n;
      d->nfree -= n;
      st->cls->setarcs(st, s, nullptr, 0);
      q.flags &= static_cast<uint8_t>(~(C_ARCS | C_LISTED | C_SECOND));
    }
    s = next;
  }
  for (int32_t t = s; t != -1; t = d->states[t].next)
    d->states[t].flags &= static_cast<uint8_t>(~C_SECOND);
  if (tail == -1) {
    d->freelist = s;
  } else {
    d->states[tail].next = s;
    d->freelist = head;
  }
  invariant(d, d->nfree >= 0, "cache->nfree >= 0");
  d->nsweeps++;
}

void maybe_sweep(KROCacheData* d) {
  if (d->narcs > d->size && d->nfree >= d->minfree) sweep(d);
}

// --- Memoization ---------------------------------------------------------------------

// Copies the arcs of s from the source into the store; true when it did.
bool fill(KROCacheData* d, int32_t s) {
  extend(d, s);
  if (d->states[s].flags & C_ARCS) return false;
  KROArc* a = nullptr;
  int32_t n = d->src->cls->arcs(d->src, s, &a);
  d->store->cls->setarcs(d->store, s, a, n);
  KROCacheState& q = d->states[s];
  q.flags |= C_ARCS;
  if (limited(d)) {
    d->narcs += n;
    if (q.ref == 0) d->nfree += n;
  }
  return true;
}

int32_t cache_numstates(KRO* kro) {
  KRO* src = cdata(kro)->src;
  return src->cls->numstates(src);
}

int32_t cache_start(KRO* kro) {
  KROCacheData* d = cdata(kro);
  KRO* st = d->store;
  if (!d->started) {
    st->cls->setstart(st, d->src->cls->start(d->src));
    d->started = 1;
  }
  return st->cls->start(st);
}

float cache_final(KRO* kro, int32_t s) {
  KROCacheData* d = cdata(kro);
  extend(d, s);
  KRO* st = d->store;
  if (!(d->states[s].flags & C_FINAL)) {
    st->cls->setfinal(st, s, d->src->cls->final(d->src, s));
    d->states[s].flags |= C_FINAL;
  }
  return st->cls->final(st, s);
}

float cache_potential(KRO* kro, int32_t s) {
  KROCacheData* d = cdata(kro);
  extend(d, s);
  KRO* st = d->store;
  if (!(d->states[s].flags & C_POTENTIAL)) {
    st->cls->setpotential(st, s, d->src->cls->potential(d->src, s));
    d->states[s].flags |= C_POTENTIAL;
  }
  return st->cls->potential(st, s);
}

// A count from the store after the arcs are in. In limited mode a state filled here
// is unreferenced, so it becomes a sweep candidate at once.
template <int32_t (*KROClass::*slot)(KRO*, int32_t)>
int32_t cache_count(KRO* kro, int32_t s) {
  KROCacheData* d = cdata(kro);
  bool filled = fill(d, s);
  int32_t r = (d->store->cls->*slot)(d->store, s);
  if (filled && limited(d)) {
    if (d->states[s].ref == 0) list(d, s);
    maybe_sweep(d);
  }
  return r;
}

int32_t cache_arcs(KRO* kro, int32_t s, KROArc** out) {
  KROCacheData* d = cdata(kro);
  bool filled = fill(d, s);
  if (limited(d)) {
    ref_take(d, s);
    if (d->last != -1) ref_drop(d, d->last);
    d->last = s;
    if (filled) maybe_sweep(d);
  }
  return d->store->cls->arcs(d->store, s, out);
}

KROArcs cache_arcsopen(KRO* kro, int32_t s) {
  KROCacheData* d = cdata(kro);
  bool filled = fill(d, s);
  KRO* st = d->store;
  if (!limited(d)) return st->cls->arcsopen(st, s);
  ref_take(d, s);
  if (filled) maybe_sweep(d);
  auto* node = DSTPoolGet<KROCacheArcsNode>(d->nodes);
  if (!node) {
    ref_drop(d, s);
    return KRONullArcsIter;
  }
  node->inner = st->cls->arcsopen(st, s);
  node->cache = d;
  node->state = s;
  return {node->inner.base, node->inner.cur, node->inner.end, node, &cache_arcs_class_rec};
}

void cache_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROCacheData* d = cdata(kro);
  DSTVecFree(d->states);
  if (d->nodes) DSTPoolFree(d->nodes);
  h->memfree(h, d->acls_copy);
  KRORelease(d->src);
  KRORelease(d->store);
  h->memfree(h, d);
  h->memfree(h, kro->cls);
  h->memfree(h, kro);
}

// The source's properties, less the orders that the store's class does not keep.
uint32_t cache_props(KRO* kro, uint32_t* known) {
  KROCacheData* d = cdata(kro);
  uint32_t p = d->src->cls->props(d->src, known);
  uint32_t caps = KROTestClass(d->store->cls, KRO_CAN_STATEREORDERING | KRO_CAN_ARCREORDERING);
  if (caps & KRO_CAN_STATEREORDERING) {
    p &= ~0x383u;
    *known &= ~0x383u;
  }
  if (caps & KRO_CAN_ARCREORDERING) {
    p &= ~0x80007u;
    *known &= ~0x80007u;
  }
  return p;
}

// --- Iterator of a limited cache -------------------------------------------------------

KROCacheArcsNode* node_of(KROArcs* it) { return static_cast<KROCacheArcsNode*>(it->aux); }

void copy_back(KROArcs* it, const KROCacheArcsNode* n) {
  it->base = n->inner.base;
  it->cur = n->inner.cur;
  it->end = n->inner.end;
}

KROArc* cache_nextarcs(KROArcs* it) {
  KROCacheArcsNode* n = node_of(it);
  n->inner.cur = it->cur;
  KROArc* a = n->inner.cur < n->inner.end ? n->inner.cur++ : n->inner.acls->nextarcs(&n->inner);
  copy_back(it, n);
  return a;
}

void cache_arcsreset(KROArcs* it) {
  KROCacheArcsNode* n = node_of(it);
  if (n->inner.base)
    n->inner.cur = n->inner.base;
  else
    n->inner.acls->arcsreset(&n->inner);
  copy_back(it, n);
}

void cache_seekpos(KROArcs* it, int32_t pos) {
  KROCacheArcsNode* n = node_of(it);
  if (n->inner.base)
    n->inner.cur = n->inner.base + pos;
  else
    n->inner.acls->seekpos(&n->inner, pos);
  copy_back(it, n);
}

int32_t cache_seekeps(KROArcs* it) {
  KROCacheArcsNode* n = node_of(it);
  int32_t r = n->inner.acls->seekeps(&n->inner);
  if (r) copy_back(it, n);
  return r;
}

int32_t cache_seeknoneps(KROArcs* it) {
  KROCacheArcsNode* n = node_of(it);
  int32_t r = n->inner.acls->seeknoneps(&n->inner);
  if (r) copy_back(it, n);
  return r;
}

int32_t cache_seeklabel(KROArcs* it, int32_t label) {
  KROCacheArcsNode* n = node_of(it);
  int32_t r = n->inner.acls->seeklabel(&n->inner, label);
  if (r) copy_back(it, n);
  return r;
}

void cache_arcsclose(KROArcs* it) {
  KROCacheArcsNode* n = node_of(it);
  n->inner.acls->arcsclose(&n->inner);
  KROCacheData* d = n->cache;
  ref_drop(d, n->state);
  DSTPoolPut(d->nodes, n);
}

bool is_cache(KRO* kro) { return strcmp(kro->cls->name, "cache") == 0; }

}  // namespace

const KROArcsClass cache_arcs_class_rec = {
    .name = "cache arcs",
    .nextarcs = cache_nextarcs,
    .arcsclose = cache_arcsclose,
    .arcsreset = cache_arcsreset,
    .seekpos = cache_seekpos,
    .seekeps = cache_seekeps,
    .seeknoneps = cache_seeknoneps,
    .seeklabel = cache_seeklabel,
};

KROClass cache_class_rec = {
    .name = "cache",
    .id = 0,
    .numstates = cache_numstates,
    .start = cache_start,
    .final = cache_final,
    .potential = cache_potential,
    .numarcs = cache_count<&KROClass::numarcs>,
    .numinputeps = cache_count<&KROClass::numinputeps>,
    .numoutputeps = cache_count<&KROClass::numoutputeps>,
    .arcs = cache_arcs,
    .arcsopen = cache_arcsopen,
    .free = cache_free,
    .props = cache_props,
    .cprops = 0,
};

KRO* KROCache(KRO* src, KROClass* cls, int size) {
  SYSHandle* h = src->handle;
  SMR* smr = src->smr;
  if (size < 0) {
    DSTError(h, "bad cache size, %d -- KROCache", size);
    return nullptr;
  }
  auto* d = DSTClrAlloc<KROCacheData>(h, 1);
  if (!d) return nullptr;
  KROClass* rec = nullptr;
  auto fail = [&]() -> KRO* {
    DSTVecFree(d->states);
    if (d->nodes) DSTPoolFree(d->nodes);
    KRORelease(d->store);
    h->memfree(h, d->acls_copy);
    h->memfree(h, rec);
    h->memfree(h, d);
    return nullptr;
  };
  d->states = DSTVecCreate<KROCacheState>(h, 8, &NullCacheState);
  if (!d->states) return fail();
  d->size = size;
  d->minfree = static_cast<int32_t>(0.33 * size + 1);
  d->src = src;
  d->store = KROOptCreate(src->type, cls, smr, h);
  if (!d->store) return fail();
  if (limited(d)) {
    d->nodes = DSTPoolCreate(h, sizeof(KROCacheArcsNode), 8);
    if (!d->nodes) return fail();
  }
  d->freelist = -1;
  d->last = -1;
  rec = DSTAlloc<KROClass>(h, 1);
  d->acls_copy = DSTAlloc<KROArcsClass>(h, 1);
  if (!rec || !d->acls_copy) return fail();
  *rec = cache_class_rec;
  *d->acls_copy = cache_arcs_class_rec;
  // The cache can count states when its source can, and offers what the store's class
  // offers for arcs; a limited cache's arcs may be evicted, so they do not persist.
  uint32_t store_caps = limited(d) ? 0xBE000Eu : 0xFE000Eu;
  rec->cprops = cache_class_rec.cprops | KROTestClass(src->cls, KRO_CAN_NUMSTATES) |
                KROTestClass(cls, store_caps) | KRO_CPROPS_COMPUTED;
  KRO* kro = KROCreateObject(d, src->type, rec, smr, h);
  if (!kro) return fail();
  KRORetain(src);
  return kro;
}

KRO* KROForce(KRO* kro) {
  if (!is_cache(kro)) {
    DSTError(kro->handle, "KRO must be cached class -- KROForce");
    return nullptr;
  }
  KROCacheData* d = cdata(kro);
  KROClass* c = kro->cls;
  // Pin what is cached, then every state as it is expanded: nothing is evicted.
  if (limited(d))
    for (int32_t s = 0; s < d->nstates; s++)
      if (d->states[s].flags & C_ARCS) ref_take(d, s);
  c->start(kro);
  KROStates it = KROStatesOpen(kro);
  for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
    c->final(kro, s);
    c->potential(kro, s);
    KROArc* a = nullptr;
    c->arcs(kro, s, &a);
    if (limited(d)) ref_take(d, s);
  }
  it.close(&it);
  KRO* store = d->store;
  if (kro->refcount > 1) {
    // Others still read through this cache and keep its store.
    KRO* copy = store->cls->copy(store, store->cls, store->handle);
    KRORelease(kro);
    return copy;
  }
  d->store = nullptr;
  KRORelease(kro);
  return store;
}

KRO* KROGetCache(KRO* kro) {
  if (!is_cache(kro)) {
    DSTError(kro->handle, "KRO must be cached class -- KROGetCache");
    return nullptr;
  }
  KROCacheData* d = cdata(kro);
  // The start is settled first, so that states made below cannot stand in for it.
  if (!d->started) cache_start(kro);
  KRO* st = d->store;
  int32_t m = 0;
  for (int32_t s = 0; s < d->nstates; s++) {
    KROArc* a = nullptr;
    int32_t n = st->cls->arcs(st, s, &a);
    for (int32_t i = 0; i < n; i++) m = std::max(m, a[i].nextstate);
  }
  if (m >= d->nstates) extend(d, m);
  return st;
}
