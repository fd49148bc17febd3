// Lazy composition, intersection and difference.
//
// An iterator pairs the arcs of one operand (A, iterated) with those of the other (B,
// searched): for each arc of A it seeks B's arcs of the same label and hands out one
// pairing per call. Before A's first arc stands a virtual epsilon loop of A, so that
// B's epsilon arcs can move alone, and after an epsilon arc of A a virtual loop of B
// comes before B's real epsilon arcs; the filter row of the tuple's filter state
// admits or forbids each such move by its move code. Codes 1 to 6 depend on whether
// the staying state has only epsilon arcs, none, or some, which is asked of the
// operands the first time an opened state needs them.
//
// Tuples live in a vector indexed by id, found through a chained hash whose nodes sit
// in a second vector indexed by id (a 16-byte copy of the tuple and the link); iterator
// nodes come from a pool, so composing a state allocates
// only when the tables grow. The arcs slot composes into one array of its own.
#include "ops/compose.h"

#include "classes/cache.h"
#include "classes/indexed.h"
#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "dst/hash.h"
#include "ops/complete.h"
#include "shortest/connect.h"

// clang-format off
const int32_t mfilt0[8] = {0, -1,  0,  1, -1,  0,  2,  0};
const int32_t mfilt1[8] = {0, -1, -1,  1, -1, -1, -1, -1};
const int32_t mfilt2[8] = {0, -1, -1, -1, -1, -1,  2, -1};
const int32_t sfilt0[8] = {0,  0,  0,  0, -1,  0,  1, -1};
const int32_t sfilt1[8] = {0, -1, -1, -1, -1, -1,  1, -1};
const int32_t nfilt0[8] = {0, -1, -1, -1, -1, -1, -1,  0};
// clang-format on
const KROEpsFilter mfilt[4] = {mfilt0, mfilt1, mfilt2, nullptr};
const KROEpsFilter sfilt[3] = {sfilt0, sfilt1, nullptr};
const KROEpsFilter nfilt[2] = {nfilt0, nullptr};
const KROEpsFilter* KROMatchEpsFilt = mfilt;
const KROEpsFilter* KROSeqEpsFilt = sfilt;
const KROEpsFilter* KRONullEpsFilt = nfilt;

namespace {

constexpr int32_t MAX_FILTER_ROWS = 127;

KROComposeData* cdata(KRO* kro) { return static_cast<KROComposeData*>(kro->data); }

// --- Tuple table ---------------------------------------------------------------------

inline uint32_t bucket_of(int32_t s1, int32_t s2, uint32_t nbuckets) {
  return (static_cast<uint32_t>(s1) * 30853u + static_cast<uint32_t>(s2)) % nbuckets;
}

// The first row of dsthashsz whose prime is at least n; the last row when none is.
uint32_t row_for(uint64_t n) {
  uint32_t r = 0;
  while (r + 1 < DST_HASH_ROWS && dsthashsz[r].prime < n) r++;
  return r;
}

KROComposeHash* hashcreate(SYSHandle* h, uint32_t n) {
  auto* t = DSTClrAlloc<KROComposeHash>(h, 1);
  if (!t) return nullptr;
  t->row = row_for(n);
  t->nbuckets = dsthashsz[t->row].prime;
  t->handle = h;
  t->buckets = DSTClrAlloc<uint32_t>(h, t->nbuckets);
  t->nodes = DSTVecCreate<KROComposeHashNode>(h, 8, nullptr);
  if (!t->buckets || !t->nodes) {
    h->memfree(h, t->buckets);
    DSTVecFree(t->nodes);
    h->memfree(h, t);
    return nullptr;
  }
  return t;
}

void hashfree(KROComposeHash* t) {
  if (!t) return;
  SYSHandle* h = t->handle;
  h->memfree(h, t->buckets);
  DSTVecFree(t->nodes);
  h->memfree(h, t);
}

inline int32_t hashfind(const KROComposeData* d, int32_t s1, int32_t s2, int32_t filter) {
  const KROComposeHash* t = d->hash;
  const KROComposeHashNode* nodes = t->nodes;
  for (uint32_t i = t->buckets[bucket_of(s1, s2, t->nbuckets)]; i; i = nodes[i - 1].next) {
    const KROComposeHashNode& n = nodes[i - 1];
    if (n.key.s1 == s1 && n.key.s2 == s2 && n.key.filter == filter)
      return static_cast<int32_t>(i - 1);
  }
  return -1;
}

// Past a load of 3 the chains move to the first prime of at least twice the buckets;
// the last prime of the table is as far as it grows.
void rehash(KROComposeData* d) {
  KROComposeHash* t = d->hash;
  uint32_t row = row_for(2 * static_cast<uint64_t>(t->nbuckets));
  if (row == t->row) return;
  SYSHandle* h = t->handle;
  uint32_t nb = dsthashsz[row].prime;
  auto* buckets = DSTClrAlloc<uint32_t>(h, nb);
  if (!buckets) return;
  KROComposeHashNode* nodes = t->nodes;
  for (uint32_t i = 0; i < t->nbuckets; i++) {
    uint32_t j = t->buckets[i];
    while (j) {
      KROComposeHashNode& n = nodes[j - 1];
      uint32_t next = n.next;
      uint32_t b = bucket_of(n.key.s1, n.key.s2, nb);
      n.next = buckets[b];
      buckets[b] = j;
      j = next;
    }
  }
  h->memfree(h, t->buckets);
  t->buckets = buckets;
  t->nbuckets = nb;
  t->row = row;
}

bool hashinsert(KROComposeData* d, int32_t id) {
  KROComposeHash* t = d->hash;
  if (static_cast<uint64_t>(t->count) > t->nbuckets) rehash(d);
  const KROComposeTuple& q = d->tuples[id];
  uint32_t b = bucket_of(q.s1, q.s2, t->nbuckets);
  DSTVecSet(t->nodes, static_cast<size_t>(id), KROComposeHashNode{q, t->buckets[b]});
  if (DSTVecCapacity(t->nodes) <= static_cast<size_t>(id)) return false;
  t->buckets[b] = static_cast<uint32_t>(id) + 1;
  t->count++;
  return true;
}

// --- Class operations ----------------------------------------------------------------

bool valid(KRO* kro, int32_t s, const char* fn) {
  if (s >= 0 && s < cdata(kro)->nstates) return true;
  DSTError(kro->handle, "bad state, %d -- %s", s, fn);
  return false;
}

int32_t comp_start(KRO* kro) {
  KROComposeData* d = cdata(kro);
  int32_t s1 = d->kro1->cls->start(d->kro1);
  int32_t s2 = d->kro2->cls->start(d->kro2);
  if (s1 < 0 || s2 < 0) return -1;
  return compstate(d, s1, s2, 0);
}

float comp_final(KRO* kro, int32_t s) {
  SMR* smr = kro->smr;
  if (!valid(kro, s, "comp_final")) return smr->zero;
  KROComposeData* d = cdata(kro);
  KROComposeTuple q = d->tuples[s];
  return smr->times(smr, d->kro1->cls->final(d->kro1, q.s1), d->kro2->cls->final(d->kro2, q.s2));
}

float comp_potential(KRO* kro, int32_t s) {
  SMR* smr = kro->smr;
  if (!valid(kro, s, "comp_potential")) return smr->zero;
  KROComposeData* d = cdata(kro);
  KROComposeTuple q = d->tuples[s];
  return smr->times(smr, d->kro1->cls->potential(d->kro1, q.s1),
                    d->kro2->cls->potential(d->kro2, q.s2));
}

// --- Iterator ------------------------------------------------------------------------

KROComposeNode* node_of(KROArcs* it) { return static_cast<KROComposeNode*>(it->aux); }

// The staying codes of a state: n arcs of which e are epsilons on the matched side.
int8_t stay_code(KRO* kro, int32_t s, uint32_t cprops, uint32_t epsbit, int8_t base, int32_t* n) {
  int8_t code = base + 2;
  if (!(cprops & KRO_CAN_NUMARCS)) return code;
  *n = kro->cls->numarcs(kro, s);
  if (!(cprops & epsbit)) return code;
  int32_t e = epsbit == KRO_CAN_NUMINPUTEPS ? kro->cls->numinputeps(kro, s)
                                            : kro->cls->numoutputeps(kro, s);
  SMR* smr = kro->smr;
  if (*n == e && smr->equal(smr, kro->cls->final(kro, s), smr->zero)) code = base;
  if (e == 0) code = base + 1;
  return code;
}

// The staying codes of the node's two states, worked out on the first move alone that
// needs them: most states of large compositions never pair with an epsilon, and the
// operands' counts and final weights are plain questions without side effects.
inline int8_t code2(KROComposeNode* n) {
  if (n->code2 == 0) {
    KROComposeData* d = n->owner;
    int32_t na = 0;
    n->code2 = stay_code(d->kro2, n->s2, d->cprops2, KRO_CAN_NUMINPUTEPS,
                         KRO_MOVE_FIRST_ONLYEPS, &na);
  }
  return n->code2;
}
inline int8_t code1(KROComposeNode* n) {
  if (n->code1 == 0) {
    KROComposeData* d = n->owner;
    int32_t na = 0;
    n->code1 = stay_code(d->kro1, n->s1, d->cprops1, KRO_CAN_NUMOUTPUTEPS,
                         KRO_MOVE_SECOND_ONLYEPS, &na);
  }
  return n->code1;
}

// The matched label of an arc of the iterated operand A and of the searched operand B:
// the first operand matches with its output label, the second with its input label.
template <int Side>
inline int32_t label_a(const KROArc* a) {
  return Side == 0 ? a->olabel : a->ilabel;
}
template <int Side>
inline int32_t label_b(const KROArc* a) {
  return Side == 0 ? a->ilabel : a->olabel;
}

template <int Side>
KROArc* comp_step(KROComposeNode* n) {
  KROComposeData* d = n->owner;
  KROArc* const loop = &d->epsloop;
  KROArc* cur = n->cur;
  KROArc* b;
  int32_t label, m, next;
  if (cur == &KRONoArc) return cur;
  const int32_t* row = d->filter[n->filter];
  label = cur == loop ? 0 : label_a<Side>(cur);

pair_next:  // the next arc of B with A's current label
  b = KROArcsNext(n->seek);
  if (b != &KRONoArc && label_b<Side>(b) == label) goto decide;

advance:  // the next arc of A, and B positioned at its label
  cur = KROArcsNext(n->iter);
  if (cur == &KRONoArc) {
    n->cur = cur;
    return cur;
  }
  label = label_a<Side>(cur);
  if (label != 0) {
    if (!n->seek.acls->seeklabel(&n->seek, label)) goto advance;
    b = KROArcsNext(n->seek);
    if (b == &KRONoArc) goto advance;
  } else {
    n->seek.acls->seeklabel(&n->seek, 0);
    b = loop;  // B stays first, then its real epsilon arcs follow
  }

decide:
  if (cur == loop) {  // B moves alone on an epsilon; A stays
    m = Side == 0 ? code1(n) : code2(n);
    if (row[m] < 0) goto advance;  // so would every further epsilon of B
    next = row[m];
  } else if (b == loop) {  // A moves alone on an epsilon; B stays
    m = Side == 0 ? code2(n) : code1(n);
    if (row[m] < 0) goto pair_next;
    next = row[m];
  } else if (label != 0) {
    next = row[KRO_MOVE_MATCH];
  } else {
    if (row[KRO_MOVE_BOTH_EPS] < 0) goto advance;
    next = row[KRO_MOVE_BOTH_EPS];
  }
  n->cur = cur;

  const KROArc* x = Side == 0 ? cur : b;  // the first operand's move
  const KROArc* y = Side == 0 ? b : cur;  // the second's
  if (x == loop)
    loop->nextstate = n->s1;
  else if (y == loop)
    loop->nextstate = n->s2;
  SMR* smr = d->kro1->smr;
  n->out.ilabel = x->ilabel;
  n->out.olabel = y->olabel;
  n->out.cost = smr->times(smr, x->cost, y->cost);
  n->out.nextstate = compstate(d, x->nextstate, y->nextstate, next);
  return &n->out;
}

KROArc* comp_nextarc(KROArcs* it) {
  KROComposeNode* n = node_of(it);
  return n->side ? comp_step<1>(n) : comp_step<0>(n);
}

void comp_arcsreset(KROArcs* it) {
  KROComposeNode* n = node_of(it);
  KROArcsReset(n->iter);
  KROArcsReset(n->seek);
  n->seek.acls->seeklabel(&n->seek, 0);
  n->cur = &n->owner->epsloop;
}

void comp_arcsclose(KROArcs* it) {
  KROComposeNode* n = node_of(it);
  KROArcsClose(n->iter);
  KROArcsClose(n->seek);
  DSTPoolPut(n->owner->nodes, n);
}

KROArcs comp_arcsopen(KRO* kro, int32_t s) {
  if (!valid(kro, s, "comp_arcsopen")) return KRONullArcsIter;
  KROComposeData* d = cdata(kro);
  auto* n = DSTPoolGet<KROComposeNode>(d->nodes);
  if (!n) return KRONullArcsIter;
  n->owner = d;
  KROComposeTuple q = d->tuples[s];
  KRO* k1 = d->kro1;
  KRO* k2 = d->kro2;
  n->s1 = q.s1;
  n->s2 = q.s2;
  n->filter = static_cast<int8_t>(q.filter);
  n->code1 = n->code2 = 0;  // asked when a move alone first needs them
  if (d->match == 2)
    n->side = static_cast<int8_t>(k1->cls->numarcs(k1, q.s1) < k2->cls->numarcs(k2, q.s2) ? 0 : 1);
  else
    n->side = static_cast<int8_t>(d->match);
  KROArcs a1 = k1->cls->arcsopen(k1, q.s1);
  KROArcs a2 = k2->cls->arcsopen(k2, q.s2);
  n->iter = n->side ? a2 : a1;
  n->seek = n->side ? a1 : a2;
  n->cur = &d->epsloop;
  n->seek.acls->seeklabel(&n->seek, 0);
  return {nullptr, nullptr, nullptr, n, &comp_arcs_class_rec};
}

void comp_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROComposeData* d = cdata(kro);
  hashfree(d->hash);
  DSTVecFree(d->tuples);
  kro_generic_arcs_free(d->cache);
  DSTPoolFree(d->nodes);
  KRORelease(d->kro1);
  KRORelease(d->kro2);
  h->memfree(h, d);
  h->memfree(h, kro);
}

// A filter's rows end with a null pointer; each entry names a row or is -1, and a
// label match is never forbidden.
bool valid_filter(const KROEpsFilter* f) {
  if (!f) return false;
  int32_t rows = 0;
  while (f[rows]) {
    if (++rows > MAX_FILTER_ROWS) return false;
  }
  if (rows == 0) return false;
  for (int32_t r = 0; r < rows; r++) {
    if (f[r][KRO_MOVE_MATCH] < 0) return false;
    for (int m = 0; m < 8; m++)
      if (f[r][m] < -1 || f[r][m] >= rows) return false;
  }
  return true;
}

// The preconditions of every two-operand operation here, reported through kro1's handle.
bool same_setting(KRO* kro1, KRO* kro2) {
  if (kro2->smr != kro1->smr) {
    DSTError(kro1->handle,
             "Input KROs have different semirings -- KROCompose/KROIntersect/KRODifference");
    return false;
  }
  if (kro2->handle != kro1->handle) {
    DSTError(kro1->handle,
             "Input KROs have different system handlers -- KROCompose/KROIntersect/KRODifference");
    return false;
  }
  return true;
}

// Mode 2 keeps the lazy machine; any other mode trims it into a basic machine, and
// mode 1 then drops the caller's reference to the first operand.
KRO* finish_mode(KRO* result, KRO* kro1, int32_t mode) {
  if (!result) return nullptr;
  if (mode != 2) result = KROConnect(result, 1);
  if (mode == 1) KRORelease(kro1);
  return result;
}

}  // namespace

const KROArcsClass comp_arcs_class_rec = {
    .name = "compose arcs",
    .nextarcs = comp_nextarc,
    .arcsclose = comp_arcsclose,
    .arcsreset = comp_arcsreset,
};

KROClass kro_compose_class_rec = {
    .name = "compose", .id = 0,
    .start = comp_start,
    .final = comp_final,
    .potential = comp_potential,
    .arcs = kro_generic_arcs,
    .arcsopen = comp_arcsopen,
    .free = comp_free,
    .props = kro_null_props,
    .settype = kro_mutable_settype,
};

int32_t compstate(KROComposeData* d, int32_t s1, int32_t s2, int32_t filter) {
  int32_t id = hashfind(d, s1, s2, filter);
  if (id >= 0) return id;
  SYSHandle* h = d->hash->handle;
  id = d->nstates;
  if (id == INT32_MAX) {
    DSTError(h, "memory allocation failed");
    return -1;
  }
  DSTVecSet(d->tuples, static_cast<size_t>(id), KROComposeTuple{s1, s2, filter});
  if (DSTVecCapacity(d->tuples) <= static_cast<size_t>(id)) return -1;
  d->nstates = id + 1;
  if (!hashinsert(d, id)) {
    d->nstates = id;
    return -1;
  }
  return id;
}

int32_t krotype2(KRO* a, KRO* b) { return a->type == 1 || b->type == 1 ? 1 : 0; }

void KRODefaultComposeOptions(KROComposeOptions* opts) { *opts = {0, KROMatchEpsFilt, 0}; }

KRO* compose_delay(KRO* kro1, KRO* kro2, KROComposeOptions* opts) {
  SYSHandle* h = kro1->handle;
  const KROEpsFilter* filter = opts->filter ? opts->filter : KROMatchEpsFilt;
  if (!valid_filter(filter)) {
    DSTError(h, "bad epsilon filter -- KROCompose");
    return nullptr;
  }
  auto* d = DSTClrAlloc<KROComposeData>(h, 1);
  if (!d) return nullptr;
  kro_generic_arcs_create(&d->cache, h);
  d->hash = hashcreate(h, 8);
  d->tuples = DSTVecCreate<KROComposeTuple>(h, 8, nullptr);
  d->nodes = DSTPoolCreate(h, sizeof(KROComposeNode), 8);
  d->filter = filter;
  d->epsloop = {0, 0, kro1->smr->one, 0};
  constexpr uint32_t MASK = KRO_CAN_NUMARCS | KRO_CAN_NUMINPUTEPS | KRO_CAN_NUMOUTPUTEPS |
                            KRO_CAN_SEEKLABEL | KRO_CAN_SEEKINPUT | KRO_CAN_SEEKOUTPUT;
  d->cprops1 = KROTestClass(kro1->cls, MASK);
  d->cprops2 = KROTestClass(kro2->cls, MASK);
  constexpr uint32_t SEEK1 = KRO_CAN_SEEKLABEL | KRO_CAN_SEEKOUTPUT;
  constexpr uint32_t SEEK2 = KRO_CAN_SEEKLABEL | KRO_CAN_SEEKINPUT;
  bool seek1 = (d->cprops1 & SEEK1) == SEEK1, seek2 = (d->cprops2 & SEEK2) == SEEK2;
  if (kro2->cls->arcs == kro_error_arcs)
    d->match = 0;
  else if (seek1 && seek2 && (d->cprops1 & d->cprops2 & KRO_CAN_NUMARCS))
    d->match = 2;
  else if (seek2)
    d->match = 0;
  else if (seek1)
    d->match = 1;
  else
    d->match = 0;
  bool ok = d->cache.arcs && d->hash && d->tuples && d->nodes;
  if (ok) {
    d->kro1 = KRORetain(kro1);
    if (d->match == 0 && !seek2) {
      // The staying codes still follow the second operand's own class.
      d->kro2 = KROCache(kro2, KROInputIndexedClass, 0x7fffffff);
    } else {
      d->kro2 = KRORetain(kro2);
    }
    ok = d->kro2 != nullptr;
  }
  KRO* m = ok ? KROCreateObject(d, krotype2(kro1, kro2), &kro_compose_class_rec, kro1->smr, h)
              : nullptr;
  if (!m) {
    hashfree(d->hash);
    DSTVecFree(d->tuples);
    kro_generic_arcs_free(d->cache);
    DSTPoolFree(d->nodes);
    KRORelease(d->kro1);
    KRORelease(d->kro2);
    h->memfree(h, d);
  }
  return m;
}

KRO* KROOptCompose(KRO* kro1, KRO* kro2, KROComposeOptions* opts) {
  if (!same_setting(kro1, kro2)) return nullptr;
  KRO* result;
  if (kro1->cls->start(kro1) == -1 || kro2->cls->start(kro2) == -1)
    result = KROOptCreate(krotype2(kro1, kro2), KROBasicClass, kro1->smr, kro1->handle);
  else
    result = compose_delay(kro1, kro2, opts);
  return finish_mode(result, kro1, opts->mode);
}

KRO* KROCompose(KRO* kro1, KRO* kro2, int mode) {
  KROComposeOptions opts;
  KRODefaultComposeOptions(&opts);
  opts.mode = mode;
  return KROOptCompose(kro1, kro2, &opts);
}

KRO* KROOptIntersect(KRO* kro1, KRO* kro2, KROComposeOptions* opts) {
  if (kro1->type != 0 || kro2->type != 0) {
    DSTError(kro1->handle, "input KRO's must be acceptors -- KROIntersect");
    return nullptr;
  }
  return KROOptCompose(kro1, kro2, opts);
}

KRO* KROIntersect(KRO* kro1, KRO* kro2, int mode) {
  KROComposeOptions opts;
  KRODefaultComposeOptions(&opts);
  opts.mode = mode;
  return KROOptIntersect(kro1, kro2, &opts);
}

KRO* KROOptDifference(KRO* kro1, KRO* kro2, KROComposeOptions* opts) {
  constexpr uint32_t WANTED = KRO_PROP_DETERMINISTIC | KRO_PROP_COSTLESS | KRO_PROP_NO_EPS;
  if (kro2->type != 0 || KROTest(kro2, WANTED) != WANTED) {
    DSTError(kro1->handle,
             "KRO2 must be a costless, deterministic (epsilon-free) acceptor -- KRODifference");
    return nullptr;
  }
  if (!same_setting(kro1, kro2)) return nullptr;
  KRO* result;
  if (kro1->cls->start(kro1) == -1) {
    result = KROOptCreate(0, KROBasicClass, kro1->smr, kro1->handle);
  } else {
    KRO* complement = kro_complement(kro2);
    if (!complement) return nullptr;
    KROComposeOptions lazy = {2, KROMatchEpsFilt, 0};
    result = KROOptCompose(kro1, complement, &lazy);
    KRORelease(complement);
  }
  return finish_mode(result, kro1, opts->mode);
}

KRO* KRODifference(KRO* kro1, KRO* kro2, int mode) {
  KROComposeOptions opts;
  KRODefaultComposeOptions(&opts);
  opts.mode = mode;
  return KROOptDifference(kro1, kro2, &opts);
}
