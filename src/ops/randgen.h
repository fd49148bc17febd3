// Random paths: walks a machine from its start state, choosing at every state one arc
// or stopping there, uniformly or with probability proportional to exp(-cost) (the
// final weight counting as the weight of stopping), and returns the walks as a new
// basic machine: one chain of states per walk, every chain leaving the common start
// state 0. The platform's rand() drives the choices; a seed other than 0 reseeds it
// first. Each step reads one state's arcs twice (total, then the pick): the cost is
// linear in the arcs of the states visited.
#ifndef KRO_OPS_RANDGEN_H
#define KRO_OPS_RANDGEN_H

#include <cstdint>

#include "core/kro.h"

// One step from state s: an arc of s (valid until the next arcs call on kro), or NULL
// to stop. rand() is called once when s has arcs, before the final weight is looked at.
KROArc* choose_arc(KRO* kro, int32_t s, int uniform, int stopatfinal);

// count walks of at most maxlen arcs each; stopatfinal ends a walk at the first final
// state it reaches. The result is a basic machine of kro's type, semiring and handle;
// kro is left alone. Without a start state the result has no states.
KRO* KRORandGen(KRO* kro, int32_t count, int uniform, int stopatfinal, int32_t maxlen,
                int32_t seed);

#endif
