// The mode word of operations: how a caller chooses between rewriting a copy, rewriting
// its own machine, and a lazy machine that computes arcs on demand.
//
//   0  a new basic machine: the basic class copies the input and the operation
//      rewrites the copy; the caller keeps its input untouched.
//   1  the operation rewrites the input itself when the input's class has the
//      capabilities it needs, else a basic conversion of the input (KROConvert, which
//      releases the caller's reference); either way the caller's reference passes to
//      the result.
//   2  a lazy machine holding a reference of its own to the input, or an empty basic
//      machine when the input has no start state (no reference is taken then).
//   any other value, negative ones included, acts as 0.
//
// Operations without a lazy form treat 2 as 0. Choosing costs one capability test and,
// for modes 0 and 1 on a class without the capabilities, one copy of the machine.
#ifndef KRO_LAZY_MODE_H
#define KRO_LAZY_MODE_H

#include <cstdint>

#include "core/kro.h"

enum : int {
  KRO_MODE_COPY = 0,
  KRO_MODE_INPLACE = 1,
  KRO_MODE_LAZY = 2,
};

// The machine an eager operation rewrites in place. Mode 1: kro itself when the
// capability bits of its class under mask are exactly want, otherwise KROConvert of kro
// into the basic class (the caller's reference passes either way). Any other mode: a
// basic copy of kro on kro's handle; kro is untouched. NULL when a copy failed and the
// handle's error operation returned.
KRO* kro_mode_input(KRO* kro, int mode, uint32_t mask, uint32_t want);

// Mode 2 over a source without a start state: the lazy machine would have no states,
// so an empty basic machine of the given type, with kro's semiring and handle, stands
// for it and no reference to kro is taken. Returns true with that machine in *out
// (NULL when creating it failed) when kro has no start state, false otherwise: the
// caller then builds its lazy machine.
bool kro_mode_lazy_empty(KRO* kro, int type, KRO** out);

// The whole dispatch of an operation that has an eager and a lazy form:
//   now(KRO*) -> KRO*   rewrites the given machine in place and returns it;
//   delay(KRO*) -> KRO* builds the lazy machine (or the empty one of kro_mode_lazy_empty).
// Mode 2 calls delay on kro, every other mode calls now on kro_mode_input(kro, ...).
template <class Now, class Delay>
KRO* kro_mode_apply(KRO* kro, int mode, uint32_t mask, uint32_t want, Now now, Delay delay) {
  if (mode == KRO_MODE_LAZY) return delay(kro);
  KRO* m = kro_mode_input(kro, mode, mask, want);
  return m ? now(m) : nullptr;
}

// The state walk of the eager forms: for every state s of the state iterator, in its
// order, edit(s, arcs, n) rewrites the n arcs of the machine's own array (from the
// arcs operation) and returns the count to hand back with setarcs (also 0), or a
// negative count to leave the state alone.
template <class Edit>
void kro_edit_arcs(KRO* kro, Edit edit) {
  KROStates it = KROStatesOpen(kro);
  for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
    KROArc* arcs = nullptr;
    int32_t n = kro->cls->arcs(kro, s, &arcs);
    int32_t kept = edit(s, arcs, n);
    if (kept >= 0) kro->cls->setarcs(kro, s, arcs, kept);
  }
  it.close(&it);
}

#endif
