// Pruning: removes the states and arcs that lie on no path whose weight is within a
// threshold of the best path, and can limit the number of states kept.
//
// Every state gets its distance from the start (one run of the shortest-distance
// engine, best-first by estimate) and its final potential, the distance to the final
// states (computed by the potentials module unless the machine has them). The best
// complete path through a state weighs their product, through an arc the product
// with the arc's cost between them; what is worse than the best path times the
// threshold by more than 2^-10 goes. The engine's state limit forgets the states
// dequeued after the limit, and they go too. A class that can count and delete states
// and set arcs is pruned in place (mode 1); otherwise the survivors are copied into a
// new basic machine in the order the engine reached them. Cost: the potentials run,
// the engine run (which never expands a state whose estimate is beyond the bound)
// and one read of each surviving state's arcs.
#ifndef KRO_SHORTEST_PRUNE_H
#define KRO_SHORTEST_PRUNE_H

#include <cstdint>

#include "core/kro.h"
#include "shortest/shortest.h"

struct KROPruneOptions {
  int32_t mode;               // 1 works on the caller's machine and takes over its reference
  float threshold;            // relative threshold; the semiring zero prunes nothing by weight
  int32_t nstates;            // engine state limit
  int32_t queue;              // engine queue type
  int32_t generic;            // engine generic flag
  float delta;                // engine delta, also the delta of the final potentials
  int32_t usepot;             // nonzero: the machine's own potentials are its final potentials
  SDInitialStates* potinit;   // sources of the final-potential run (reversed machine's ids)
  KROArcFilterFunc filter;    // engine filter
  KROArcCostFunc arccost;     // engine arc cost
  KROFinalCostFunc finalcost; // copied into the engine options
};

// {0, zero, 0x7fffffff, 5, 0, 2^-10, 0, NULL, KROAnyArcFilt, KRODefaultArcCost,
// KROFinalCost}
void KRODefaultPruneOptions(KROPruneOptions* opts, SMR* smr);

// The pruned machine: the input itself when it was pruned in place (mode 1 on a class
// with numstates, deletestates and setarcs), else a new basic machine; mode 1 takes
// over the caller's reference either way. A machine without start state comes back
// as it is (mode 1) or as a basic copy.
KRO* KROOptPrune(KRO* kro, KROPruneOptions* opts);
KRO* KROPrune(KRO* kro, float threshold, int nstates, int mode);

// Adds one state to dst with src's final weight and potential of s; returns its id.
int copy_state(KRO* dst, KRO* src, int s);

#endif
