// The prune class.
//
// A state's arcs are a list from head to tail; setarcs overwrites the list node after
// node and then either appends what is left of the new arcs or cuts the list and gives
// the rest of the nodes back to the pool; deletestates moves the kept state records
// down and unlinks every arc into a deleted state in one walk of each list. Iterators
// hand out the nodes themselves (an arc stays valid while the iterator advances).
#include "classes/prune.h"

#include <algorithm>

#include "core/basic.h"
#include "core/semiring.h"

namespace {

KROPruneData* pd(KRO* kro) { return static_cast<KROPruneData*>(kro->data); }
KROPruneState* st(KRO* kro, int32_t s) { return &pd(kro)->states[s]; }
void touched(KRO* kro) { pd(kro)->props = pd(kro)->known = 0; }
void arcs_changed(KRO* kro) {
  pd(kro)->gen.state = -1;
  touched(kro);
}

// Nodes per pool chunk: the first chunks are small, later ones double up to this, so a
// small machine stays small and a large one costs few allocations.
constexpr size_t FIRST_CHUNK = 8;
constexpr size_t MAX_CHUNK = 4096;

KROPruneArc* new_node(DSTPool* pool) {
  if (!pool->free && pool->chunks && pool->chunkbytes < MAX_CHUNK * pool->nodesize)
    pool->chunkbytes *= 2;
  return DSTPoolGet<KROPruneArc>(pool);
}

// Gives the nodes from n to the end of its list back to the pool.
void put_nodes(DSTPool* pool, KROPruneArc* n) {
  while (n) {
    KROPruneArc* next = n->next;
    DSTPoolPut(pool, n);
    n = next;
  }
}

int32_t prune_numstates(KRO* kro) { return pd(kro)->nstates; }
int32_t prune_start(KRO* kro) { return pd(kro)->start; }
float prune_final(KRO* kro, int32_t s) { return st(kro, s)->final; }
float prune_potential(KRO* kro, int32_t s) { return st(kro, s)->potential; }
int32_t prune_numarcs(KRO* kro, int32_t s) { return st(kro, s)->narcs; }

KROArc* prune_nextarcs(KROArcs* it) {
  auto* n = reinterpret_cast<KROPruneArc*>(it->cur);
  if (!n) return &KRONoArc;
  it->cur = reinterpret_cast<KROArc*>(n->next);
  return &n->arc;
}

// With end NULL the caller's direct step never applies: every arc comes through
// nextarcs, and a reset (base is the head) starts the list again.
KROArcs prune_arcsopen(KRO* kro, int32_t s) {
  auto* head = reinterpret_cast<KROArc*>(st(kro, s)->head);
  return {head, head, nullptr, nullptr, &prune_arcs_class_rec};
}

void prune_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROPruneData* d = pd(kro);
  if (d->maxstates) h->memfree(h, d->states);
  kro_generic_arcs_free(d->gen);
  DSTPoolFree(d->nodes);
  h->memfree(h, d);
  h->memfree(h, kro);
}

uint32_t prune_props(KRO* kro, uint32_t* known) {
  *known = pd(kro)->known;
  return pd(kro)->props;
}

void prune_setsmr(KRO* kro, SMR* smr) {
  kro->smr = smr;
  touched(kro);
}

void prune_setstart(KRO* kro, int32_t s) {
  pd(kro)->start = s;
  touched(kro);
}

void prune_setfinal(KRO* kro, int32_t s, float w) {
  st(kro, s)->final = w;
  touched(kro);
}

void prune_setpotential(KRO* kro, int32_t s, float w) {
  st(kro, s)->potential = w;
  touched(kro);
}

int32_t prune_addstates(KRO* kro, int32_t n) {
  if (n <= 0) return -1;
  SYSHandle* h = kro->handle;
  KROPruneData* d = pd(kro);
  int64_t need = static_cast<int64_t>(d->nstates) + n;
  if (need > INT32_MAX) {
    h->error(h, "memory allocation failed");
    return -1;
  }
  if (d->maxstates == 0) {
    d->states = DSTAlloc<KROPruneState>(h, static_cast<size_t>(n));
    if (!d->states) return -1;
    d->maxstates = n;
    if (d->start == -1) d->start = 0;  // the first state ever added is the start
  } else if (need >= d->maxstates) {
    int32_t cap = static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(2 * static_cast<int64_t>(d->maxstates), need), INT32_MAX));
    KROPruneState* a = DSTRealloc(h, d->states, static_cast<size_t>(cap));
    if (!a) return -1;
    d->states = a;
    d->maxstates = cap;
  }
  KROPruneState fresh = {kro->smr->one, kro->smr->zero, 0, nullptr, nullptr};
  DSTMemSet(d->states + d->nstates, static_cast<size_t>(n), &fresh, sizeof fresh);
  int32_t first = d->nstates;
  d->nstates += n;
  touched(kro);
  return first;
}

void prune_addarcs(KRO* kro, int32_t s, const KROArc* arcs, int32_t n) {
  KROPruneData* d = pd(kro);
  KROPruneState* q = &d->states[s];
  for (int32_t i = 0; i < n; i++) {
    KROPruneArc* node = new_node(d->nodes);
    if (!node) break;  // the handle has reported it
    node->arc = arcs[i];
    node->next = nullptr;
    if (q->tail)
      q->tail->next = node;
    else
      q->head = node;
    q->tail = node;
    q->narcs++;
  }
  arcs_changed(kro);
}

void prune_setarcs(KRO* kro, int32_t s, const KROArc* arcs, int32_t n) {
  KROPruneData* d = pd(kro);
  KROPruneState* q = &d->states[s];
  if (n < 0) n = 0;
  KROPruneArc* last = nullptr;
  KROPruneArc* node = q->head;
  int32_t i = 0;
  for (; i < n && node; i++, node = node->next) {
    node->arc = arcs[i];
    last = node;
  }
  if (i < n) {
    prune_addarcs(kro, s, arcs + i, n - i);  // the list was shorter
  } else if (node) {  // the list was longer: cut it after the last overwritten node
    if (last)
      last->next = nullptr;
    else
      q->head = nullptr;
    q->tail = last;
    q->narcs = n;
    put_nodes(d->nodes, node);
  }
  arcs_changed(kro);
}

void prune_deletestates(KRO* kro, const int32_t* states, int32_t n) {
  SYSHandle* h = kro->handle;
  KROPruneData* d = pd(kro);
  if (d->nstates == 0 || n <= 0) return;
  int32_t* map = DSTClrAlloc<int32_t>(h, static_cast<size_t>(d->nstates));
  if (!map) return;
  for (int32_t i = 0; i < n; i++)
    if (states[i] >= 0 && states[i] < d->nstates) map[states[i]] = -1;
  int32_t kept = 0;
  for (int32_t s = 0; s < d->nstates; s++) {
    KROPruneState* q = &d->states[s];
    if (map[s] == -1) {
      put_nodes(d->nodes, q->head);
      q->narcs = 0;
      q->head = q->tail = nullptr;
      continue;
    }
    d->states[kept] = *q;
    map[s] = kept++;
  }
  int32_t old = d->nstates;
  d->nstates = kept;
  if (d->start >= 0 && d->start < old) d->start = map[d->start];
  for (int32_t s = 0; s < kept; s++) {
    KROPruneState* q = &d->states[s];
    KROPruneArc* last = nullptr;  // the last kept node
    for (KROPruneArc* node = q->head; node;) {
      KROPruneArc* next = node->next;
      int32_t dst = node->arc.nextstate;
      if (dst < 0 || dst >= old || map[dst] == -1) {
        if (last)
          last->next = next;
        else
          q->head = next;
        DSTPoolPut(d->nodes, node);
        q->narcs--;
      } else {
        node->arc.nextstate = map[dst];
        last = node;
      }
      node = next;
    }
    q->tail = last;
  }
  h->memfree(h, map);
  arcs_changed(kro);
}

void prune_setprops(KRO* kro, uint32_t bits, uint32_t mask) {
  KROPruneData* d = pd(kro);
  d->props = (d->props & ~mask) | (bits & mask);
  d->known |= mask;
}

KRO* prune_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  auto* d = DSTClrAlloc<KROPruneData>(h, 1);
  if (!d) return nullptr;
  d->start = -1;
  kro_generic_arcs_create(&d->gen, h);
  d->nodes = DSTPoolCreate(h, sizeof(KROPruneArc), FIRST_CHUNK);
  KRO* m = KROCreateObject(d, src->type, cls, src->smr, h);
  if (!m || !d->gen.arcs || !d->nodes) {
    if (m) {
      prune_free(m);
    } else {
      kro_generic_arcs_free(d->gen);
      DSTPoolFree(d->nodes);
      h->memfree(h, d);
    }
    return nullptr;
  }
  kro_copy_states(src, m);
  d->props = src->cls->props(src, &d->known);
  return m;
}

}  // namespace

const KROArcsClass prune_arcs_class_rec = {
    .name = "prune arcs",
    .nextarcs = prune_nextarcs,
    .arcsclose = kro_null_arcsclose,
    .arcsreset = kro_null_arcsreset,
};

KROClass kro_prune_class_rec = {
    .name = "prune", .id = 18,
    .numstates = prune_numstates,
    .start = prune_start,
    .final = prune_final,
    .potential = prune_potential,
    .numarcs = prune_numarcs,
    .arcs = kro_generic_arcs,
    .arcsopen = prune_arcsopen,
    .free = prune_free,
    .props = prune_props,
    .settype = kro_mutable_settype,
    .setsmr = prune_setsmr,
    .setstart = prune_setstart,
    .setfinal = prune_setfinal,
    .setpotential = prune_setpotential,
    .addstates = prune_addstates,
    .deletestates = prune_deletestates,
    .setarcs = prune_setarcs,
    .addarcs = prune_addarcs,
    .setprops = prune_setprops,
    .copy = prune_copy,
    .read = kro_generic_read,
    .write = kro_generic_write,
    .cprops = KRO_CAN_NEXTARCPERSISTENT,
};
KROClass* KROPruneClass = &kro_prune_class_rec;
