// Label pushing: moves output labels toward the initial state (each arc emits as early
// as possible what every path from its destination must emit) or toward the final
// states (as late as possible), by the potential strings of shortest/strpotentials.h.
//
// With P the potential strings, an arc s -> t with output o is rewritten to emit
// P(s)^-1 o P(t) toward the initial state, or P(s) o P(t)^-1 toward the final states;
// an output of two or more labels becomes a chain of new states with one-label,
// input-epsilon arcs of weight one. What the start state's string holds (toward the
// initial state) is emitted by a chain from a new start state, unless the start lies
// on no cycle and its own arcs can carry it; what a final state's string holds
// (toward the final states) is emitted by a chain into one shared new final state.
// Keeping the topology caps the strings so that no chain is ever needed. An acceptor
// is projected back onto its output labels. Time: the potential strings, then one
// pass over the arcs, each rewrite in the length of the two strings it compares.
#ifndef KRO_SHORTEST_LABELPUSH_H
#define KRO_SHORTEST_LABELPUSH_H

#include <cstdint>

#include "core/kro.h"
#include "shortest/strpotentials.h"

// Push flags, shared with weight pushing.
enum : uint32_t {
  KRO_PUSH_INITIAL = 0x1,         // toward the initial state
  KRO_PUSH_FINAL = 0x2,           // toward the final states (wins over KRO_PUSH_INITIAL)
  KRO_PUSH_RESIDUAL_INITIAL = 0x20,
  KRO_PUSH_RESIDUAL_DROP = 0x80,
  KRO_PUSH_COSTS = 0x100,
  KRO_PUSH_LABELS = 0x200,
  KRO_PUSH_KEEP_TOPOLOGY = 0x400,
};

// The one reading of the direction bits every pushing step uses: 2 toward the final
// states (whenever KRO_PUSH_FINAL is set), 1 toward the initial state, 0 none.
inline int kro_push_direction(uint32_t flags) {
  return flags & KRO_PUSH_FINAL ? 2 : flags & KRO_PUSH_INITIAL ? 1 : 0;
}

// Whether the start state lies on no cycle. Asks for acyclicity in the same analysis
// (it costs nothing more and is stored with it), so that a distance run that follows
// on the machine finds it known, and answers from a known acyclic machine at once.
bool kro_start_on_no_cycle(KRO* kro);

// The remainder of a rewritten output, read front to back: unreversed, pending (when
// not 0) then base[i..j]; reversed, base[j] down to base[i], then pending.
struct SDStringView {
  const LabelString* base;
  int32_t i;        // first label of base still in the remainder
  int32_t j;        // last label of base in the remainder
  int32_t pending;  // the arc's own label when it was not consumed, else 0
  int32_t reversed;
};

inline int32_t sdview_size(const SDStringView* v) { return v->j - v->i + 1 + (v->pending != 0); }
// Label k (0 <= k < size) of the view.
int32_t sdview_label(const SDStringView* v, int32_t k);

// The remainder for an arc with output label from a state of string a into a state of
// string b (neither NULL).
SDStringView* STRINV(SDStringView* v, const LabelString* a, const LabelString* b, int32_t label,
                     uint32_t flags);

// Rewrites *arc (of kro, whose class has addstates and setarcs) to emit its remainder,
// adding a chain of states when it has two labels or more; leaves the arc as it is
// when a or b is NULL.
void STRRECOST(SDStringPool* p, KRO* kro, KROArc* arc, const LabelString* a,
               const LabelString* b, uint32_t flags);

// Pushes the labels of kro by the potentials of the given kind (1 to 4, see
// krostringpotentials). mode: see lazy/mode.h (2 acts as 0).
KRO* strpush(KRO* kro, uint32_t flags, int kind, int mode);
// The kind from the flags: toward the final states 1, else 2, plus 2 to keep the
// topology.
KRO* krostrpush(KRO* kro, uint32_t flags, int mode);

#endif
