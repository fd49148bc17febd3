// Synchronization: rewrites a transducer so that along every path input and output
// labels advance together. Each arc emits one input and one output label while both
// sides have one to give; labels that one side reads ahead of the other wait in delay
// strings, and what still waits at a final state goes out on a closing chain of flush
// arcs into the flush state.
//
// The lazy class "normalize" numbers its states (input state, pending input labels,
// pending output labels) densely in discovery order; the pending labels are interned,
// so a state is one word in a table. At most one of the two delays is ever non-empty,
// and its length is the difference between the non-epsilon input and output labels
// read so far; a cycle on which that difference changes would make the machine
// infinite, so such an input is refused when the lazy machine is made (one
// depth-first pass over the input, skipped when the input is known to be acyclic).
// Asking a state's arcs costs one pass over the input state's arcs and a few table
// lookups per arc, whatever the delays' lengths. With a cost threshold or a state
// limit the lazy machine is expanded through the cache and pruned.
#ifndef KRO_OPS_SYNCHRONIZE_H
#define KRO_OPS_SYNCHRONIZE_H

#include <cstdint>

#include "core/kro.h"

struct SMR;

struct KROSynchronizeOptions {
  int32_t mode;     // 0 new machine, 1 also releases the caller's input, 2 lazy (unpruned)
  float threshold;  // pruning threshold; the semiring zero prunes nothing
  int32_t nstates;  // state limit; 0x7fffffff none
  float delta;      // 2^-10; not read
};

// The flush state's input state: it has no arcs of its own.
inline constexpr int32_t KRO_SYNC_FLUSH = 0x7fffffff;

extern KROClass sync_class_rec;  // "normalize", id 0, not registered

// {0, the semiring's zero, 0x7fffffff, 2^-10}.
void KRODefaultSynchronizeOptions(KROSynchronizeOptions* opts, SMR* smr);

// Mode 2 without pruning returns the lazy machine (holding its own reference to kro);
// every other case a new basic machine, the pruned expansion when a threshold or a
// state limit is given (in every mode). Mode 1 takes over the caller's reference. A
// machine without a start state comes back itself in mode 1, otherwise as an empty
// basic machine. NULL after an error the handle's error operation returned from.
KRO* KROOptSynchronize(KRO* kro, KROSynchronizeOptions* opts);
KRO* KROSynchronize(KRO* kro, int mode);

// The lazy machine over kro (which takes a reference of its own), or NULL when kro's
// delays would grow without bound (reported through kro's handle) or an allocation
// failed.
KRO* sync_delay(KRO* kro, KROSynchronizeOptions* opts);

#endif
