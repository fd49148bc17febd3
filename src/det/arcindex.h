// The arc index: gathers the candidate arcs of one state and merges parallel ones.
//
// Epsilon removal (and epsilon normalization, which builds its states' arcs the same
// way) appends each candidate arc to a growable arc vector unless a kept arc has the
// same input label, output label and destination; then the candidate's cost is added
// into the kept arc with the semiring plus. Arcs thus come out once each, in order of
// first occurrence, each kept at the position of its first candidate.
//
// The keys live in an open-addressing table of arc positions (linear probing over a
// power-of-two number of slots, at most half full), with the slot of every kept arc
// recorded beside it, so that clearing for the next state touches only the slots
// used, never the whole table. Constant expected time per candidate, no call through
// a pointer except the semiring plus of a merge; memory: the arcs of the largest
// state gathered, a slot index per arc and two to four table slots per arc.
//
// The record is a header that an operation's own private record embeds as a member
// and hands to these functions by its address: every record that embeds it shares
// them as they are, with no cast between record layouts.
#ifndef KRO_DET_ARCINDEX_H
#define KRO_DET_ARCINDEX_H

#include <cstdint>

#include "core/kro.h"
#include "core/semiring.h"
#include "dst/containers.h"

struct KROArcIndex {
  KROArc* arcs;      // DSTVec of the arcs kept, narcs of them in use
  int32_t* slot;     // DSTVec: the table slot of each kept arc
  int32_t* table;    // mask + 1 slots: a position in arcs, or -1
  SMR* smr;          // the semiring whose plus merges costs
  SYSHandle* handle;
  uint32_t mask;     // table size - 1
  int32_t narcs;     // arcs kept so far
};

// Creates the vectors (capacity 8) and a table of 16 slots from h. Returns false when
// an allocation failed and h's error operation returned (the record can still be
// freed).
bool kro_arcindex_init(KROArcIndex* x, SYSHandle* h, SMR* smr);
void kro_arcindex_free(KROArcIndex* x);

// Forgets the arcs kept: narcs 0 and every used slot empty.
inline void kro_arcindex_clear(KROArcIndex* x) {
  for (int32_t i = 0; i < x->narcs; i++) x->table[x->slot[i]] = -1;
  x->narcs = 0;
}

// Doubles the table; false when the allocation failed (and was reported).
bool kro_arcindex_grow(KROArcIndex* x);

inline uint32_t kro_arcindex_hash(const KROArc& a) {
  uint32_t h = static_cast<uint32_t>(a.nextstate) * 0x9E3779B1u + static_cast<uint32_t>(a.ilabel);
  h = h * 0x85EBCA77u + static_cast<uint32_t>(a.olabel);
  h *= 0xC2B2AE3Du;
  return h ^ (h >> 16);
}

// Adds one candidate arc, merging it into a kept parallel arc.
inline void kro_arcindex_add(KROArcIndex* x, const KROArc& a) {
  if (2 * (static_cast<uint32_t>(x->narcs) + 1) > x->mask + 1 && !kro_arcindex_grow(x)) return;
  uint32_t i = kro_arcindex_hash(a) & x->mask;
  for (int32_t p; (p = x->table[i]) != -1; i = (i + 1) & x->mask) {
    KROArc& b = x->arcs[p];
    if (b.ilabel == a.ilabel && b.olabel == a.olabel && b.nextstate == a.nextstate) {
      b.cost = x->smr->plus(x->smr, b.cost, a.cost);
      return;
    }
  }
  size_t n = static_cast<size_t>(x->narcs);
  DSTVecSet(x->arcs, n, a);
  DSTVecSet(x->slot, n, static_cast<int32_t>(i));
  if (DSTVecCapacity(x->arcs) <= n || DSTVecCapacity(x->slot) <= n) return;  // reported
  x->table[i] = x->narcs++;
}

#endif
