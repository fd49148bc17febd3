// The grammar replace class: machines of a grammar array spliced into the arcs of a top
// machine, with slots optionally optimized on first entry.
//
// The expansion is the replacement expansion of lazy/repexpand.h over the array's
// slots, so a grammar replace machine and a replace machine over the same top and slot
// machines expand to the same states, ids and arcs. Arrays are shared (with a reference
// count) among the machines of one grammar and kept shared through files and copies by
// the grammar archive context. Under the optimize flag, a slot holding a grammar
// replace machine is replaced, the first time a call enters it, by that machine
// epsilon-removed, determinized and minimized; a slot that some holder's states already
// name is left as it is, so no holder is left with states of a machine that is gone.
//
// Costs: as the replacement expansion, O(1) per arc handed out; reading and writing are
// linear in the body, each shared object once.
#ifndef KRO_GRAMMAR_PYLREPLACE_H
#define KRO_GRAMMAR_PYLREPLACE_H

#include <cstdint>

#include "core/kro.h"
#include "grammar/pylio.h"
#include "lazy/repexpand.h"

struct PYLRepData {
  KROGenericArcsCache cache;  // first: the arcs slot is kro_generic_arcs
  KRORepExpand x;             // top (one reference), slots view of the array, tuples
  PYLKroArray* array;         // one reference held
  int32_t optimize;           // nonzero: nested grammar replace slots are optimized
  uint32_t gen;               // the array generation the arcs cache was filled in
};

struct PYLReplaceOptions {
  int32_t optimize;
  PYLKroArray* array;
  int32_t topmode;  // 0 copies of top and array, 1 takes both over, 2 shares both
};

extern KROClass kro_pylreplace_class_rec;  // "pylreplace"

void PYLDefaultReplaceOptions(PYLReplaceOptions* opts);
KRO* PYLOptReplace(KRO* top, PYLReplaceOptions* opts);
KRO* PYLReplace(KRO* top, PYLKroArray* array, int topmode);

// The top machine, the array and the optimize flag (no reference added).
KRO* PYLReplaceGetKro(KRO* kro);
PYLKroArray* PYLReplaceGetKroArray(KRO* kro);
int PYLReplaceGetOpt(KRO* kro);

// Empties every slot of kro's array, then releases kro: breaks the cycles of a grammar
// whose slot machines hold the machine.
void PYLFreeReplace(KRO* kro);

#endif
