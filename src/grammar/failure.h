// Failure (phi) classes: label search that follows failure arcs.
//
// A failure machine wraps a machine that can search its arcs by label and gives one
// label, phi, the meaning of a failure transition: when a state has no arc with the
// sought label, the search follows the state's first phi arc and tries again at its
// destination, multiplying the phi costs into the arcs it finally finds. Plain
// iteration and the arcs slot see the wrapped machine unchanged, phi arcs included.
// Three classes differ in the side the search reads: "failure" (both), "input_failure"
// and "output_failure". Over a transducer the both-side form searches input labels and
// is kept in the input form, so that its capability word says what it searches.
//
// Costs: a search is one indexed search per phi step, so a back-off chain of depth d
// costs d + 1 searches; iterators are pooled nodes, nothing is allocated per arc.
// Reading checks once (one depth-first pass over the phi arcs) that phi arcs form no
// cycle but self-loops, so every search ends.
#ifndef KRO_GRAMMAR_FAILURE_H
#define KRO_GRAMMAR_FAILURE_H

#include <cstdint>

#include "core/kro.h"
#include "dst/containers.h"

struct PYLFailureData {
  KRO* kro;      // the wrapped machine; one reference held
  int32_t phi;   // the failure label
  uint8_t side;  // 1 input labels, 2 output labels, 3 both (bit 0x1: input compared)
  DSTPool* nodes;
};

extern KROClass kro_failure_class_rec;         // "failure"
extern KROClass kro_input_failure_class_rec;   // "input_failure"
extern KROClass kro_output_failure_class_rec;  // "output_failure"
extern const KROArcsClass failure_arcs_class_rec;  // "failure arcs"

// A failure machine over kro (the caller's reference passes to it). A wrapped machine
// whose class cannot search the side is converted to the indexed class of that side
// (both-side indexed for acceptors). NULL after a reported failure.
KRO* pylfailure(KRO* kro, int phi, int side);
// pylfailure, then the phi-cycle test ("kro contains phi-cycles other than self loops").
KRO* PYLFailure(KRO* kro, int phi, int side);

// The arc filter of the phi-cycle test: nonzero for an arc whose label on the filter's
// side is the filter's phi. With a NULL machine it stores phi and side instead.
int32_t phi_arc_filter(KRO* kro, int32_t state, const KROArc* arc);
void phi_arc_filter_set(KRO* kro, int32_t phi, int32_t side);
// 1 when the phi arcs of kro (by the filter's values) form no cycle but self-loops.
int32_t no_phi_cycle(KRO* kro);

#endif
