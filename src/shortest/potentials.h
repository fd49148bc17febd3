// Potentials: a weight per state computed by the shortest-distance engine. Forward
// potentials are the distances from the start state (or from explicit sources) to
// every state; final potentials are the distances from every state to the final
// states, final weights included, computed as forward distances on the reversed
// machine; the trivial choice gives every state the semiring's one.
//
// The result is the "potentials" class, a wrapper that answers potential from a
// vector of the computed weights and forwards start, final and arcs to the machine it
// wraps. Mode 1 writes the weights into the machine itself where its class can store
// potentials, mode 0 converts the wrapper into a basic machine. Computing costs one
// engine run (plus one reversal toward the final states); the wrapper keeps one float
// per state.
#ifndef KRO_SHORTEST_POTENTIALS_H
#define KRO_SHORTEST_POTENTIALS_H

#include <cstdint>

#include "core/kro.h"
#include "shortest/shortest.h"

struct KROPotentialsOptions {
  int32_t mode;               // 0 basic machine, 1 into the input, 2 the wrapper
  int32_t queue;              // engine queue type (0 automatic)
  int32_t generic;            // engine generic flag
  SDInitialStates* initial;   // engine sources; NULL: the start state with weight one
  float threshold;            // engine threshold
  int32_t nstates;            // engine state limit
  float delta;                // engine delta
  int32_t direction;          // 1 from the start, 2 to the final states, else one
  KROArcFilterFunc filter;    // engine filter
  KROArcCostFunc arccost;     // engine arc cost
  KROFinalCostFunc finalcost; // carried with the options; not given to the engine
};

// The private record of the wrapper.
struct KROPotentialsData {
  KRO* src;        // the wrapped machine; one reference held
  float* pot;      // DSTVec by state, default the semiring's zero
  int32_t nstates; // states are 0 .. nstates-1
  uint32_t props;  // KRO_PROP_INITIAL_POTENTIAL, KRO_PROP_FINAL_POTENTIAL or 0
};

extern KROClass kro_potentials_class_rec;  // "potentials", id 0

void KRODefaultPotentialsOptions(KROPotentialsOptions* opts, SMR* smr);

// The machine with the potentials: the wrapper (mode 2), the input itself (mode 1
// where its class has setpotential) or a new basic machine. Mode 1 takes over the
// caller's reference to kro; modes 0 and 2 leave it with the caller (the wrapper holds
// one of its own). A machine without start state gives an empty basic machine, except
// in mode 1 where a class with setpotential returns the input untouched.
KRO* KROOptPotentials(KRO* kro, KROPotentialsOptions* opts);
KRO* KROPotentials(KRO* kro, int direction, int mode);

// Computes the potentials and builds the wrapper (an empty basic machine when kro has
// no start state). NULL when the engine or an allocation reported an error.
KRO* potentials_delay(KRO* kro, KROPotentialsOptions* opts);

// Potentials that count output-epsilon arcs: every state is a source weighted by its
// own potential (direction 2: the state of the reversed machine), under the
// shortest-first queue, with arcs weighing 1.0 when their output label is epsilon and
// 0.0 otherwise (the final pseudo-arc 0.0). In the tropical semiring a state's
// potential becomes the least source potential plus the number of output epsilons on
// the way.
KRO* kroepspotentials(KRO* kro, int direction, int mode);

#endif
