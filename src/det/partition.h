// Partition-refinement minimization of a deterministic acceptor that may contain
// cycles. Two states are equivalent when they agree in finality and, label by label,
// lead to equivalent states; the coarsest such partition is found by refining blocks
// of states by the predecessor sets of other blocks (Hopcroft's rule: after a split,
// only the smaller half needs to serve as a splitter again), and each block then
// collapses into its lowest state.
//
// Time O(m log n) for n states and m arcs: the reversed machine is built once into
// flat arrays, labels are renumbered densely, and the partition lives in one array of
// states ordered by block, so marking and splitting are constant-time swaps. Memory is
// a few int32 per state and two per arc.
#ifndef KRO_DET_PARTITION_H
#define KRO_DET_PARTITION_H

#include "core/kro.h"

// Minimizes kro in place and returns it. kro must have numstates, start, final,
// potential, arcs, setarcs, setstart, setpotential and deletestates; its weights are
// taken to be encoded into the labels (or all one). Each merged block is represented
// by its lowest state, whose potential becomes the semiring sum of the block's
// potentials; arcs and the start state are redirected to representatives, and the
// states that lose their incoming arcs stay until the caller trims the machine.
KRO* krominimize(KRO* kro);

#endif
