// Replacement expansion: splicing slot machines into the arcs of a top machine.
//
// This is the state machinery shared by every class that replaces labelled arcs by
// calls into other machines (the replace class, and the grammar classes that expand
// their states by the same rules). A state of the expansion is a tuple (state, return
// state, slot): a state of the top machine (slot -1), or a state of the slot's machine
// together with the top state where the path continues when that machine finishes.
// Tuples get dense ids in discovery order; the id of a tuple is found by three direct
// vector indexings (slot + 1, return state, state), no hashing.
//
// An arc of a top state whose input label names a filled slot becomes a call: an
// epsilon arc with the top arc's cost into the slot machine's start, returning to the
// top arc's destination. Arcs inside a slot machine pass unchanged; after them, a final
// state of the slot machine gets the return arc, an epsilon arc with its final cost to
// the return state. Only top states are final. Iterators are pooled nodes wrapping the
// own machine's iterator: nothing is allocated per arc.
//
// The slots are read through a KRORepSlots record that the holder owns (the replace
// class embeds one in its machine array), so a holder may grow or change its slots in
// place between calls.
#ifndef KRO_LAZY_REPEXPAND_H
#define KRO_LAZY_REPEXPAND_H

#include <cstdint>
#include <cstdio>

#include "core/kro.h"
#include "dst/containers.h"

struct KRORepTuple {
  int32_t state;  // a state of the top machine (sub -1) or of the slot machine
  int32_t ret;    // inside a slot machine: the top state to return to; 0 for top states
  int32_t sub;    // the slot, -1 for the top machine
};
static_assert(sizeof(KRORepTuple) == 12, "the tuple record is a file format");

// The machines an expansion splices in, by label. Labels 0 .. count - 1 may name a
// slot; storage exists for the first nkros of them (the rest are empty).
struct KRORepSlots {
  KRO** kros;      // nkros pointers, NULL for an empty slot
  int32_t nkros;
  int32_t count;
  uint8_t* named;  // DSTVec, default 0: 1 once a tuple of some expansion names the slot
  uint32_t gen;    // changes whenever a slot changes in place
};

inline KRO* kro_rep_slot(const KRORepSlots* s, int32_t label) {
  return static_cast<uint32_t>(label) < static_cast<uint32_t>(s->nkros) ? s->kros[label]
                                                                        : nullptr;
}

// Stores m (with the reference the caller gives) in slot i < count, releasing the
// machine there before; storage grows geometrically up to count. Returns false when it
// could not grow (reported through h).
bool kro_rep_slots_set(KRORepSlots* s, SYSHandle* h, int32_t i, KRO* m);

// Empties every slot, releasing its machine (a machine freed now that looks at the
// slots finds them empty).
void kro_rep_slots_clear(KRORepSlots* s);

// The bound below which a reader takes a slot index (or a state of a machine not yet
// whole) from fp: slot storage is dense, so an index decides an allocation and must stay
// within what the bytes the file still holds can plausibly describe.
int64_t kro_rep_slot_bound(FILE* fp);

// One expansion: the tuple table, the top machine, the slots, the iterator pool.
struct KRORepExpand {
  KRO* top;             // the holder owns the reference
  KRORepSlots* slots;   // owned by the holder
  SMR* smr;             // the expanded machine's semiring
  SYSHandle* handle;
  int32_t*** index;     // DSTVec by sub + 1 of DSTVec by ret of int32 DSTVec by state
  KRORepTuple* tuples;  // DSTVec by id
  int32_t nstates;      // ids given out
  DSTPool* nodes;
  // Asked before a call enters slot sub, whose machine is m: the machine to enter (the
  // holder may put another machine into the slot first), NULL to drop the call. When
  // unset the call enters m.
  KRO* (*enter)(KRORepExpand* x, int32_t sub, KRO* m);
};

// Empty table and pool on h; top and slots are set by the holder.
bool kro_rep_expand_init(KRORepExpand* x, SYSHandle* h, SMR* smr);
// Frees the table and the pool (the nodes of open iterators included).
void kro_rep_expand_free(KRORepExpand* x);
// Forgets every tuple: the next ids start at 0 again.
void kro_rep_expand_reset(KRORepExpand* x);

// The id of the tuple, given a new one when it has none. -1 when a table could not grow
// (reported through the handle).
int32_t repstate(KRORepExpand* x, int32_t state, int32_t ret, int32_t sub);

inline const KRORepTuple* kro_rep_tuple(const KRORepExpand* x, int32_t id) {
  return static_cast<uint32_t>(id) < static_cast<uint32_t>(x->nstates) ? &x->tuples[id]
                                                                        : nullptr;
}

// The operations of the expanded machine over its ids. An id that was never given out
// has no arcs and is not final.
int32_t kro_rep_start(KRORepExpand* x);
float kro_rep_final(KRORepExpand* x, int32_t s);
float kro_rep_potential(KRORepExpand* x, int32_t s);
KROArcs kro_rep_arcsopen(KRORepExpand* x, int32_t s);

// How deep calls into replace machines may nest while one state's arcs are opened.
inline constexpr int32_t KRO_REP_MAX_DEPTH = 5000;

extern const KROArcsClass rep_arcs_top_class_rec;  // "replacement structure arcs"
extern const KROArcsClass rep_arcs_class_rec;      // "replacement internal arcs"

#endif
