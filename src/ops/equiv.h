// The equivalence test's module. Here so far: the arc filter that trimming uses to
// ignore arcs of weight zero.
#ifndef KRO_OPS_EQUIV_H
#define KRO_OPS_EQUIV_H

#include <cstdint>

#include "core/dfs.h"
#include "core/kro.h"

// 1 when the arc's cost is not the semiring zero of kro (semiring equal), else 0.
int32_t KRONZeroArcFilt(KRO* kro, int32_t state, const KROArc* arc);

#endif
