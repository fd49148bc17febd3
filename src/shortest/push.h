// Reweighting and weight pushing.
//
// Reweighting moves weight along the paths of a machine by its stored potentials V:
// toward the final states (V the distances from the start state) an arc s -> t of
// weight w becomes V(s) w / V(t); toward the initial state (V the distances to the
// final states) w V(t) / V(s); final weights change to match. What no arc can take,
// the residual, goes onto the final weights (the default), onto the start state, or
// is dropped. Pushing computes the potentials first and then reweights (costs),
// pushes labels (shortest/labelpush.h), or both, labels first. The flags are those of
// labelpush.h; the direction toward the final states wins when both are set, in every
// step. Time: one pass over the arcs after the potentials (one engine run).
#ifndef KRO_SHORTEST_PUSH_H
#define KRO_SHORTEST_PUSH_H

#include <cstdint>

#include "core/kro.h"
#include "shortest/labelpush.h"

struct KROReweightOptions {
  int32_t mode;    // see lazy/mode.h (2 acts as 0)
  uint32_t flags;  // direction and residual bits
  float total;     // the divisor of final weights (the semiring one by default)
};

struct KROPushOptions {
  int32_t mode;
  uint32_t flags;   // direction, residual, KRO_PUSH_COSTS, KRO_PUSH_LABELS, keep topology
  int32_t queue;    // the potentials' queue discipline
  int32_t generic;  // the potentials' generic flag
  float delta;      // the potentials' delta
};

void KRODefaultReweightOptions(KROReweightOptions* opts, SMR* smr);
// Reports "reweighting not defined for <name> semiring  -- KROReweight" when the
// semiring has no division. A machine without start state, or flags without a
// direction, comes back unchanged (a basic copy outside mode 1).
KRO* KROOptReweight(KRO* kro, KROReweightOptions* opts);
KRO* KROReweight(KRO* kro, unsigned flags, int mode);

void KRODefaultPushOptions(KROPushOptions* opts, SMR* smr);
// With neither KRO_PUSH_COSTS nor KRO_PUSH_LABELS the input comes back unchanged in
// mode 1 (a basic copy otherwise).
KRO* KROOptPush(KRO* kro, KROPushOptions* opts);
KRO* KROPush(KRO* kro, unsigned flags, int mode);

// The plus, over every final state s, of potential(s) times final(s): the machine's
// total weight when the potentials are the distances from the start state.
float sum_final_potentials(KRO* kro);

#endif
