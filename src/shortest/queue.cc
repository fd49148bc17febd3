// Queue disciplines of the shortest-distance engines.
//
// Topological: one slot per position (the state id, or its component number on an
// acyclic machine) and a cursor that only moves forward, so every state of an acyclic
// machine is taken once, after all its predecessors; the super-final node waits apart
// until it is the last one held. Heap: an updating binary heap of node pointers, best
// distance (or best distance times potential) first; an improved queued node moves up
// in place. FIFO: insertion order, with a dequeue bound that catches negative cycles
// where the semiring arms it. Component-ordered: nodes of states whose strongly
// connected component has not been reached wait in a per-state parking slot; the
// components are opened in topological order and each runs under an inner discipline.
//
// Every insert, remove and update is O(1) but for the heap's O(log n); the topological
// cursor and the component counter advance at most once per slot and per component in
// a run. The queues never trust the order they were given: a node that would land
// behind the cursor, a second node for an occupied slot and a state outside the
// analysed components are reported, so no scan runs forever or past its slots.
#include <cmath>

#include "core/props.h"
#include "core/semiring.h"
#include "dst/heap.h"
#include "shortest/engine.h"
#include "shortest/shortest.h"

namespace {

struct SDTopolData {
  int32_t count;          // nodes held, the super-final one included
  int32_t cursor;         // next slot to look at
  int32_t* order;         // position of each state; NULL: the state id itself
  int32_t norder;         // entries of order
  SDPathNode** slots;     // DSTVec by position, default NULL
  SDPathNode* superfinal;
};

struct SDFifoData {
  DSTFifo* fifo;    // of SDPathNode*
  int32_t nstates;  // bound of the negative-cycle test
};

struct SDGenTopolData {
  SDQueue* inner;          // discipline inside a component
  SDPathNode* superfinal;  // held apart
  SDPathNode** parked;     // by state: the node waiting for its component
  int32_t* head;           // by component: first state, -1 none
  int32_t* next;           // by state: next state of the same component, -1 end
  uint8_t* active;         // by state: 1 once its component has been reached
  int32_t count;           // nodes held
  int32_t cur;             // current component
  int32_t nstates;         // entries of parked, next and active
  int32_t ncomp;           // entries of head
};

constexpr float kInf = INFINITY;

SDPathNode* node_at(const void* elem) {
  SDPathNode* n;
  memcpy(&n, elem, sizeof n);
  return n;
}

// The tropical heaps hold each node with its key, the distance (shortest first) or
// the distance times the potential (best first), so that a compare reads two floats
// in the heap's own array instead of two nodes elsewhere in memory. A node's key is
// set when it is inserted and when the engine updates it, the only times its distance
// changes while it is queued, so the keys always equal what the node holds and the
// heap orders exactly as a compare through the nodes would.
struct Keyed {
  float key;
  int32_t state;  // the node's state, for a look at the next state without the node
  SDPathNode* node;
};
static_assert(sizeof(Keyed) == 16, "a keyed heap entry is 16 bytes");

inline float sum_times(float a, float b) { return a == kInf || b == kInf ? kInf : a + b; }

inline float key_of(const Keyed* e) {
  float k;
  memcpy(&k, e, sizeof k);
  return k;
}

// The better key is the greater element.
int keyed_cmp(void*, const void* a, const void* b) {
  float ka = key_of(static_cast<const Keyed*>(a)), kb = key_of(static_cast<const Keyed*>(b));
  // Written so that the heap's "greater" test (cmp > 0) compiles to one compare.
  if (ka < kb) return 1;
  return kb < ka ? -1 : 0;
}

bool is_tropical(const SMR* smr) {
  return sd_tropical(smr);
}

// A failed growth has been reported by the allocator; the queue then fails too, so
// that no count is silently lost.
void count_dequeue(SDQueue* q, int32_t state) {
  if (!q->counts) return;  // a heap inside the component-ordered discipline
  if (state == SD_SUPERFINAL) {
    q->sfcount++;
    return;
  }
  size_t s = static_cast<size_t>(state);
  DSTVecSet(q->counts, s, DSTVecGet(q->counts, s) + 1);
  if (DSTVecCapacity(q->counts) <= s) q->failed = 1;
}

void fail(SDQueue* q, const char* msg) {
  q->failed = 1;
  DSTError(q->handle, "%s", msg);
}

void fail_duplicate(SDQueue* q, int32_t state) {
  q->failed = 1;
  DSTError(q->handle, "duplicate source state %d -- shortestdistance", state);
}

void fail_outside(SDQueue* q, int32_t state) {
  q->failed = 1;
  DSTError(q->handle, "state %d outside the machine -- shortestdistance", state);
}

constexpr const char* kNotSorted = "KRO not topologically sorted -- shortestdistance";

void queue_release(SDQueue* q) {
  SYSHandle* h = q->handle;
  DSTVecFree(q->counts);
  h->memfree(h, q);
}

// --- Topological -------------------------------------------------------------------

int32_t topol_insert(SDQueue* q, SDPathNode* n) {
  auto* t = static_cast<SDTopolData*>(q->data);
  if (n->state == SD_SUPERFINAL) {
    if (t->superfinal && t->superfinal != n) {
      fail_duplicate(q, n->state);
      return -1;
    }
    t->superfinal = n;
  } else {
    int32_t pos = n->state;
    if (t->order) {
      if (n->state < 0 || n->state >= t->norder) {
        fail_outside(q, n->state);
        return -1;
      }
      pos = t->order[n->state];
    } else if (pos < 0) {
      fail_outside(q, pos);
      return -1;
    }
    if (pos < t->cursor) {
      fail(q, kNotSorted);
      return -1;
    }
    if (DSTVecGet(t->slots, static_cast<size_t>(pos))) {
      fail_duplicate(q, n->state);
      return -1;
    }
    DSTVecSet(t->slots, static_cast<size_t>(pos), n);
    if (DSTVecCapacity(t->slots) <= static_cast<size_t>(pos)) {
      q->failed = 1;
      return -1;
    }
  }
  t->count++;
  return 0;
}

SDPathNode* topol_remove(SDQueue* q) {
  auto* t = static_cast<SDTopolData*>(q->data);
  SDPathNode* n;
  if (t->count == 1 && t->superfinal) {
    n = t->superfinal;
    t->superfinal = nullptr;
  } else {
    size_t cap = DSTVecCapacity(t->slots);
    size_t i = static_cast<size_t>(t->cursor);
    while (i < cap && !t->slots[i]) i++;
    if (i >= cap) {
      fail(q, kNotSorted);
      return nullptr;
    }
    n = t->slots[i];
    t->slots[i] = nullptr;
    t->cursor = static_cast<int32_t>(i + 1);
  }
  t->count--;
  count_dequeue(q, n->state);
  return n;
}

void topol_update(SDQueue*, int32_t, SDPathNode*) {}

int topol_empty(SDQueue* q) { return static_cast<SDTopolData*>(q->data)->count == 0; }

void topol_free(SDQueue* q) {
  auto* t = static_cast<SDTopolData*>(q->data);
  SYSHandle* h = q->handle;
  if (t) {
    h->memfree(h, t->order);
    DSTVecFree(t->slots);
    h->memfree(h, t);
  }
  queue_release(q);
}

// --- Heap ----------------------------------------------------------------------------

struct KeyedOrder {
  int operator()(const void* a, const void* b) const { return keyed_cmp(nullptr, a, b); }
};
struct HeapOrder {
  const DSTHeap* heap;
  int operator()(const void* a, const void* b) const { return heap->cmp(heap->arg, a, b); }
};

bool keyed(const DSTHeap* heap) { return heap->cmp == keyed_cmp; }

Keyed entry(const SDQueue* q, SDPathNode* n) {
  return {q->type == 5 ? sum_times(n->d.cost, n->potential) : n->d.cost, n->state, n};
}

int32_t shortestfirst_insert(SDQueue* q, SDPathNode* n) {
  auto* heap = static_cast<DSTHeap*>(q->data);
  size_t before = heap->count;
  int32_t id;
  if (keyed(heap)) {
    Keyed e = entry(q, n);
    id = DSTHeapInsertWith<sizeof(Keyed)>(heap, &e, KeyedOrder{});
  } else {
    id = DSTHeapInsertWith<sizeof n>(heap, &n, HeapOrder{heap});
  }
  // A heap that could not grow hands out an id that belongs to another element.
  if (heap->count == before) {
    q->failed = 1;
    return -1;
  }
  return id;
}

SDPathNode* shortestfirst_remove(SDQueue* q) {
  auto* heap = static_cast<DSTHeap*>(q->data);
  SDPathNode* n;
  if (keyed(heap)) {
    n = static_cast<const Keyed*>(heap->data)->node;
    DSTHeapDeleteMaxWith<sizeof(Keyed)>(heap, KeyedOrder{});
    // The new top is most often the next node taken: its memory wait starts now.
    if (heap->count) __builtin_prefetch(static_cast<const Keyed*>(heap->data)->node);
  } else {
    n = node_at(heap->data);
    DSTHeapDeleteMaxWith<sizeof n>(heap, HeapOrder{heap});
  }
  count_dequeue(q, n->state);
  return n;
}

void shortestfirst_update(SDQueue* q, int32_t handle, SDPathNode* n) {
  auto* heap = static_cast<DSTHeap*>(q->data);
  if (keyed(heap)) {
    Keyed e = entry(q, n);
    DSTHeapUpdateWith<sizeof(Keyed)>(heap, handle, &e, KeyedOrder{});
  } else {
    DSTHeapUpdateWith<sizeof n>(heap, handle, &n, HeapOrder{heap});
  }
}

int shortestfirst_empty(SDQueue* q) { return static_cast<DSTHeap*>(q->data)->count == 0; }

void shortestfirst_free(SDQueue* q) {
  DSTHeapFree(static_cast<DSTHeap*>(q->data));
  queue_release(q);
}

// --- FIFO ----------------------------------------------------------------------------

int32_t fifo_insert(SDQueue* q, SDPathNode* n) {
  DSTFifoInsert(static_cast<SDFifoData*>(q->data)->fifo, &n);
  return -2;
}

SDPathNode* fifo_remove(SDQueue* q) {
  auto* f = static_cast<SDFifoData*>(q->data);
  SDPathNode* n = *DSTFifoTop<SDPathNode*>(f->fifo);
  if ((q->smrflag & SMR_PROP_QUEUE) && SDQueueCount(q, n->state) > f->nstates) {
    fail(q, "negative cost cycle -- shortestdistance");
    return nullptr;
  }
  DSTFifoDeleteTop(f->fifo);
  count_dequeue(q, n->state);
  return n;
}

void fifo_update(SDQueue*, int32_t, SDPathNode*) {}

int fifo_empty(SDQueue* q) { return DSTFifoEmpty(static_cast<SDFifoData*>(q->data)->fifo); }

void fifo_free(SDQueue* q) {
  auto* f = static_cast<SDFifoData*>(q->data);
  if (f) {
    DSTFifoFree(f->fifo);
    q->handle->memfree(q->handle, f);
  }
  queue_release(q);
}

// --- Component-ordered ---------------------------------------------------------------

int32_t gen_topol_insert(SDQueue* q, SDPathNode* n) {
  auto* g = static_cast<SDGenTopolData*>(q->data);
  int32_t s = n->state;
  int32_t handle = -2;
  if (s == SD_SUPERFINAL) {
    if (g->superfinal && g->superfinal != n) {
      fail_duplicate(q, s);
      return -1;
    }
    g->superfinal = n;
  } else if (s < 0 || s >= g->nstates) {
    fail_outside(q, s);
    return -1;
  } else if (g->active[s]) {
    handle = g->inner->cls->insert(g->inner, n);
    if (g->inner->failed) {
      q->failed = 1;
      return -1;
    }
  } else {
    if (g->parked[s]) {
      fail_duplicate(q, s);
      return -1;
    }
    g->parked[s] = n;
  }
  g->count++;
  return handle;
}

SDPathNode* gen_topol_remove(SDQueue* q) {
  auto* g = static_cast<SDGenTopolData*>(q->data);
  SDQueue* inner = g->inner;
  SDPathNode* n;
  if (g->count == 1 && g->superfinal) {
    n = g->superfinal;
    g->superfinal = nullptr;
  } else {
    while (inner->cls->empty(inner)) {
      // Every node held belongs to a component at or after cur, so the count of
      // components bounds this walk.
      if (g->cur + 1 >= g->ncomp) {
        fail(q, kNotSorted);
        return nullptr;
      }
      g->cur++;
      for (int32_t s = g->head[g->cur]; s >= 0; s = g->next[s]) {
        if (SDPathNode* p = g->parked[s]) {
          g->parked[s] = nullptr;
          p->qh = inner->cls->insert(inner, p);
          if (inner->failed) {
            q->failed = 1;
            return nullptr;
          }
        }
        g->active[s] = 1;
      }
    }
    n = inner->cls->remove(inner);
    if (!n) {
      q->failed = 1;
      return nullptr;
    }
  }
  g->count--;
  count_dequeue(q, n->state);
  return n;
}

void gen_topol_update(SDQueue* q, int32_t handle, SDPathNode* n) {
  if (handle == -2) return;
  SDQueue* inner = static_cast<SDGenTopolData*>(q->data)->inner;
  inner->cls->update(inner, handle, n);
}

int gen_topol_empty(SDQueue* q) { return static_cast<SDGenTopolData*>(q->data)->count == 0; }

void gen_topol_free(SDQueue* q) {
  auto* g = static_cast<SDGenTopolData*>(q->data);
  SYSHandle* h = q->handle;
  if (g) {
    if (g->inner) g->inner->cls->free(g->inner);
    h->memfree(h, g->parked);
    h->memfree(h, g->head);
    h->memfree(h, g->next);
    h->memfree(h, g->active);
    h->memfree(h, g);
  }
  queue_release(q);
}

// --- Creation -------------------------------------------------------------------------

void store_acyclic(KRO* kro, bool acyclic) {
  if (KROTestClass(kro->cls, KRO_CAN_SETPROPS))
    kro->cls->setprops(kro, acyclic ? uint32_t{KRO_PROP_ACYCLIC} : 0u, KRO_PROP_ACYCLIC);
}

// The search behind the automatic choice stops at the first arc back onto the
// current path. On a machine without cycles it runs to the end and leaves each
// state's finishing position: there every state is a component of its own, closed as
// it finishes, so the reversed finishing order is exactly the topological numbering
// the component analysis gives, and the topological queue can take it as it is.
struct CycleSearch {
  int32_t* finish;  // DSTVec by state
  int32_t count;    // states finished
  bool acyclic;
};

int32_t cycle_visit(int32_t event, int32_t, KROArc* arc, void* data) {
  auto* c = static_cast<CycleSearch*>(data);
  if (event == DFS_BACK) {
    c->acyclic = false;
    return 0;
  }
  if (event == DFS_FINISH) DSTVecSet(c->finish, static_cast<size_t>(arc->nextstate), c->count++);
  return 1;
}

// Whether kro is acyclic; when it is, *order receives the topological numbering of
// its states (NULL for a machine without a start state) and *norder its length.
bool acyclic_order(KRO* kro, int32_t** order, int32_t* norder) {
  SYSHandle* h = kro->handle;
  *order = nullptr;
  *norder = 0;
  size_t room = 8;
  if (KROTestClass(kro->cls, KRO_CAN_NUMSTATES) && kro->cls->numstates(kro) > 0)
    room = static_cast<size_t>(kro->cls->numstates(kro));
  CycleSearch c = {DSTVecCreate<int32_t>(h, room, int32_t{0}), 0, true};
  if (!c.finish) return false;
  int32_t n = krodfs(kro, cycle_visit, &c);
  if (c.acyclic && n > 0 && c.count == n) {
    *order = DSTClrAlloc<int32_t>(h, static_cast<size_t>(n));
    if (*order) {
      for (int32_t s = 0; s < n; s++) (*order)[s] = n - 1 - c.finish[s];
      *norder = n;
    }
  }
  DSTVecFree(c.finish);
  return c.acyclic;
}

// The automatic choice of a discipline. For the topological discipline of an acyclic
// machine it hands back the order the acyclicity search found (in *order, taken over
// by the caller), so the machine is searched once. An order passed in says that the
// caller has found kro acyclic and numbered its states already.
int automatic_type(KRO* kro, int32_t** order, int32_t* norder) {
  uint32_t p = KROTest(kro, KRO_PROP_COSTLESS | KRO_PROP_NONNEGATIVE | KRO_PROP_TOP_SORTED);
  uint32_t known = 0;
  uint32_t stored = kro->cls->props(kro, &known);
  if (*order) {
    p |= KRO_PROP_ACYCLIC;
  } else if (known & KRO_PROP_ACYCLIC) {
    p |= stored & KRO_PROP_ACYCLIC;
  } else if (p & KRO_PROP_TOP_SORTED) {
    // Every arc climbs: there is no cycle to look for.
    p |= KRO_PROP_ACYCLIC;
    store_acyclic(kro, true);
  } else {
    bool acyclic = acyclic_order(kro, order, norder);
    if (acyclic) p |= KRO_PROP_ACYCLIC;
    store_acyclic(kro, acyclic);
  }
  int type = 1;
  if (p & KRO_PROP_COSTLESS) type = 1;
  else if (p & KRO_PROP_TOP_SORTED) type = 2;
  else if (p & KRO_PROP_ACYCLIC) type = 3;
  else if (p & KRO_PROP_NONNEGATIVE) type = 4;
  if (type != 3 && *order) {
    kro->handle->memfree(kro->handle, *order);
    *order = nullptr;
    *norder = 0;
  }
  return type;
}

SDQueue* queue_alloc(KRO* kro, int type, SDQueueClass* cls, const SDQueueOrder* order) {
  SYSHandle* h = kro->handle;
  auto* q = DSTClrAlloc<SDQueue>(h, 1);
  if (!q) return nullptr;
  q->type = type;
  q->cls = cls;
  q->handle = h;
  q->smrflag = order && order->armed ? SMR_PROP_QUEUE : SMRTest(kro->smr, SMR_PROP_QUEUE);
  q->counts = DSTVecCreate<int32_t>(h, 8, int32_t{0});
  if (!q->counts) {
    h->memfree(h, q);
    return nullptr;
  }
  return q;
}

SDQueue* non_acyclic(SDQueue* q) {
  DSTError(q->handle, "KRO non-acyclic -- shortestdistance");
  q->cls->free(q);
  return nullptr;
}

// topo, when not NULL, is the topological numbering of an acyclic kro's ntopo states
// (the component analysis' numbering); the call takes it over.
SDQueue* queue_create(KRO* kro, int type, const SDQueueOrder* order, int32_t* topo = nullptr,
                      int32_t ntopo = 0) {
  SYSHandle* h = kro->handle;
  if (type == 0) type = automatic_type(kro, &topo, &ntopo);
  if (type != 3 && topo) {
    h->memfree(h, topo);
    topo = nullptr;
  }
  if (type == 2 || type == 3) {
    SDQueue* q = queue_alloc(kro, type, &sq_topol_class_rec, order);
    if (!q) return h->memfree(h, topo), nullptr;
    auto* t = DSTClrAlloc<SDTopolData>(h, 1);
    q->data = t;
    if (!t) return h->memfree(h, topo), q->cls->free(q), nullptr;
    size_t room = 8;
    if (type == 2) {
      if (!KROTest(kro, KRO_PROP_ACYCLIC)) return non_acyclic(q);
    } else if (topo) {
      t->order = topo;
      t->norder = ntopo;
      room = static_cast<size_t>(ntopo);
    } else {
      DFSParams p = DFSDefaultParams;
      p.scc = &t->order;
      KROComponentInfo info;
      int32_t n = krocomponents(kro, &p, &info);
      t->norder = t->order ? n : 0;
      if (!info.acyclic) return non_acyclic(q);
      if (n > 0) room = static_cast<size_t>(n);
    }
    SDPathNode* none = nullptr;
    t->slots = DSTVecCreate<SDPathNode*>(h, room, none);
    if (!t->slots) return q->cls->free(q), nullptr;
    return q;
  }
  if (type == 4 || type == 5) {
    SDQueue* q = queue_alloc(kro, type, &sq_shortestfirst_class_rec, order);
    if (!q) return nullptr;
    DSTCmpFunc cmp;
    void* arg;
    if (order) {
      cmp = type == 4 ? order->shortestfirst : order->astar;
      arg = order->arg;
    } else if (is_tropical(kro->smr)) {
      q->data = DSTHeapCreate(h, 8, sizeof(Keyed), keyed_cmp, nullptr, 1);
      if (!q->data) {
        queue_release(q);
        return nullptr;
      }
      return q;
    } else {
      cmp = type == 4 ? shortestfirst_cmp : astar_cmp;
      arg = kro->smr;
    }
    q->data = DSTHeapCreate(h, 8, sizeof(SDPathNode*), cmp, arg, 1);
    if (!q->data) {
      queue_release(q);
      return nullptr;
    }
    return q;
  }
  SDQueue* q = queue_alloc(kro, type, &sq_fifo_class_rec, order);
  if (!q) return nullptr;
  auto* f = DSTClrAlloc<SDFifoData>(h, 1);
  q->data = f;
  if (!f) return q->cls->free(q), nullptr;
  f->fifo = DSTFifoCreate(h, 8, sizeof(SDPathNode*));
  if (!f->fifo || !f->fifo->pool) return q->cls->free(q), nullptr;
  // The bound only matters where the check is armed; counting the states of a lazy
  // machine walks all of it.
  if (q->smrflag & SMR_PROP_QUEUE) f->nstates = KROCountStates(kro);
  return q;
}

SDQueue* gen_topol_create(KRO* kro, int type, KROArcFilterFunc filter,
                          const SDQueueOrder* order) {
  SYSHandle* h = kro->handle;
  bool setprops = KROTestClass(kro->cls, KRO_CAN_SETPROPS) != 0;
  uint32_t known = 0;
  kro->cls->props(kro, &known);
  DFSParams p = DFSDefaultParams;
  p.filter = filter;
  p.final = nullptr;  // only the components are wanted
  int32_t* comp = nullptr;
  p.scc = &comp;
  KROComponentInfo info;
  int32_t n = 0;
  if (!(known & KRO_PROP_ACYCLIC) && filter == KROAnyArcFilt && type != 2 && type != 3) {
    // Over every arc, the components answer the acyclicity question too, and on an
    // acyclic machine their numbering is the order of the topological discipline.
    n = krocomponents(kro, &p, &info);
    store_acyclic(kro, info.acyclic);
    if (info.acyclic) {
      if (type == 0 && comp) return queue_create(kro, type, order, comp, n);
      h->memfree(h, comp);
      return queue_create(kro, type, order);
    }
  } else {
    bool acyclic = KROTest(kro, KRO_PROP_ACYCLIC) != 0;
    if (acyclic && setprops) kro->cls->setprops(kro, KRO_PROP_ACYCLIC, KRO_PROP_ACYCLIC);
    if (acyclic || type == 2 || type == 3) return queue_create(kro, type, order);
    n = krocomponents(kro, &p, &info);
  }
  if (setprops)
    kro->cls->setprops(kro, info.nostartcycle ? uint32_t{KRO_PROP_ACYCLIC_START} : 0u,
                       KRO_PROP_ACYCLIC_START);
  if (!comp) return n == 0 ? queue_create(kro, type, order) : nullptr;

  SDQueue* q = queue_alloc(kro, type, &sq_gen_topol_class_rec, order);
  auto* g = q ? DSTClrAlloc<SDGenTopolData>(h, 1) : nullptr;
  if (!g) {
    h->memfree(h, comp);
    if (q) queue_release(q);
    return nullptr;
  }
  q->data = g;
  g->nstates = n;
  g->ncomp = info.ncomp;
  g->head = DSTAlloc<int32_t>(h, static_cast<size_t>(info.ncomp > 0 ? info.ncomp : 1));
  g->next = DSTAlloc<int32_t>(h, static_cast<size_t>(n > 0 ? n : 1));
  g->active = DSTClrAlloc<uint8_t>(h, static_cast<size_t>(n > 0 ? n : 1));
  g->parked = DSTClrAlloc<SDPathNode*>(h, static_cast<size_t>(n > 0 ? n : 1));
  if (!g->head || !g->next || !g->active || !g->parked) {
    h->memfree(h, comp);
    q->cls->free(q);
    return nullptr;
  }
  for (int32_t c = 0; c < info.ncomp; c++) g->head[c] = -1;
  for (int32_t s = 0; s < n; s++) {
    int32_t c = comp[s];
    g->next[s] = g->head[c];
    g->head[c] = s;
  }
  h->memfree(h, comp);
  if (info.ncomp > 0)
    for (int32_t s = g->head[0]; s >= 0; s = g->next[s]) g->active[s] = 1;
  g->inner = queue_create(kro, type, order);
  if (!g->inner) {
    q->cls->free(q);
    return nullptr;
  }
  if (g->inner->cls == &sq_shortestfirst_class_rec) {
    // The outer queue counts the dequeues, and the heap itself never asks.
    DSTVecFree(g->inner->counts);
    g->inner->counts = nullptr;
  }
  return q;
}

}  // namespace

SDQueueClass sq_topol_class_rec = {
    .insert = topol_insert,
    .remove = topol_remove,
    .update = topol_update,
    .empty = topol_empty,
    .free = topol_free,
};

SDQueueClass sq_shortestfirst_class_rec = {
    .insert = shortestfirst_insert,
    .remove = shortestfirst_remove,
    .update = shortestfirst_update,
    .empty = shortestfirst_empty,
    .free = shortestfirst_free,
};

SDQueueClass sq_fifo_class_rec = {
    .insert = fifo_insert,
    .remove = fifo_remove,
    .update = fifo_update,
    .empty = fifo_empty,
    .free = fifo_free,
};

SDQueueClass sq_gen_topol_class_rec = {
    .insert = gen_topol_insert,
    .remove = gen_topol_remove,
    .update = gen_topol_update,
    .empty = gen_topol_empty,
    .free = gen_topol_free,
};

int shortestfirst_cmp(void* arg, const void* a, const void* b) {
  auto* smr = static_cast<SMR*>(arg);
  float da = node_at(a)->d.cost, db = node_at(b)->d.cost;
  if (smr->less(smr, db, da)) return -1;
  return smr->less(smr, da, db);
}

int astar_cmp(void* arg, const void* a, const void* b) {
  auto* smr = static_cast<SMR*>(arg);
  const SDPathNode* na = node_at(a);
  const SDPathNode* nb = node_at(b);
  float ea = smr->times(smr, na->d.cost, na->potential);
  float eb = smr->times(smr, nb->d.cost, nb->potential);
  if (smr->less(smr, eb, ea)) return -1;
  return smr->less(smr, ea, eb);
}

int32_t SDQueuePeekState(const SDQueue* q) {
  if (q->cls == &sq_gen_topol_class_rec) {
    const auto* g = static_cast<const SDGenTopolData*>(q->data);
    return g->inner->cls->empty(g->inner) ? -1 : SDQueuePeekState(g->inner);
  }
  if (q->cls != &sq_shortestfirst_class_rec) return -1;
  const auto* heap = static_cast<const DSTHeap*>(q->data);
  if (!keyed(heap) || heap->count == 0) return -1;
  return static_cast<const Keyed*>(heap->data)->state;
}

void SDQueueRestart(SDQueue* q) {
  if (q->cls == &sq_gen_topol_class_rec) {
    SDQueueRestart(static_cast<SDGenTopolData*>(q->data)->inner);
    return;
  }
  if (q->cls != &sq_topol_class_rec) return;
  // Slots are cleared as they are taken, so an empty queue holds nothing stale.
  auto* t = static_cast<SDTopolData*>(q->data);
  if (t->count == 0) t->cursor = 0;
}

SDQueue* SDQueueCreate(KRO* kro, int type) { return queue_create(kro, type, nullptr); }

SDQueue* SDQueueCreateGeneric(KRO* kro, int type, int generic, KROArcFilterFunc filter) {
  return SDQueueCreateOrdered(kro, type, generic, filter, nullptr);
}

SDQueue* SDQueueCreateOrdered(KRO* kro, int type, int generic, KROArcFilterFunc filter,
                              const SDQueueOrder* order) {
  if (!generic) return queue_create(kro, type, order);
  return gen_topol_create(kro, type, filter, order);
}
