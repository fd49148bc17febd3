// Best paths: the cheapest successful path of a machine, or its n cheapest, as a new
// basic machine. One run of the shortest-distance engine finds them (in its n-paths
// mode for n > 1, steered by the potentials toward the final states); each path is
// read back through the predecessor links of its super-final node into a chain
// machine, and the chains hang from one common start state by epsilon arcs of weight
// one, in the engine's order (better first; equal weights as the engine's heap leaves
// them). With the unique option the search runs over the epsilon-free, determinized
// machine, expanded only where the search goes, so that the n paths carry n different
// strings. Cost: the engine run (plus the potentials run for n > 1) and the length of
// the paths written.
#ifndef KRO_OPS_BESTPATH_H
#define KRO_OPS_BESTPATH_H

#include <cstdint>

#include "core/kro.h"
#include "shortest/shortest.h"

struct SMR;

struct KROBestPathOptions {
  int32_t npaths;    // paths wanted; default 1
  float threshold;   // engine threshold; the semiring zero is none
  int32_t nstates;   // engine state limit; 0x7fffffff none
  int32_t unique;    // nonzero: distinct strings (n > 1 only)
  int32_t queue;     // not read: the engine's default discipline
  int32_t reserved;  // not read
};

void KRODefaultBestPathOptions(KROBestPathOptions* opts, SMR* smr);

// A new basic machine holding the best paths; kro is left alone. A machine without a
// start state, or npaths <= 0, gives a machine without states. A semiring without
// shortest paths (real, log) is an error through kro's handle.
KRO* KROOptBestPath(KRO* kro, KROBestPathOptions* opts);
KRO* KROBestPath(KRO* kro);
KRO* KROBestPaths(KRO* kro, int npaths, float threshold, int nstates, int unique);

// The chain machine of the path that ends at the super-final node: states 0 .. n - 1
// with kro's potentials of the path's states, the last one final with kro's final
// weight of its state.
KRO* path2kro(SDPathNode* node, KRO* kro);

#endif
