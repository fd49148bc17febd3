// Synchronization: the lazy "normalize" class, the balance check of its input, and the
// expanding and pruning driver.
//
// Delays are interned as the nodes of a trie: node 0 is the empty string, and the node
// of a string s followed by a label x is found by the key (s, x) in an open-addressing
// table. Every node also records its first label and the node of the string without
// it, so that the three things an arc does to a delay (append a label, drop the first
// one, both) each cost one table lookup whatever the delay's length. Since at most
// one of a state's two delays is non-empty, a state is keyed by one 64-bit word (the
// input state, the side of its delay and the delay's node) in a second table and kept
// by value in a vector by id. The arcs of one state are computed into a growing vector
// that stays valid until another state is asked.
#include "ops/synchronize.h"

#include <cstring>

#include "classes/cache.h"
#include "core/basic.h"
#include "core/dfs.h"
#include "core/props.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "shortest/potentials.h"
#include "shortest/prune.h"

namespace {

// Word keys to int32 values: linear probing over a power-of-two table at most half
// full. No key has its top bit set, so that word marks an empty slot.
struct KeyTable {
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  uint64_t* keys = nullptr;
  int32_t* values = nullptr;
  uint64_t mask = 0;
  uint64_t count = 0;

  static uint64_t hash(uint64_t key) {
    key ^= key >> 31;
    key *= 0x9E3779B97F4A7C15ull;
    return key ^ (key >> 29);
  }
  bool init(SYSHandle* h, uint64_t size) {
    keys = DSTAlloc<uint64_t>(h, size);
    values = DSTAlloc<int32_t>(h, size);
    if (!keys || !values) return false;
    for (uint64_t i = 0; i < size; i++) keys[i] = kEmpty;
    mask = size - 1;
    return true;
  }
  void free(SYSHandle* h) {
    h->memfree(h, keys);
    h->memfree(h, values);
  }
  // The slot of key, or the empty slot where it would go.
  uint64_t slot(uint64_t key) const {
    uint64_t i = hash(key) & mask;
    while (keys[i] != key && keys[i] != kEmpty) i = (i + 1) & mask;
    return i;
  }
  int32_t find(uint64_t key) const {
    uint64_t i = slot(key);
    return keys[i] == key ? values[i] : -1;
  }
  // Stores key (absent) with value; false when growing failed (reported).
  bool insert(SYSHandle* h, uint64_t key, int32_t value) {
    if (2 * (count + 1) > mask + 1) {
      KeyTable bigger;
      if (!bigger.init(h, 2 * (mask + 1))) {
        bigger.free(h);
        return false;
      }
      for (uint64_t i = 0; i <= mask; i++) {
        if (keys[i] == kEmpty) continue;
        uint64_t j = bigger.slot(keys[i]);
        bigger.keys[j] = keys[i];
        bigger.values[j] = values[i];
      }
      bigger.count = count;
      free(h);
      *this = bigger;
    }
    uint64_t i = slot(key);
    keys[i] = key;
    values[i] = value;
    count++;
    return true;
  }
};

// One delay string: a trie node.
struct Delay {
  int32_t first;  // its first label (0 for the empty string)
  int32_t len;
  int32_t rest;   // the node of the string without its first label
};

struct Tuple {
  int32_t state;  // input state, or KRO_SYNC_FLUSH
  int32_t idelay;  // trie nodes; at most one of the two is not 0
  int32_t odelay;
};

struct SyncData {
  uintptr_t ao;  // the word of kro_generic_arcsopen
  KRO* input;    // one reference held
  Delay* delays;       // DSTVec of trie nodes, node 0 the empty string
  KeyTable children;   // (node, label) -> node of the string extended by the label
  int32_t* pending;    // DSTStack: nodes waiting for their extension
  KeyTable states;     // tuple key -> id
  Tuple* byid;         // DSTVec of tuples by id
  KROArc* arcs;        // DSTVec: the arcs of state last
  int32_t last;
  int32_t nstates;
  int32_t ndelays;
  int32_t narcs;
};

SyncData* rec(KRO* kro) { return static_cast<SyncData*>(kro->data); }

uint64_t child_key(int32_t node, int32_t label) {
  return static_cast<uint64_t>(static_cast<uint32_t>(node)) << 32 | static_cast<uint32_t>(label);
}

// The node of the string s followed by the label x (x not 0); -1 after a failure. The
// new node's rest is the extension of s's rest by x, made first when it is missing:
// the strings waiting for it stack up, shortest last.
int32_t child(KRO* kro, SyncData* d, int32_t s, int32_t x) {
  SYSHandle* h = kro->handle;
  int32_t v = -1;
  DSTStackClear(d->pending);
  for (int32_t top = s;;) {
    int32_t found = d->children.find(child_key(top, x));
    if (found >= 0) {
      v = found;
      break;
    }
    DSTStackPush(d->pending, top);
    if (top == 0) break;
    top = d->delays[top].rest;
  }
  while (!DSTStackEmpty(d->pending)) {
    int32_t p = DSTStackPop(d->pending);
    const Delay dp = d->delays[p];
    Delay n = {dp.len ? dp.first : x, dp.len + 1, dp.len ? v : 0};
    int32_t id = d->ndelays;
    DSTVecSet(d->delays, static_cast<size_t>(id), n);
    if (DSTVecCapacity(d->delays) <= static_cast<size_t>(id) ||
        !d->children.insert(h, child_key(p, x), id))
      return -1;
    d->ndelays++;
    v = id;
  }
  return v;
}

// s followed by x (0 adds nothing).
int32_t append(KRO* kro, SyncData* d, int32_t s, int32_t x) {
  return x ? child(kro, d, s, x) : s;
}

// The delay after an arc that emits its first label: the rest followed by the arc's
// own label x; empty when the delay was (x went out itself).
int32_t shift(KRO* kro, SyncData* d, int32_t s, int32_t x) {
  if (s == 0) return 0;
  return append(kro, d, d->delays[s].rest, x);
}

// The id of the tuple, made when it is new; -1 after a failure.
int32_t new_state(KRO* kro, SyncData* d, int32_t q, int32_t i, int32_t o) {
  if (i < 0 || o < 0) return -1;
  uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(q)) << 32 |
                 (i ? 0x80000000u | static_cast<uint32_t>(i) : static_cast<uint32_t>(o));
  int32_t id = d->states.find(key);
  if (id >= 0) return id;
  id = d->nstates;
  DSTVecSet(d->byid, static_cast<size_t>(id), Tuple{q, i, o});
  if (DSTVecCapacity(d->byid) <= static_cast<size_t>(id) ||
      !d->states.insert(kro->handle, key, id))
    return -1;
  d->nstates++;
  return id;
}

const Tuple* tuple(SyncData* d, int32_t id) {
  return id >= 0 && id < d->nstates ? &d->byid[id] : nullptr;
}

int32_t sync_start(KRO* kro) {
  SyncData* d = rec(kro);
  int32_t s = d->input->cls->start(d->input);
  if (s < 0) return -1;
  return new_state(kro, d, s, 0, 0);
}

float sync_final(KRO* kro, int32_t id) {
  SyncData* d = rec(kro);
  const Tuple* t = tuple(d, id);
  SMR* smr = kro->smr;
  if (!t || t->idelay || t->odelay) return smr->zero;
  if (t->state == KRO_SYNC_FLUSH) return smr->one;
  return d->input->cls->final(d->input, t->state);
}

float sync_potential(KRO* kro, int32_t id) {
  SyncData* d = rec(kro);
  const Tuple* t = tuple(d, id);
  if (!t || t->state == KRO_SYNC_FLUSH) return kro->smr->one;
  return d->input->cls->potential(d->input, t->state);
}

bool push_arc(KRO* kro, SyncData* d, int32_t il, int32_t ol, float w, int32_t q, int32_t i,
              int32_t o) {
  int32_t dest = new_state(kro, d, q, i, o);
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
  KRO* in = d->input;
  SMR* smr = kro->smr;
  const int32_t I = t.idelay, O = t.odelay;
  // Only the first labels are read here: the trie vector may move too.
  const int32_t ifirst = d->delays[I].first, ofirst = d->delays[O].first;
  float fw = smr->one;
  if (t.state != KRO_SYNC_FLUSH) {
    KROArc* arcs = nullptr;
    int32_t n = in->cls->arcs(in, t.state, &arcs);
    for (int32_t k = 0; k < n; k++) {
      const KROArc& a = arcs[k];
      bool ok;
      if ((I || a.ilabel != 0) && (O || a.olabel != 0)) {
        ok = push_arc(kro, d, I ? ifirst : a.ilabel, O ? ofirst : a.olabel, a.cost, a.nextstate,
                      shift(kro, d, I, a.ilabel), shift(kro, d, O, a.olabel));
      } else {
        ok = push_arc(kro, d, 0, 0, a.cost, a.nextstate, append(kro, d, I, a.ilabel),
                      append(kro, d, O, a.olabel));
      }
      if (!ok) return 0;
    }
    fw = in->cls->final(in, t.state);
  }
  if ((I || O) && (t.state == KRO_SYNC_FLUSH || !smr->equal(smr, fw, smr->zero))) {
    if (!push_arc(kro, d, ifirst, ofirst, fw, KRO_SYNC_FLUSH, d->delays[I].rest,
                  d->delays[O].rest))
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
  DSTVecFree(d->delays);
  d->children.free(h);
  DSTStackFree(d->pending);
  d->states.free(h);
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
// one side than on the other. The search always runs: an acyclic property read from a
// file may be false, and trusting it would let the delays grow until memory runs out.
bool balanced(KRO* kro) {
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
  const Delay empty = {0, 0, 0};
  d->delays = DSTVecCreate<Delay>(h, 8, nullptr);
  if (d->delays) DSTVecSet(d->delays, 0, empty);
  d->ndelays = 1;
  d->pending = DSTStackCreate<int32_t>(h, 8);
  d->byid = DSTVecCreate<Tuple>(h, 8, nullptr);
  d->arcs = DSTVecCreate<KROArc>(h, 8, nullptr);
  bool tables = d->children.init(h, 16) && d->states.init(h, 16);
  KRO* lazy = tables && d->delays && d->pending && d->byid && d->arcs
                  ? KROCreateObject(d, kro->type, &sync_class_rec, kro->smr, h)
                  : nullptr;
  if (!lazy) {  // an allocation failed and the handle's error operation returned
    DSTVecFree(d->delays);
    d->children.free(h);
    DSTStackFree(d->pending);
    d->states.free(h);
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
  // An input the expansion would refuse is refused before the potentials are computed.
  if (!balanced(kro)) return nullptr;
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
