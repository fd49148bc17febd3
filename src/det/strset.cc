// The string-set semiring, its interning pool and its weight kind of the
// shortest-distance engine.
//
// Times with a label keeps the order of the strings except where a string is a proper
// prefix of another (s < s x ... may become s l > s x ... l), and plus merges two
// ordered arrays, so a result is sorted only when a scan finds it out of order, which
// keeps the common case linear. Interning hashes the string pointers (strings are
// interned first, so equal strings share a pointer) and compares sizes, pointers and
// weights.
#include "det/strset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/semiring.h"
#include "shortest/engine.h"

namespace {

const KROStringSet* set_of(const void* elem) {
  const KROStringSet* s;
  memcpy(&s, elem, sizeof s);
  return s;
}

bool before(const KROStringSetElem& a, const KROStringSetElem& b) {
  return LabelStringOrder(a.s, b.s) < 0;
}

// Room for n scratch elements; false after a reported failure.
bool scratch(KROStringSetPool* pool, int32_t n) {
  DSTVecExtend(pool->tmp, static_cast<size_t>(n));
  if (DSTVecCapacity(pool->tmp) < static_cast<size_t>(n)) {
    pool->failed = 1;
    return false;
  }
  return true;
}

// The set a node holds in its distance word.
const KROStringSet* node_set(const void* elem) {
  SDPathNode* n;
  memcpy(&n, elem, sizeof n);
  return n ? static_cast<const KROStringSet*>(n->d.ptr) : nullptr;
}

// Sets of fewer strings first; a node without a set (or no node) last.
int size_cmp(void*, const void* a, const void* b) {
  const KROStringSet* sa = node_set(a);
  const KROStringSet* sb = node_set(b);
  int64_t na = sa ? sa->n : INT64_MAX, nb = sb ? sb->n : INT64_MAX;
  return na < nb ? 1 : na > nb ? -1 : 0;
}

const SDQueueOrder strset_order = {
    .shortestfirst = size_cmp, .astar = size_cmp, .arg = nullptr, .armed = 0};

struct StringSetKind {
  struct Factor {
    int32_t label;
    float cost;
    int32_t dest;
  };
  using W = const KROStringSet*;
  using F = Factor;
  static constexpr bool kPotential = false;
  static constexpr bool kQueueUnchanged = true;

  KROStringSetPool* pool;
  SMR* smr;
  SDVec* const* vec;  // the run's distance vector: its count is the states reached
  SDQueue* const* queue;  // the run's queue: its counts are the dequeues of each state
  int32_t base;       // the longest string of the sources
  bool failed = false;

  const SDQueueOrder* order() const { return &strset_order; }
  static W get(SDWeight x) { return static_cast<W>(x.ptr); }
  static SDWeight put(W w) { return SDWeight{.ptr = w}; }
  W zero() const { return nullptr; }
  W one() const { return &pool->one; }
  W source(const SDStatePair& p) const { return get(p.weight); }
  F factor(KRO*, int32_t, const KROArc* a) const { return {a->olabel, a->cost, a->nextstate}; }
  W extend(W r, F f) {
    // Once stopped, nothing changes any more and the queue drains.
    if (failed) return nullptr;
    W t = STRSET_TIMES(pool, r, f.label, f.cost);
    if (pool->failed) {
      failed = true;
      return nullptr;
    }
    // A path whose output is longer than the states reached (beyond the sources'
    // strings) passes some state twice, and the cycles cut out of it emit labels.
    if (f.label != 0 && t && *vec && KROStringSetMaxLen(t) > base + (*vec)->count) {
      pool->diverged = f.dest;
      failed = true;
      return nullptr;
    }
    // A state taken from the queue this often sits on a cycle whose weights do not
    // settle (a real weight of one or more, a negative tropical weight).
    if (f.dest != SD_SUPERFINAL && *queue && SDQueueCount(*queue, f.dest) > SD_STRSET_TURNS) {
      pool->diverged = f.dest;
      pool->unsettled = 1;
      failed = true;
      return nullptr;
    }
    return t;
  }
  W plus(W a, W b) {
    W s = STRSET_PLUS(pool, a, b);
    if (pool->failed) failed = true;
    return s;
  }
  // The no-change test within 2^-10, on sets interned exactly.
  bool same(W old, W nd) const {
    return old == nd || (old && nd && compstrsets(nullptr, &old, &nd) == 0);
  }
  bool final_zero(float f) const { return smr->equal(smr, f, smr->zero); }
};

// The exact table's hash mixes the weights' bits in too: sets of the same strings
// whose weights change on every turn of a cycle then spread over the table instead of
// lining up in one chain.
unsigned hashstrset_exact(void*, const void* key, unsigned nbuckets) {
  const KROStringSet* s = set_of(key);
  uint64_t h = static_cast<uint64_t>(s->n);
  for (int32_t i = 0; i < s->n; i++) {
    uint32_t w;
    memcpy(&w, &s->weights[i], sizeof w);
    h = (h ^ reinterpret_cast<uintptr_t>(s->strings[i])) * 0x9E3779B97F4A7C15ull;
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
  }
  h ^= h >> 29;
  return static_cast<unsigned>(h % nbuckets);
}

}  // namespace

KROStringSetPool* sdpool_init(SYSHandle* h, SMR* smr) {
  auto* p = DSTClrAlloc<KROStringSetPool>(h, 1);
  if (!p) return nullptr;
  p->handle = h;
  p->smr = smr;
  p->diverged = -1;
  p->nodes = DSTPoolCreate(h, sizeof(SDPathNode), 8);
  p->sets = DSTPoolCreate(h, sizeof(KROStringSet), 8);
  // Any non-null argument makes the compare exact.
  p->sethash = DSTHashCreate<const KROStringSet*>(h, 8, compstrsets, hashstrset_exact, p);
  p->nearhash = DSTHashCreate<const KROStringSet*>(h, 8, compstrsets, hashstrset, nullptr);
  p->strings = LabelStringPoolCreate(h);
  p->setstrings = DSTRegionCreate(h, sizeof(const LabelString*), 8);
  p->setweights = DSTRegionCreate(h, sizeof(float), 8);
  p->tmp = DSTVecCreate<KROStringSetElem>(h, 8, nullptr);
  p->tmpstrings = DSTVecCreate<const LabelString*>(h, 8, nullptr);
  p->tmpweights = DSTVecCreate<float>(h, 8, nullptr);
  if (!p->nodes || !p->sets || !p->sethash || !p->nearhash || !p->strings || !p->setstrings ||
      !p->setweights || !p->tmp || !p->tmpstrings || !p->tmpweights || !p->setstrings->blocks || !p->setweights->blocks) {
    sdpool_free(p);
    return nullptr;
  }
  p->onestring = &sdsmrone;
  p->oneweight = smr->one;
  p->one = KROStringSet{1, &p->oneweight, &p->onestring};
  const KROStringSet* one = &p->one;
  DSTHashInsert(p->sethash, &one);
  DSTHashInsert(p->nearhash, &one);
  return p;
}

void sdpool_free(KROStringSetPool* pool) {
  if (!pool) return;
  SYSHandle* h = pool->handle;
  DSTPoolFree(pool->nodes);
  DSTPoolFree(pool->sets);
  DSTHashFree(pool->sethash);
  DSTHashFree(pool->nearhash);
  LabelStringPoolFree(pool->strings);
  DSTRegionFree(pool->setstrings);
  DSTRegionFree(pool->setweights);
  DSTVecFree(pool->tmp);
  DSTVecFree(pool->tmpstrings);
  DSTVecFree(pool->tmpweights);
  h->memfree(h, pool);
}

const LabelString* new_string(KROStringSetPool* pool, const int32_t* str) {
  const LabelString* s = new_string(pool->strings, str);
  if (!s) pool->failed = 1;
  return s;
}

unsigned hashstrset(void*, const void* key, unsigned nbuckets) {
  const KROStringSet* s = set_of(key);
  uint64_t h = static_cast<uint64_t>(s->n);
  for (int32_t i = 0; i < s->n; i++)
    h = (h ^ reinterpret_cast<uintptr_t>(s->strings[i])) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  return static_cast<unsigned>(h % nbuckets);
}

int compstrsets(void* arg, const void* ka, const void* kb) {
  const KROStringSet* a = set_of(ka);
  const KROStringSet* b = set_of(kb);
  const bool exact = arg != nullptr;
  if (a->n != b->n) return a->n - b->n;
  for (int32_t i = 0; i < a->n; i++) {
    if (a->strings[i] != b->strings[i]) return 1;
    float x = a->weights[i], y = b->weights[i];
    if (memcmp(&x, &y, sizeof x) != 0 && (exact || std::fabs(x - y) > SD_TOLERANCE)) return 1;
  }
  return 0;
}

const KROStringSet* new_stringset(KROStringSetPool* pool, const KROStringSet* set) {
  return intern_set(pool, set, false);
}

const KROStringSet* intern_set(KROStringSetPool* pool, const KROStringSet* set, bool exact) {
  DSTHash* table = exact ? pool->sethash : pool->nearhash;
  if (auto* found = DSTHashFind<const KROStringSet*>(table, &set)) return *found;
  size_t n = static_cast<size_t>(set->n);
  auto* hdr = DSTPoolGet<KROStringSet>(pool->sets);
  auto* strs = DSTRegionAlloc<const LabelString*>(pool->setstrings, n);
  auto* ws = DSTRegionAlloc<float>(pool->setweights, n);
  if (!hdr || !strs || !ws) {
    pool->failed = 1;
    return nullptr;
  }
  memcpy(strs, set->strings, n * sizeof *strs);
  memcpy(ws, set->weights, n * sizeof *ws);
  *hdr = KROStringSet{set->n, ws, strs};
  const KROStringSet* stored = hdr;
  size_t before_count = table->count;
  DSTHashInsert(table, &stored);
  if (table->count == before_count) {  // the table could not take it
    pool->failed = 1;
    return nullptr;
  }
  pool->nsets++;
  return stored;
}

const KROStringSet* KROStringSetIntern(KROStringSetPool* pool, KROStringSetElem* e, int32_t n,
                                       bool exact) {
  if (n <= 0) return nullptr;
  for (int32_t i = 1; i < n; i++) {
    if (before(e[i], e[i - 1])) {
      std::sort(e, e + n, before);
      break;
    }
  }
  // The set table holds headers over separate arrays: lay the scratch out that way.
  size_t un = static_cast<size_t>(n);
  DSTVecExtend(pool->tmpstrings, un);
  DSTVecExtend(pool->tmpweights, un);
  if (DSTVecCapacity(pool->tmpstrings) < un || DSTVecCapacity(pool->tmpweights) < un) {
    pool->failed = 1;
    return nullptr;
  }
  for (int32_t i = 0; i < n; i++) {
    pool->tmpstrings[i] = e[i].s;
    pool->tmpweights[i] = e[i].w;
  }
  KROStringSet key{n, pool->tmpweights, pool->tmpstrings};
  const KROStringSet* r = intern_set(pool, &key, exact);
  return r;
}

const LabelString* STRLEX(const LabelString* a, const LabelString* b) {
  return LabelStringOrder(b, a) < 0 ? b : a;
}

int32_t KROStringSetMaxLen(const KROStringSet* set) {
  int32_t m = 0;
  if (set)
    for (int32_t i = 0; i < set->n; i++) m = std::max(m, set->strings[i]->len);
  return m;
}

const KROStringSet* STRSET_TIMES(KROStringSetPool* pool, const KROStringSet* set, int32_t label,
                                 float weight) {
  if (!set) return nullptr;
  SMR* smr = pool->smr;
  if (label == 0 && smr->equal(smr, weight, smr->one)) return set;
  if (!scratch(pool, set->n)) return nullptr;
  KROStringSetElem* e = pool->tmp;
  for (int32_t i = 0; i < set->n; i++) {
    const LabelString* s = set->strings[i];
    if (label != 0 && !(s = LabelStringAppend(pool->strings, s, label))) {
      pool->failed = 1;
      return nullptr;
    }
    e[i] = KROStringSetElem{s, smr->times(smr, set->weights[i], weight)};
  }
  return KROStringSetIntern(pool, e, set->n, true);
}

const KROStringSet* STRSET_PLUS(KROStringSetPool* pool, const KROStringSet* a,
                                const KROStringSet* b) {
  if (!a) return b;
  if (!b) return a;
  if (!scratch(pool, a->n + b->n)) return nullptr;
  SMR* smr = pool->smr;
  KROStringSetElem* e = pool->tmp;
  int32_t i = 0, j = 0, k = 0;
  while (i < a->n || j < b->n) {
    if (j == b->n) {
      e[k++] = {a->strings[i], a->weights[i]};
      i++;
    } else if (i == a->n) {
      e[k++] = {b->strings[j], b->weights[j]};
      j++;
    } else if (a->strings[i] == b->strings[j]) {
      e[k++] = {a->strings[i], smr->plus(smr, a->weights[i], b->weights[j])};
      i++;
      j++;
    } else if (LabelStringOrder(a->strings[i], b->strings[j]) < 0) {
      e[k++] = {a->strings[i], a->weights[i]};
      i++;
    } else {
      e[k++] = {b->strings[j], b->weights[j]};
      j++;
    }
  }
  return KROStringSetIntern(pool, e, k, true);
}

void SDStringSetDefaultOptions(SDOptions* opts, SMR* smr) { SDDefaultOptions(opts, smr); }

SDPathNode* kroshorteststrset(KRO* kro, KROStringSetPool* pool, SDOptions* opts) {
  // The divergence tests read the vector's count and the queue's counts: give the run
  // holders where the caller has none, and free what they got afterwards.
  SDOptions o = *opts;
  SDVec* own = nullptr;
  SDQueue* ownq = nullptr;
  if (!o.result) o.result = &own;
  if (!o.queueptr) o.queueptr = &ownq;
  int32_t base = 0;
  if (o.initial)
    for (int32_t i = 0; i < o.initial->count; i++)
      base = std::max(base, KROStringSetMaxLen(static_cast<const KROStringSet*>(
                                o.initial->pairs[i].weight.ptr)));
  pool->diverged = -1;
  pool->unsettled = 0;
  StringSetKind kind{pool, kro->smr, o.result, o.queueptr, base};
  SDPathNode* head = sd_run(kro, pool->nodes, &o, kind);
  SDVecFree(own);
  if (ownq) ownq->cls->free(ownq);
  return kind.failed ? nullptr : head;
}
