// Synchronization: the lazy "normalize" class, the balance check of its input, and the
// expanding and pruning driver.
//
// A state is a tuple (q, I, O) kept by value in a vector by id. Tuples with both delays
// empty, the common case, are found through a vector indexed by the input state; the
// others through a chained table keyed by the state and the two interned string
// pointers. The arcs of one state are computed into a growing vector that stays valid
// until another state is asked.
#include "ops/synchronize.h"

#include <cstring>

#include "classes/cache.h"
#include "core/basic.h"
#include "core/dfs.h"
#include "core/props.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "dst/hash.h"
#include "shortest/labelstring.h"
#include "shortest/potentials.h"
#include "shortest/prune.h"

namespace {

struct Tuple {
  int32_t state;  // input state, or KRO_SYNC_FLUSH
  const LabelString* idelay;
  const LabelString* odelay;
};

// An element of the table of tuples with a delay.
struct Entry {
  Tuple t;
  int32_t id;
  uint32_t h;
};

struct SyncData {
  uintptr_t ao;  // the word of kro_generic_arcsopen
  KRO* input;    // one reference held
  LabelStringPool* strings;
  DSTHash* states;  // of Entry: tuples with a non-empty delay or the flush state
  int32_t* plain;   // DSTVec input state -> id of (state, E, E), default -1
  Tuple* byid;      // DSTVec of tuples by id
  KROArc* arcs;     // DSTVec: the arcs of state last
  int32_t last;
  int32_t nstates;
  int32_t narcs;
};

SyncData* rec(KRO* kro) { return static_cast<SyncData*>(kro->data); }

uint32_t tuple_hash(const Tuple& t) {
  uint64_t x = static_cast<uint32_t>(t.state) * 0x9e3779b97f4a7c15ull;
  x ^= reinterpret_cast<uintptr_t>(t.idelay) * 0xc2b2ae3d27d4eb4full;
  x ^= reinterpret_cast<uintptr_t>(t.odelay) * 0x165667b19e3779f9ull;
  x ^= x >> 29;
  return static_cast<uint32_t>(x ^ (x >> 32));
}

unsigned entry_hash(void*, const void* key, unsigned n) {
  return static_cast<const Entry*>(key)->h % n;
}

int entry_cmp(void*, const void* a, const void* b) {
  const auto* x = static_cast<const Entry*>(a);
  const auto* y = static_cast<const Entry*>(b);
  return x->t.state == y->t.state && x->t.idelay == y->t.idelay && x->t.odelay == y->t.odelay
             ? 0
             : 1;
}

// The id of the tuple, made when it is new; -1 after an allocation failure.
int32_t new_state(SyncData* d, int32_t q, const LabelString* i, const LabelString* o) {
  bool plain = q != KRO_SYNC_FLUSH && i->len == 0 && o->len == 0;
  Entry e;
  if (plain) {
    int32_t id = DSTVecGet(d->plain, static_cast<size_t>(q));
    if (id >= 0) return id;
  } else {
    e = {{q, i, o}, 0, 0};
    e.h = tuple_hash(e.t);
    if (auto* found = DSTHashFind<Entry>(d->states, &e)) return found->id;
  }
  int32_t id = d->nstates;
  DSTVecSet(d->byid, static_cast<size_t>(id), Tuple{q, i, o});
  if (DSTVecCapacity(d->byid) <= static_cast<size_t>(id)) return -1;
  if (plain) {
    DSTVecSet(d->plain, static_cast<size_t>(q), id);
    if (DSTVecCapacity(d->plain) <= static_cast<size_t>(q)) return -1;
  } else {
    e.id = id;
    size_t before = d->states->count;
    DSTHashInsert(d->states, &e);
    if (d->states->count == before) return -1;
  }
  d->nstates++;
  return id;
}

const Tuple* tuple(SyncData* d, int32_t id) {
  return id >= 0 && id < d->nstates ? &d->byid[id] : nullptr;
}

// The delay after an arc that emits its first label: the rest of the delay followed by
// the arc's own label x (0 adds nothing); empty when the delay was (x went out).
const LabelString* shift(LabelStringPool* p, const LabelString* s, int32_t x) {
  if (s->len == 0) return &sdsmrone;
  if (x == 0) return LabelStringSub(p, s, 1, s->len - 1);
  int32_t* buf = LabelStringScratch(p, s->len);
  if (!buf) return nullptr;
  memcpy(buf + 1, s->labels() + 1, static_cast<size_t>(s->len - 1) * sizeof(int32_t));
  buf[s->len] = x;
  return new_string(p, buf);
}

int32_t sync_start(KRO* kro) {
  SyncData* d = rec(kro);
  int32_t s = d->input->cls->start(d->input);
  if (s < 0) return -1;
  return new_state(d, s, &sdsmrone, &sdsmrone);
}

float sync_final(KRO* kro, int32_t id) {
  SyncData* d = rec(kro);
  const Tuple* t = tuple(d, id);
  SMR* smr = kro->smr;
  if (!t || t->idelay->len || t->odelay->len) return smr->zero;
  if (t->state == KRO_SYNC_FLUSH) return smr->one;
  return d->input->cls->final(d->input, t->state);
}

float sync_potential(KRO* kro, int32_t id) {
  SyncData* d = rec(kro);
  const Tuple* t = tuple(d, id);
  if (!t || t->state == KRO_SYNC_FLUSH) return kro->smr->one;
  return d->input->cls->potential(d->input, t->state);
}

bool push_arc(SyncData* d, int32_t il, int32_t ol, float w, int32_t q, const LabelString* i,
              const LabelString* o) {
  if (!i || !o) return false;
  int32_t dest = new_state(d, q, i, o);
  if (dest < 0) return false;
  DSTVecSet(d->arcs, static_cast<size_t>(d->narcs), KROArc{il, ol, w, dest});
  if (DSTVecCapacity(d->arcs) <= static_cast<size_t>(d->narcs)) return false;
  d->narcs++;
  return true;
}

int32_t sync_arcs(KRO* kro, int32_t id, KROArc** out) {
  SyncData* d = rec(kro);
  *out = d->arcs;
  if (d->last == id) return d->narcs;
  d->last = -1;
  d->narcs = 0;
  const Tuple* tp = tuple(d, id);
  if (!tp) return 0;
  const Tuple t = *tp;  // the vector may move while states are made
  LabelStringPool* p = d->strings;
  KRO* in = d->input;
  SMR* smr = kro->smr;
  const LabelString *I = t.idelay, *O = t.odelay;
  float fw = smr->one;
  if (t.state != KRO_SYNC_FLUSH) {
    KROArc* arcs = nullptr;
    int32_t n = in->cls->arcs(in, t.state, &arcs);
    for (int32_t k = 0; k < n; k++) {
      const KROArc& a = arcs[k];
      bool ok;
      if ((I->len > 0 || a.ilabel != 0) && (O->len > 0 || a.olabel != 0)) {
        ok = push_arc(d, I->len ? (*I)[0] : a.ilabel, O->len ? (*O)[0] : a.olabel, a.cost,
                      a.nextstate, shift(p, I, a.ilabel), shift(p, O, a.olabel));
      } else {
        ok = push_arc(d, 0, 0, a.cost, a.nextstate, LabelStringAppend(p, I, a.ilabel),
                      LabelStringAppend(p, O, a.olabel));
      }
      if (!ok) return 0;
    }
    fw = in->cls->final(in, t.state);
  }
  if (I->len + O->len > 0 && (t.state == KRO_SYNC_FLUSH || !smr->equal(smr, fw, smr->zero))) {
    if (!push_arc(d, I->first(), O->first(), fw, KRO_SYNC_FLUSH,
                  LabelStringSub(p, I, 1, I->len), LabelStringSub(p, O, 1, O->len)))
      return 0;
  }
  d->last = id;
  *out = d->arcs;
  return d->narcs;
}

// Acyclicity is inherited, and with it the two epsilon-acyclicity bits; a cycle of
// 0:0 arcs in the result comes from one in the input, so those two bits also follow
// the input's own. The potentials are the input's distances to its final states.
uint32_t sync_props(KRO* kro, uint32_t* known) {
  KRO* in = rec(kro)->input;
  uint32_t inknown = 0;
  uint32_t p = in->cls->props(in, &inknown) & inknown;
  uint32_t bits = p & (KRO_PROP_FINAL_POTENTIAL | KRO_PROP_ACYCLIC);
  if (p & (KRO_PROP_ACYCLIC | KRO_PROP_ACYCLIC_EPS))
    bits |= KRO_PROP_ACYCLIC_IEPS | KRO_PROP_ACYCLIC_EPS;
  *known = bits;
  return bits;
}

void sync_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  SyncData* d = rec(kro);
  LabelStringPoolFree(d->strings);
  DSTHashFree(d->states);
  DSTVecFree(d->plain);
  DSTVecFree(d->byid);
  DSTVecFree(d->arcs);
  kro_generic_arcsopen_free(&d->ao);
  KRORelease(d->input);
  h->memfree(h, d);
  h->memfree(h, kro);
}

// --- Balance check ---------------------------------------------------------------------

// Depth-first over the states reached from the start with Tarjan's components: every
// tree path gets its net count of labels (non-epsilon inputs minus non-epsilon
// outputs). All cycles of a component balance exactly when every arc inside the
// component (toward a state still on the component stack) agrees with those counts.
struct Balance {
  KROConnectedData cd;
  int32_t* net;  // DSTVec by state
  bool bad;      // an unbalanced cycle was found
};

int32_t balance_visit(int32_t event, int32_t src, KROArc* arc, void* data) {
  auto* b = static_cast<Balance*>(data);
  int32_t t = arc->nextstate;
  int32_t w = (arc->ilabel != 0) - (arc->olabel != 0);
  if (event == DFS_TREE) {
    DSTVecSet(b->net, static_cast<size_t>(t), src < 0 ? 0 : b->net[src] + w);
  } else if (event == DFS_BACK ||
             (event == DFS_CROSS &&
              (DSTVecGet(b->cd.flags, static_cast<size_t>(t)) & KRO_STATE_ONSTACK))) {
    if (DSTVecGet(b->net, static_cast<size_t>(t)) != b->net[src] + w) {
      b->bad = true;
      return 0;
    }
  }
  return connected(event, src, arc, &b->cd);
}

// False, after the report, when some cycle reached from the start reads more labels on
// one side than on the other.
bool balanced(KRO* kro) {
  uint32_t known = 0;
  if (kro->cls->props(kro, &known) & known & KRO_PROP_ACYCLIC) return true;
  SYSHandle* h = kro->handle;
  size_t n = 8;
  if (KROTestClass(kro->cls, KRO_CAN_NUMSTATES)) {
    int32_t ns = kro->cls->numstates(kro);
    if (ns > 0) n = static_cast<size_t>(ns);
  }
  Balance b = {};
  b.cd.kro = kro;
  b.cd.acyclic = b.cd.nostartcycle = 1;
  b.cd.filter = KROAnyArcFilt;
  b.cd.final = KROFinalState;
  b.cd.dfnum = DSTVecCreate<int32_t>(h, n, nullptr);
  b.cd.lowlink = DSTVecCreate<int32_t>(h, n, nullptr);
  b.cd.flags = DSTVecCreate<uint8_t>(h, n, uint8_t{0});
  b.cd.sccstack = DSTStackCreate<int32_t>(h, 8);
  b.net = DSTVecCreate<int32_t>(h, n, nullptr);
  bool ready = b.cd.dfnum && b.cd.lowlink && b.cd.flags && b.cd.sccstack && b.net;
  if (ready) krodfs(kro, balance_visit, &b);
  DSTVecFree(b.cd.dfnum);
  DSTVecFree(b.cd.lowlink);
  DSTVecFree(b.cd.flags);
  DSTStackFree(b.cd.sccstack);
  DSTVecFree(b.net);
  if (!ready) return false;
  if (b.bad) {
    DSTError(h,
             "delays grow without bound: a cycle reads more labels on one side than on the "
             "other -- KROSynchronize");
    return false;
  }
  return true;
}

bool pruning(KROSynchronizeOptions* opts, SMR* smr) {
  return smr->less(smr, opts->threshold, smr->zero) || opts->nstates < 0x7fffffff;
}

}  // namespace

KROClass sync_class_rec = {
    .name = "normalize", .id = 0,
    .start = sync_start,
    .final = sync_final,
    .potential = sync_potential,
    .arcs = sync_arcs,
    .arcsopen = kro_generic_arcsopen,
    .free = sync_free,
    .props = sync_props,
};

void KRODefaultSynchronizeOptions(KROSynchronizeOptions* opts, SMR* smr) {
  *opts = {0, smr->zero, 0x7fffffff, 0.0009765625f};
}

KRO* sync_delay(KRO* kro, KROSynchronizeOptions*) {
  if (!balanced(kro)) return nullptr;
  SYSHandle* h = kro->handle;
  auto* d = DSTClrAlloc<SyncData>(h, 1);
  if (!d) return nullptr;
  kro_generic_arcsopen_create(&d->ao);
  d->input = kro;
  d->last = -1;
  d->strings = LabelStringPoolCreate(h);
  d->states = DSTHashCreate<Entry>(h, 8, entry_cmp, entry_hash, nullptr);
  int32_t none = -1;
  d->plain = DSTVecCreate<int32_t>(h, 8, &none);
  d->byid = DSTVecCreate<Tuple>(h, 8, nullptr);
  d->arcs = DSTVecCreate<KROArc>(h, 8, nullptr);
  KRO* lazy = d->strings && d->states && d->plain && d->byid && d->arcs
                  ? KROCreateObject(d, kro->type, &sync_class_rec, kro->smr, h)
                  : nullptr;
  if (!lazy) {  // an allocation failed and the handle's error operation returned
    LabelStringPoolFree(d->strings);
    DSTHashFree(d->states);
    DSTVecFree(d->plain);
    DSTVecFree(d->byid);
    DSTVecFree(d->arcs);
    h->memfree(h, d);
    return nullptr;
  }
  KRORetain(kro);
  return lazy;
}

KRO* KROOptSynchronize(KRO* kro, KROSynchronizeOptions* opts) {
  SMR* smr = kro->smr;
  int mode = opts->mode;
  if (kro->cls->start(kro) == -1) {
    if (mode == 1) return kro;
    return KROOptCreate(kro->type, KROBasicClass, smr, kro->handle);
  }
  if (!pruning(opts, smr)) {
    KRO* s = sync_delay(kro, opts);
    if (!s || mode == 2) return s;
    if (mode == 1) KRORelease(kro);
    return KROConvert(s, KROBasicClass, smr);
  }
  KRO* p = KROTest(kro, KRO_PROP_FINAL_POTENTIAL) ? kro : KROPotentials(kro, 2, 2);
  if (!p) return nullptr;
  KRO* s = sync_delay(p, opts);
  KRO* result = nullptr;
  if (s) {
    // The cache holds the lazy machine from here on.
    KRO* m = KROCache(s, KROBasicClass, 0x7fffffff);
    KRORelease(s);
    if (m) result = KROPrune(m, opts->threshold, opts->nstates, 0);
    KRORelease(m);
  }
  if (p != kro) KRORelease(p);
  if (mode == 1 && result) KRORelease(kro);
  return result;
}

KRO* KROSynchronize(KRO* kro, int mode) {
  KROSynchronizeOptions opts;
  KRODefaultSynchronizeOptions(&opts, kro->smr);
  opts.mode = mode;
  return KROOptSynchronize(kro, &opts);
}
