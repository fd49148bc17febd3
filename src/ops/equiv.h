// The equivalence test of two deterministic, epsilon-free weighted acceptors: whether
// they accept the same strings with the same weights, weights compared within a
// tolerance. Also the arc filter that trimming uses to ignore arcs of weight zero.
//
// Both machines are first brought to a canonical form on working copies: parallel
// arcs merged, useless states trimmed, weights pushed toward the start state and
// rounded to multiples of the tolerance (a tolerance of 0 compares them exactly),
// arcs sorted by label. Then one walk from the pair of start states merges states
// into classes with a union-find structure (union by size, path compression) and stops
// at the first pair whose final weights, arc counts, or labels and weights at some
// arc position differ. On deterministic machines comparing each label's weight at its
// position decides the same as folding label and weight into one code. Cost: the
// copies, one pushing run per machine, a sort of each state's arcs, and a near-linear
// walk over pairs of states.
#ifndef KRO_OPS_EQUIV_H
#define KRO_OPS_EQUIV_H

#include <cstdint>

#include "core/dfs.h"
#include "core/kro.h"

struct SMR;

struct KROEquivOptions {
  float delta;  // pushing tolerance and rounding step; 0 compares weights exactly
};

void KRODefaultEquivOptions(KROEquivOptions* opts, SMR* smr);  // delta 2^-10

// 1 when kro1 and kro2 are equivalent, else 0; both are left alone. Both must be
// deterministic epsilon-free acceptors of one semiring record (an error through kro1's
// handle otherwise). A machine without a start state has the empty language. A
// negative or not-a-number delta is an error.
int32_t KROOptEquiv(KRO* kro1, KRO* kro2, KROEquivOptions* opts);
int32_t KROEquiv(KRO* kro1, KRO* kro2);

// The union-find walk over two prepared machines (basic class, arcs sorted by label,
// costs rounded): 1 when no pair of merged states differs.
int32_t equiv(KRO* m1, KRO* m2);

// 1 when the arc's cost is not the semiring zero of kro (semiring equal), else 0.
int32_t KRONZeroArcFilt(KRO* kro, int32_t state, const KROArc* arc);

#endif
