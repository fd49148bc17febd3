// Cost arithmetic: rewrites the arc costs, final weights and potentials of a machine
// with a fixed sequence of steps (exponential, logarithm, multiply and add, clamp at
// zero), for every state or one, for every arc or the arcs of one input label. One
// pass over the states and their arcs, rewriting arcs in place.
#ifndef KRO_OPS_ARITH_H
#define KRO_OPS_ARITH_H

#include <cstdint>

#include "core/kro.h"

// The flag word of KROArith.
enum : uint32_t {
  KRO_ARITH_ARCS = 0x1,       // rewrite arc costs
  KRO_ARITH_FINALS = 0x2,     // rewrite final weights
  KRO_ARITH_POTENTIALS = 0x4, // rewrite potentials
  KRO_ARITH_ZEROS = 0x8,      // rewrite weights equal to the semiring zero too
  KRO_ARITH_EXP = 0x10,       // first x := exp(x)
  KRO_ARITH_LOG = 0x20,       // then x := log(x)
  KRO_ARITH_CLAMP = 0x40,     // finally a negative result becomes 0
};

// One weight: exp and log as the flags ask (each rounded to single precision), then
// mult * x + add as one fused multiply-add in double precision rounded once, then the
// clamp.
float cstarith(uint32_t flags, float cost, double mult, double add);

// Rewrites the weights the flags select, at every state (state -1) or at state alone,
// on every arc (label -1) or on the arcs with that input label; a label leaves final
// weights and potentials alone. inplace 1 rewrites kro itself (converted to the basic
// class first when its class cannot set what is rewritten; the caller's reference
// passes to the result); any other value rewrites a basic copy and leaves kro alone.
KRO* KROArith(KRO* kro, uint32_t flags, double mult, double add, int32_t state, int32_t label,
              int inplace);

#endif
