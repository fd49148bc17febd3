// Epsilon normalization of transducers: an equivalent machine in which no path reads
// an input epsilon before a non-epsilon input label. The arcs that the filter accepts
// (by default input label 0) are removed; the output labels read along them are owed,
// and paid one label per arc on the following arcs; what is still owed where a path
// ends is emitted by a closing chain of arcs with input label 0.
//
// The states of the result are pairs (input state, set of owed output strings with
// their weights), the sets being interned string sets (det/strset.h), so a pair is
// found again by pointer. A state's arcs come from its input state's epsilon closure,
// one string-set shortest distance over the accepted arcs that starts from the owed
// set: every closure state's other arcs are grouped by the first owed label, each
// group making one arc that emits that label (or, for the empty owed string, the
// arc's own output) with the group's total weight, into the state that owes the rest
// of the group's strings, weights divided by the total. Parallel arcs are merged by
// the arc index of epsilon removal (det/arcindex.h). Final weights and owed output
// at the end of the input lead, through the closing chain, to states of the
// pseudo-state 0x7fffffff, which have no other arcs.
//
// Two inputs have no finite result and end in an error: a cycle of epsilon arcs that
// emits output (its closure never settles), and a cycle that writes more output than
// it reads input (the owed output grows on every turn; it shows as owed output longer
// than the number of input states met, which no path without such a cycle can owe).
//
// The lazy class "inputrmepsilon" holds the arcs of one state at a time; the
// closure's distance vector and queue are made once and cleared after every state.
// Time: per state, its closure (engine cost over string sets, each set operation
// linear in the set sizes) and one arc per group; memory: the output states and the
// interned strings and sets, which live as long as the machine.
#ifndef KRO_DET_EPSNORMALIZE_H
#define KRO_DET_EPSNORMALIZE_H

#include <cstdint>

#include "core/dfs.h"
#include "core/kro.h"
#include "det/arcindex.h"
#include "det/strset.h"
#include "shortest/shortest.h"

struct KROEpsNormalizeOptions {
  int32_t mode;             // 0 new machine, 1 the caller's machine (reference taken over), 2 lazy
  float threshold;          // pruning cost threshold; the semiring zero prunes nothing
  int32_t nstates;          // pruning state limit; 0x7fffffff none
  float delta;              // tolerance, kept for callers (the closures compare within 2^-10)
  KROArcFilterFunc filter;  // the epsilon arcs: followed by closures, absent from the result
};

// A state of the result.
struct KROOutState {
  int32_t id;                   // its number
  int32_t state;                // an input state, or 0x7fffffff after the end of the input
  const KROStringSet* pending;  // the output owed; never zero
};

// The private record of an inputrmepsilon machine.
struct KROEpsNormalizeData {
  uintptr_t ao;              // generic arcs-iterator word
  KROArcIndex merge;         // the arcs of the cached state
  SDOptions sdopts;          // closure options: one source, vector and queue kept
  SDInitialStates init;      // sdopts.initial: the one pair below
  SDStatePair source;        // the closure's source (input state, owed set)
  SDVec* vec;                // the closure's distance vector (NULL before the first run)
  SDQueue* queue;            // the closure's queue (NULL before the first run)
  KROStringSetPool* pool;    // strings, sets and the closure's nodes
  DSTHash* outhash;          // of KROOutState, by (state, pending)
  KROOutState* outvec;       // DSTVec by id
  KROStringSetElem* elems;   // DSTVec: the residual set being built
  uint8_t* seen;             // DSTVec by input state, default 0: met by an expansion
  KRO* input;                // one reference held
  float final;               // final weight of the cached state
  int32_t cached;            // the state whose arcs and final weight are held, -1 none
  int32_t nout;              // states made so far
  int32_t nseen;             // input states met
  int32_t failed;            // an error was reported: no more arcs are made
};

extern KROClass enrm_class_rec;  // "inputrmepsilon", id 0, not registered

// {0, zero, 0x7fffffff, 2^-10, KROIEpsArcFilt}
void KRODefaultEpsNormalizeOptions(KROEpsNormalizeOptions* opts, SMR* smr);

// A semiring without division is an error. A machine without a start state gives an
// empty basic machine in every mode (mode 1 releases the caller's reference). Modes 0
// and 1: the expanded result, trimmed, then pruned when a threshold better than zero
// or a state limit below 0x7fffffff is given; mode 0 leaves kro alone, mode 1 takes
// over the caller's reference. Mode 2: the lazy machine, or with a threshold or a
// state limit an expanded pruned machine. NULL after a reported error.
KRO* KROOptEpsNormalize(KRO* kro, KROEpsNormalizeOptions* opts);
KRO* KROEpsNormalize(KRO* kro, int mode);

// The lazy machine over kro (which has a start state); holds a reference to kro.
KRO* enrm_delay(KRO* kro, KROEpsNormalizeOptions* opts);

// The id of the state (key->state, key->pending), made when new.
int32_t new_outst(KROEpsNormalizeData* e, const KROOutState* key);

#endif
