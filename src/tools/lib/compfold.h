// What krocompose, krointersect and krodifference do after their fold: expand the lazy
// result first when asked (-1), then prune it to a cost threshold or a state limit, or
// trim it, or leave it lazy (-d), so that without -1 the composition is computed while
// the pruning or trimming reads it.
#ifndef KRO_TOOLS_LIB_COMPFOLD_H
#define KRO_TOOLS_LIB_COMPFOLD_H

#include <cstdint>

#include "core/kro.h"

struct KROFoldTail {
  bool onepass = false;      // -1: expand into a basic machine before the rest
  bool noconnect = false;    // -d: no trimming when there is no pruning
  int32_t nstates = 0x7fffffff;  // -n
};

// The machine to write for the fold's result acc, whose reference it takes over (the
// caller releases the machine returned); threshold is a cost of smr (its zero: no
// threshold).
KRO* KROFoldFinish(KRO* acc, SMR* smr, float threshold, const KROFoldTail& tail);

#endif
