// Reversal: a new basic machine whose paths are the reversed paths of a machine. Every
// arc turns round, a new start state 0 reaches every old final state through an
// epsilon arc carrying the final weight, and the old start state becomes the only
// final state. Source state s becomes state s + 1. Linear in states and arcs.
#ifndef KRO_LAZY_REVERSE_H
#define KRO_LAZY_REVERSE_H

#include "core/kro.h"

// A new basic machine with kro's type, semiring and handle (empty when kro has no
// start state). release 1 releases the caller's reference to kro afterwards; any other
// value leaves kro's count alone. Potentials are copied unchanged (the new start gets
// the semiring one).
KRO* KROReverse(KRO* kro, int release);

#endif
