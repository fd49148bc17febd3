// Completion and complement.
//
// The completion of a machine is a lazy acceptor with an added sink (state 0; state i
// is state i - 1 of the wrapped machine) that answers every non-zero label from every
// state: with the wrapped arcs of that input label when there are any, else with one
// default arc to the sink. Its arcs exist only through label search: an iterator yields
// nothing until a label is sought, and the arcs slot reports an error, which is how
// composition recognises a machine it may only search. With the complement flag the
// final weights are inverted (one becomes zero, everything else one), which turns a
// costless, deterministic, epsilon-free acceptor into one of the complement language.
//
// A search costs one search of the wrapped machine, which is made searchable by input
// label once, through an input-indexed cache, when its class cannot search; the
// completion keeps no table of its own.
#ifndef KRO_OPS_COMPLETE_H
#define KRO_OPS_COMPLETE_H

#include <cstdint>

#include "core/kro.h"

struct DSTPool;

struct KROCompleteOptions {
  int32_t mode;        // every mode gives the lazy machine
  int32_t complement;  // nonzero inverts the final weights
  float cost;          // weight of every default arc
};

struct KROCompleteData {
  KRO* kro;  // the wrapped machine, searchable by input label; one reference held
  DSTPool* nodes;
  int32_t complement;
  float cost;
};

struct KROCompleteNode {
  KROArcs inner;  // the wrapped state's arcs, or the empty iterator at the sink
  KROArc out;
  int32_t mode;  // 0 the default arc is pending, 1 wrapped arcs follow, 2 nothing
  KROCompleteData* owner;
};

extern KROClass kro_complete_class_rec;              // "complete"
extern const KROArcsClass complete_arcs_class_rec;  // "complement arcs"

void KRODefaultCompleteOptions(KROCompleteOptions* opts, SMR* smr);  // {0, 0, one}
KRO* KROOptComplete(KRO* kro, KROCompleteOptions* opts);
KRO* KROComplete(KRO* kro, int mode);
// The lazy complement, default arcs of weight one.
KRO* kro_complement(KRO* kro);
KRO* complete_delay(KRO* kro, KROCompleteOptions* opts);

#endif
