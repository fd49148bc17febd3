// The grammar edit class: a wrapped machine with another start state and the final
// cost of one state replaced.
//
// Everything but the start and that one final cost (the other final costs, the
// potentials, the arcs) is the wrapped machine's, answered by its own operations at no
// extra cost. Files, copies and conversions share the wrapped machine through the
// grammar archive context.
#ifndef KRO_GRAMMAR_PYLEDIT_H
#define KRO_GRAMMAR_PYLEDIT_H

#include <cstdint>

#include "core/kro.h"

struct PYLEditData {
  KRO* kro;            // the wrapped machine; one reference held
  int32_t start;       // the start state presented, -1 for the wrapped machine's own
  int32_t finalstate;  // the state whose final cost is replaced (any value)
  float finalcost;     // the final cost presented for finalstate
};

extern KROClass kro_pyledit_class_rec;  // "pyledit"

// A grammar edit machine over kro. mode 0 wraps a copy of kro (the caller keeps kro),
// 1 takes over the caller's reference, 2 shares kro with one more reference; any other
// mode acts as 0.
KRO* PYLEdit(KRO* kro, int start, int finalstate, float finalcost, int mode);

#endif
