// Two in-place rewrites that minimization and the equivalence test rely on: the arc
// sum, which merges parallel arcs (same input label, output label and destination)
// into one arc carrying the semiring sum of their costs and drops arcs of cost zero,
// and state forwarding, which applies a state map from a minimizer: arcs and the start
// state are redirected to representatives and states mapped to -1 are deleted.
#ifndef KRO_DET_ARCSUM_H
#define KRO_DET_ARCSUM_H

#include "core/kro.h"

// mode 1 works on kro when its class has setarcs (else its basic conversion), any
// other mode on a basic copy. The arcs are sorted by input label first unless the
// machine is known to be (then only adjacent parallel arcs are merged).
KRO* KROArcSum(KRO* kro, int mode);

// map has one entry per state: a state id or -1. Needs numstates, start, arcs,
// setarcs, setstart and deletestates. Arcs into states mapped to -1 (or into no state)
// are dropped; a machine without a start state keeps none.
void kroforward(KRO* kro, int* map);

#endif
