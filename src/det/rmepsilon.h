// Epsilon removal: every state gets, in place of its epsilon arcs, the non-epsilon
// arcs of every state of its epsilon closure, weighted by the closure distance, and
// the closure's final weight. Which arcs count as epsilon arcs is an arc filter (by
// default both labels 0).
//
// A closure is one run of the shortest-distance engine from the state over the arcs
// the filter accepts; the engine's distance vector and queue are made once and cleared
// after every state through the list of nodes it reached, and the candidate arcs go
// through the arc index (det/arcindex.h), which merges parallel arcs. Two forms share
// that step: the lazy class "rmepsilon", which computes one state at a time (callers
// that revisit states put it behind the cache class), and the in-place rewrite of a
// mutable machine, which visits the epsilon components in reverse topological order so
// that each closure stops at successors already rewritten and reads their new arcs
// instead of walking their epsilon subgraph again. The in-place rewrite can prune
// arcs against a ceiling from a cost threshold. Time: one closure per state, linear in
// the arcs of the states it reaches (times the engine's queue cost); memory: the
// closure's nodes and the arcs of one state beside the machine.
#ifndef KRO_DET_RMEPSILON_H
#define KRO_DET_RMEPSILON_H

#include <cstdint>

#include "core/dfs.h"
#include "core/kro.h"
#include "det/arcindex.h"
#include "shortest/shortest.h"

struct KRORmEpsilonOptions {
  int32_t mode;             // 0 new machine, 1 the caller's machine (reference taken over), 2 lazy
  int32_t queue;            // queue discipline of the closures (4 shortest-first)
  int32_t queuearg;         // the closures' generic flag
  float threshold;          // pruning cost threshold; the semiring zero prunes nothing
  int32_t nstates;          // pruning state limit; 0x7fffffff none
  float delta;              // tolerance of the closures
  KROArcFilterFunc filter;  // the epsilon arcs: followed by closures, absent from the result
};

// The private record of an rmepsilon machine.
struct KRORmEpsilonData {
  uintptr_t ao;             // generic arcs-iterator word
  KROArcIndex merge;        // the arcs of the cached state
  SDOptions sdopts;         // closure options: one source, vector and queue kept
  SDInitialStates init;     // sdopts.initial: the one pair below
  SDStatePair source;       // the closure's source, rewritten for every state
  SDVec* vec;               // the closure's distance vector (NULL before the first run)
  SDQueue* queue;           // the closure's queue (NULL before the first run)
  SDVec* fwd;               // forward distances when the in-place rewrite prunes, else NULL
  DSTPool* pool;            // closure nodes, returned after every closure
  KRO* input;               // one reference held
  float final;              // closure final weight of the cached state
  float ceiling;            // pruning ceiling; the semiring zero: no pruning
  int32_t cached;           // the state whose arcs and final weight are held, -1 none
};

extern KROClass erem_class_rec;  // "rmepsilon", id 0, not registered

// {0, 4, 0, zero, 0x7fffffff, 2^-10, KROEpsArcFilt}
void KRODefaultRmEpsilonOptions(KRORmEpsilonOptions* opts, SMR* smr);

// Mode 0 and 1: the epsilon-free machine, trimmed, then pruned when a threshold better
// than zero or a state limit below 0x7fffffff is given; mode 1 works on kro (or its
// basic conversion) and takes over the caller's reference. Mode 2: the lazy machine,
// or with a threshold or state limit an expanded pruned basic machine (the threshold
// field of opts is left at the semiring zero then). A machine without a start state
// gives an empty machine in every mode (mode 1: kro trimmed to nothing).
KRO* KROOptRmEpsilon(KRO* kro, KRORmEpsilonOptions* opts);
KRO* KRORmEpsilon(KRO* kro, int mode);

// The lazy machine over kro (which has a start state); holds a reference to kro.
KRO* erem_delay(KRO* kro, KRORmEpsilonOptions* opts);
// Rewrites kro in place (after converting it to the basic class when it cannot set
// arcs and final weights; the reference passes) and returns it; the threshold of opts
// prunes arcs. A machine without a start state comes back unchanged.
KRO* erem_destruct(KRO* kro, KRORmEpsilonOptions* opts);

#endif
