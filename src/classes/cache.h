// The cache class: memoizes a source machine, usually a lazy one, into a store of a
// storage class the caller chooses (basic, or an indexed class when arcs must be
// searched by label). The start state, each state's final weight, potential and arcs
// are asked of the source once and then served from the store.
//
// With the arc budget 0x7fffffff (every caller in this system) the cache is unlimited:
// it hands out the store's own arrays and iterators, and costs a flag test per call.
// With a smaller budget it counts the arcs held, keeps a 16-bit reference count per
// state (held by open iterators and by the state whose array arcs handed out last) and,
// when the budget is exceeded, evicts the arcs of unreferenced states in a second-chance
// sweep over a list of candidates; iterators then come from a pool of small nodes.
#ifndef KRO_CLASSES_CACHE_H
#define KRO_CLASSES_CACHE_H

#include <cstdint>

#include "core/kro.h"

struct DSTPool;

struct KROCacheState {
  int32_t next;   // free-list link, -1 none
  uint16_t ref;   // reference count; sticks at 0xFFFF
  uint8_t flags;  // 0x1 final, 0x2 potential, 0x4 arcs cached; 0x8 listed; 0x10 second chance
};
extern const KROCacheState NullCacheState;  // {-1, 0, 0}: never touched

struct KROCacheData {
  KRO* src;               // one reference held
  KRO* store;             // one reference held; NULL once handed over by KROForce
  KROCacheState* states;  // DSTVec, default NullCacheState
  int32_t nstates;        // states made in the store
  int32_t started;        // 1 once the start state has been copied into the store
  int32_t last;           // limited: the state whose arcs were handed out last, -1 none
  int32_t narcs;          // limited: arcs held in the store
  int32_t nfree;          // limited: arcs held by unreferenced states
  int32_t size;           // arc budget; 0x7fffffff unlimited
  int32_t minfree;        // (int)(0.33 * size + 1)
  int32_t freelist;       // head of the sweep candidates, -1 none
  int32_t nsweeps;
  DSTPool* nodes;         // limited: iterator nodes
  KROArcsClass* acls_copy;
};

// The aux word of a limited cache's iterator.
struct KROCacheArcsNode {
  KROArcs inner;         // the store's iterator
  KROCacheData* cache;
  int32_t state;         // referenced while the iterator is open
};

extern KROClass cache_class_rec;  // "cache"; every machine gets its own copy
extern const KROArcsClass cache_arcs_class_rec;  // "cache arcs"

// A new cache (count 1) over src with a store of class cls and the arc budget size
// (0x7fffffff: unlimited). It takes its own reference to src.
KRO* KROCache(KRO* src, KROClass* cls, int size);

// Expands every state of the cache kro and returns its store (count 1, the caller's).
// Takes over the caller's reference to kro. When others still hold kro they keep its
// store and the caller receives a copy in the store's class.
KRO* KROForce(KRO* kro);

// The store of the cache kro, with a state for every destination of the arcs cached so
// far. It stays the cache's: the caller must not release it.
KRO* KROGetCache(KRO* kro);

#endif
