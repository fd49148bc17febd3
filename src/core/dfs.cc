// Depth-first search, strongly connected components, final-state predicate, arc
// filters and arc compare functions.
//
// The search keeps one colour byte per state (on the path, visited) and a stack of
// frames {entering arc, open iterator}; each state's arcs are read once through one
// iterator that stays open while the state is on the path. Over a class that counts
// its states every destination is checked against the count before it indexes
// anything, so a machine built without verification cannot send the search out of
// bounds; over a lazy class the per-state vectors grow as ids are discovered.
#include "core/dfs.h"

#include "core/semiring.h"
#include "dst/containers.h"

namespace {

constexpr uint8_t ON_PATH = 0x1;
constexpr uint8_t SEEN = 0x2;

struct Frame {
  KROArc* in;  // the arc that entered the state; its parent's iterator keeps it valid
  KROArcs it;
};

void close_all(Frame* stack, KROArcs& cur, bool open) {
  if (open) KROArcsClose(cur);
  while (!DSTStackEmpty(stack)) {
    Frame f = DSTStackPop(stack);
    KROArcsClose(f.it);
  }
}

// The search, written once over its visitor: visit(event, src, arc) returns as a
// DFSVisitFunc does. The components visitor inlines into it; krodfs calls any other
// visitor through its pointer.
template <class Visit>
int32_t search(KRO* kro, Visit visit) {
  KROClass* cls = kro->cls;
  SYSHandle* h = kro->handle;
  int32_t start = cls->start(kro);
  if (start == -1) return 0;
  bool counted = KROTestClass(cls, KRO_CAN_NUMSTATES) != 0;
  int32_t bound = counted ? cls->numstates(kro) : INT32_MAX;
  if (start < 0 || start >= bound) {
    DSTError(h, "bad start state: %d -- krodfs", start);
    return 0;
  }
  int32_t limit = counted ? bound : 0;
  uint8_t* colour = DSTVecCreate<uint8_t>(h, counted && bound > 0 ? bound : 8, uint8_t{0});
  Frame* stack = DSTStackCreate<Frame>(h, 8);
  if (!colour || !stack) {
    DSTVecFree(colour);
    DSTStackFree(stack);
    return 0;
  }
  // Over a class that holds its states and arcs, asking for a state's arcs changes
  // nothing; when a state opens, the arcs of its destinations not yet seen are asked
  // for at once, so that the memory waits of the states the search goes on to overlap.
  const bool ahead = counted && KROTestClass(cls, KRO_CAN_ARCSPERSISTENT);
  auto read_ahead = [&](const KROArcs& it) {
    for (const KROArc* a = it.cur; a < it.end; a++) {
      int32_t t = a->nextstate;
      if (t < 0 || t >= bound || (DSTVecGet(colour, static_cast<size_t>(t)) & SEEN)) continue;
      KROArc* arcs;
      if (cls->arcs(kro, t, &arcs) > 0) __builtin_prefetch(arcs);
    }
  };
  KROArc rootarc;
  int32_t root = start, cursor = 0;
  for (;;) {
    if (root >= limit) limit = root + 1;
    rootarc = {0, 0, kro->smr->one, root};
    if (visit(DFS_TREE, -1, &rootarc) == 0) break;
    Frame cur = {&rootarc, cls->arcsopen(kro, root)};
    int32_t s = root;
    bool open = true, stopped = false;
    DSTVecSet(colour, static_cast<size_t>(root), uint8_t(ON_PATH | SEEN));
    for (;;) {
      KROArc* a = KROArcsNext(cur.it);
      if (a == &KRONoArc) {
        KROArcsClose(cur.it);
        open = false;
        colour[s] &= static_cast<uint8_t>(~ON_PATH);
        if (DSTStackEmpty(stack)) {
          stopped = visit(DFS_FINISH, -1, &rootarc) == 0;
          break;
        }
        KROArc* in = cur.in;
        cur = DSTStackPop(stack);
        open = true;
        s = cur.in->nextstate;
        if (visit(DFS_FINISH, s, in) == 0) {
          stopped = true;
          break;
        }
        continue;
      }
      int32_t t = a->nextstate;
      if (t < 0 || t >= bound) {
        DSTError(h, "bad destination state, %d, from state %d -- krodfs", t, s);
        stopped = true;
        break;
      }
      if (t >= limit) limit = t + 1;
      uint8_t c = DSTVecGet(colour, static_cast<size_t>(t));
      if (c & SEEN) {
        if (visit(c & ON_PATH ? DFS_BACK : DFS_CROSS, s, a) == 0) {
          stopped = true;
          break;
        }
        continue;
      }
      int32_t r = visit(DFS_TREE, s, a);
      if (r == 0) {
        stopped = true;
        break;
      }
      if (r == 2) continue;
      DSTVecSet(colour, static_cast<size_t>(t), uint8_t(ON_PATH | SEEN));
      DSTStackPush(stack, cur);
      cur = {a, cls->arcsopen(kro, t)};
      s = t;
      if (ahead) read_ahead(cur.it);
    }
    if (stopped) {
      close_all(stack, cur.it, open);
      break;
    }
    while (cursor < limit && (DSTVecGet(colour, static_cast<size_t>(cursor)) & SEEN)) cursor++;
    if (cursor >= limit) break;
    root = cursor;
  }
  DSTStackFree(stack);
  DSTVecFree(colour);
  return limit;
}

}  // namespace

int32_t krodfs(KRO* kro, DFSVisitFunc visit, void* data) {
  return search(kro, [=](int32_t event, int32_t src, KROArc* arc) {
    return visit(event, src, arc, data);
  });
}

// --- Components --------------------------------------------------------------------

namespace {

using CD = KROConnectedData;

uint8_t flag(const CD* d, int32_t s) { return DSTVecGet(d->flags, static_cast<size_t>(s)); }
void setflag(CD* d, int32_t s, uint8_t f) { DSTVecSet(d->flags, static_cast<size_t>(s), f); }
int32_t get(const int32_t* v, int32_t s) { return DSTVecGet(v, static_cast<size_t>(s)); }
void put(int32_t*& v, int32_t s, int32_t x) { DSTVecSet(v, static_cast<size_t>(s), x); }

void make_coaccessible(CD* d, int32_t s) {
  uint8_t f = flag(d, s);
  setflag(d, s, f | KRO_STATE_COACCESSIBLE);
  d->ncoaccessible++;
  if (f & KRO_STATE_ACCESSIBLE) d->nconnected++;
}

// Without a final-state predicate no state becomes coaccessible, and there is
// nothing to pass on.
inline void propagate(CD* d, int32_t t, int32_t s) {
  if (!d->final) return;
  if ((flag(d, t) & KRO_STATE_COACCESSIBLE) && !(flag(d, s) & KRO_STATE_COACCESSIBLE))
    make_coaccessible(d, s);
}


// Whether the components analysis follows arc: every arc needs no call.
inline bool follows(CD* d, int32_t src, const KROArc* arc) {
  return d->filter == KROAnyArcFilt || d->filter(d->kro, src, arc);
}

[[gnu::always_inline]] inline int32_t visit_components(int32_t event, int32_t src, KROArc* arc,
                                                       CD* d) {
  int32_t t = arc->nextstate;
  switch (event) {
    case DFS_TREE: {
      if (src != -1 && !follows(d, src, arc)) return 2;
      uint8_t f = KRO_STATE_VISITED | KRO_STATE_ONSTACK;
      if (d->trees_finished == 0) {
        f |= KRO_STATE_ACCESSIBLE;
        d->naccessible++;
      }
      if (d->final && d->final(d->kro, t)) {
        f |= KRO_STATE_COACCESSIBLE;
        d->ncoaccessible++;
        if (f & KRO_STATE_ACCESSIBLE) d->nconnected++;
      }
      setflag(d, t, f);
      put(d->dfnum, t, d->counter);
      put(d->lowlink, t, d->counter);
      DSTStackPush(d->sccstack, t);
      d->counter++;
      return 1;
    }
    case DFS_BACK:
      if (!follows(d, src, arc)) return 1;
      if (get(d->dfnum, t) < get(d->lowlink, src)) put(d->lowlink, src, get(d->dfnum, t));
      propagate(d, t, src);
      d->acyclic = 0;
      if (d->nostartcycle && t == d->kro->cls->start(d->kro)) d->nostartcycle = 0;
      return 1;
    case DFS_CROSS:
      if (!follows(d, src, arc)) return 1;
      if (get(d->dfnum, t) < get(d->lowlink, src) && (flag(d, t) & KRO_STATE_ONSTACK))
        put(d->lowlink, src, get(d->dfnum, t));
      propagate(d, t, src);
      return 1;
    case DFS_FINISH: {
      if (src != -1) {
        if (get(d->lowlink, t) < get(d->lowlink, src)) put(d->lowlink, src, get(d->lowlink, t));
        propagate(d, t, src);
      }
      if (get(d->lowlink, t) == get(d->dfnum, t)) {
        // t closes a component: the states above and including t on the stack.
        size_t top = DSTStackSize(d->sccstack), bottom = top;
        bool coacc = false;
        do {
          bottom--;
          if (d->final) coacc |= (flag(d, d->sccstack[bottom]) & KRO_STATE_COACCESSIBLE) != 0;
        } while (d->sccstack[bottom] != t);
        for (size_t k = top; k > bottom; k--) {
          int32_t u = DSTStackPop(d->sccstack);
          if (coacc && !(flag(d, u) & KRO_STATE_COACCESSIBLE)) make_coaccessible(d, u);
          setflag(d, u, flag(d, u) & static_cast<uint8_t>(~KRO_STATE_ONSTACK));
          if (d->scc) put(d->scc, u, d->ncomp);
        }
        d->ncomp++;
      }
      if (src == -1) {
        d->trees_finished++;
        if (!d->keep_all_roots) return 0;
      }
      return 1;
    }
    default:
      return 1;
  }
}

}  // namespace

int32_t connected(int32_t event, int32_t src, KROArc* arc, void* data) {
  return visit_components(event, src, arc, static_cast<CD*>(data));
}

int32_t krodfs_components(KRO* kro, KROConnectedData* d) {
  return search(kro, [=](int32_t event, int32_t src, KROArc* arc) __attribute__((always_inline)) {
    return visit_components(event, src, arc, d);
  });
}

int32_t krodfs_components_arcs(KRO* kro, KROConnectedData* d, KROSourcedArc** arcs,
                               size_t* pushed) {
  return search(kro, [=](int32_t event, int32_t src, KROArc* arc) {
    if (src != -1 && event != DFS_FINISH) {
      DSTStackPush(*arcs, KROSourcedArc{src, *arc});
      ++*pushed;
    }
    return visit_components(event, src, arc, d);
  });
}

const DFSParams DFSDefaultParams = {KROAnyArcFilt, KROFinalState, nullptr, nullptr};

int32_t krocomponents(KRO* kro, DFSParams* p, KROComponentInfo* info) {
  *info = {0, 0, 0, 0, 1, 1};
  if (p->scc) *p->scc = nullptr;
  if (p->flags) *p->flags = nullptr;
  if (kro->cls->start(kro) == -1) return 0;
  SYSHandle* h = kro->handle;
  size_t n = 8;
  if (KROTestClass(kro->cls, KRO_CAN_NUMSTATES)) {
    int32_t ns = kro->cls->numstates(kro);
    if (ns > 0) n = static_cast<size_t>(ns);
  }
  CD d = {};
  d.kro = kro;
  d.keep_all_roots = 1;
  d.acyclic = d.nostartcycle = 1;
  d.scc = p->scc ? DSTVecCreate<int32_t>(h, n, nullptr) : nullptr;
  d.dfnum = DSTVecCreate<int32_t>(h, n, nullptr);
  d.lowlink = DSTVecCreate<int32_t>(h, n, nullptr);
  d.flags = DSTVecCreate<uint8_t>(h, n, uint8_t{0});
  d.sccstack = DSTStackCreate<int32_t>(h, 8);
  d.filter = p->filter;
  d.final = p->final;
  bool ready = d.dfnum && d.lowlink && d.flags && d.sccstack && (d.scc || !p->scc);

  int32_t count = ready ? krodfs_components(kro, &d) : 0;

  DSTVecFree(d.dfnum);
  DSTVecFree(d.lowlink);
  DSTStackFree(d.sccstack);
  if (p->flags && ready)
    *p->flags = d.flags;
  else
    DSTVecFree(d.flags);
  if (p->scc) {
    int32_t* comp = DSTClrAlloc<int32_t>(h, count > 0 ? static_cast<size_t>(count) : 1);
    if (comp && d.scc)
      for (int32_t s = 0; s < count; s++) {
        // A state the search never reached (it was stopped by a bad arc) keeps 0.
        if (static_cast<size_t>(s) < DSTVecCapacity(d.scc)) comp[s] = d.ncomp - d.scc[s] - 1;
      }
    DSTVecFree(d.scc);
    *p->scc = comp;
  }
  info->nconnected = d.nconnected;
  info->ncomp = d.ncomp;
  info->naccessible = d.naccessible;
  info->ncoaccessible = d.ncoaccessible;
  info->acyclic = d.acyclic;
  info->nostartcycle = d.nostartcycle;
  return count;
}

// --- Predicates, filters, orders -------------------------------------------------------

int32_t KROFinalState(KRO* kro, int32_t s) {
  SMR* smr = kro->smr;
  return !smr->equal(smr, kro->cls->final(kro, s), smr->zero);
}

int32_t KROAnyArcFilt(KRO*, int32_t, const KROArc*) { return 1; }
int32_t KROEpsArcFilt(KRO*, int32_t, const KROArc* a) { return a->ilabel == 0 && a->olabel == 0; }
int32_t KROIEpsArcFilt(KRO*, int32_t, const KROArc* a) { return a->ilabel == 0; }

bool KROHasFilteredArc(KRO* kro, KROArcFilterFunc filter, int32_t s) {
  KROArc* arcs = nullptr;
  int32_t n = kro->cls->arcs(kro, s, &arcs);
  for (int32_t i = 0; i < n; i++)
    if (KROFilterAccepts(filter, kro, s, arcs + i)) return true;
  return false;
}

int32_t KROILabelCmp(void*, const KROArc* a, const KROArc* b) { return kro_ilabel_order(a, b); }

int32_t KROOLabelCmp(void*, const KROArc* a, const KROArc* b) { return kro_olabel_order(a, b); }

int32_t KROArcCostCmp(void* arg, const KROArc* a, const KROArc* b) {
  SMR* smr = static_cast<SMR*>(arg);
  if (smr->less(smr, b->cost, a->cost)) return 1;
  if (smr->less(smr, a->cost, b->cost)) return -1;
  return 0;
}
