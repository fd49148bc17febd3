// The arc index: gathers the candidate arcs of one state and merges parallel ones.
//
// Epsilon removal (and epsilon normalization, which builds its states' arcs the same
// way) writes each candidate arc at the end of a growable arc vector and presents its
// position to an open-addressing hash keyed by the arc's input label, output label and
// destination. A new key keeps the arc; a key already present adds the candidate's
// cost into the stored arc with the semiring plus, and the written slot is reused by
// the next candidate. Arcs thus come out once each, in order of first occurrence.
// Constant expected time per candidate; clearing for the next state touches only the
// slots used (the table tracks them), never the whole table.
//
// The record is a header that an operation's own private record embeds as a member;
// the hash callbacks receive the address of that member and read nothing else, so
// every record that embeds it shares them as they are, with no cast between layouts.
// The member must not move after kro_arcindex_init (the table keeps its address).
#ifndef KRO_DET_ARCINDEX_H
#define KRO_DET_ARCINDEX_H

#include <cstdint>

#include "core/kro.h"
#include "dst/hash.h"

struct KROArcIndex {
  KROArc* arcs;        // DSTVec of the arcs gathered, narcs of them in use
  DSTOpenHash* index;  // int32 positions in arcs, empty value -1, tracked slots
  SMR* smr;            // the semiring whose plus merges costs
  int32_t narcs;       // arcs kept so far
};

// Creates the vector (capacity 8) and the table (size hint 8) from h. Returns false
// when an allocation failed and h's error operation returned (the record can still be
// freed).
bool kro_arcindex_init(KROArcIndex* x, SYSHandle* h, SMR* smr);
void kro_arcindex_free(KROArcIndex* x);

// Forgets the arcs gathered: narcs 0 and an empty table.
void kro_arcindex_clear(KROArcIndex* x);

// Adds one candidate arc, merging it into a kept parallel arc.
inline void kro_arcindex_add(KROArcIndex* x, const KROArc& a) {
  int32_t pos = x->narcs;
  DSTVecSet(x->arcs, static_cast<size_t>(pos), a);
  if (DSTVecCapacity(x->arcs) <= static_cast<size_t>(pos)) return;  // growth failed, reported
  if (DSTOpenHashUpdate(x->index, &pos)) x->narcs++;
}

// The table's callbacks; arg is the KROArcIndex, elements are int32 positions in arcs.
// hashindex: (((2 * nextstate) ^ ilabel) * 2) ^ olabel in unsigned 32-bit arithmetic,
// modulo n. compindex: 0 when both positions are -1 or both arcs have the same input
// label, output label and destination. updateindex: adds the new arc's cost into the
// stored arc, which keeps its position.
unsigned hashindex(void* arg, const void* key, unsigned n);
int compindex(void* arg, const void* a, const void* b);
void* updateindex(void* arg, void* slot, const void* elem);

#endif
