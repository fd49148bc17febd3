// Weighted determinization of acceptors and transducers.
//
// A state of the result is a weighted subset of input states; each element carries
// the output labels read but not yet emitted (its residual string). A state's arcs
// are computed when asked for, by merging the arcs of its elements' states in one
// heap ordered by input label, destination and output string: each input label gives
// one arc whose weight is the sum of the label's paths and whose output is the label
// every path starts with (else epsilon), and the weights and residuals left over make
// the destination subset. At states whose residuals end in final states, flush arcs
// emit what is left one label at a time, their input labels taken from the option
// label upwards (all epsilon with label 0). The result is the lazy class
// "determinize"; KROOptDeterminize also expands it into a basic machine, or prunes it
// by a cost threshold and a state limit through potentials and the cache class.
//
// Cost: each state's arcs cost one heap operation per input arc of its elements'
// states; subsets and residual strings are interned once (subsets hashed on their
// states and residual pointers, residuals in a label-string pool), so a revisited
// subset costs one hash and one comparison of its elements.
#ifndef KRO_DET_DETERMINIZE_H
#define KRO_DET_DETERMINIZE_H

#include <cstdint>

#include "core/kro.h"

struct SMR;

struct KRODeterminizeOptions {
  int32_t mode;     // 0 new expanded machine, 1 takes over the input, 2 lazy machine
  int32_t label;    // first input label of the flush arcs; 0: all flush arcs epsilon
  float threshold;  // pruning cost threshold; the semiring zero prunes nothing
  int32_t nstates;  // pruning state limit; 0x7fffffff none
  float delta;      // subsets whose weights differ by at most delta are one state
};

extern KROClass det_class_rec;  // "determinize", id 0

// {0, 0, zero, 0x7fffffff, 2^-10}
void KRODefaultDeterminizeOptions(KRODeterminizeOptions* opts, SMR* smr);

// The determinized machine. Without a threshold or state limit: the lazy machine
// (mode 2) or its expansion into a basic machine; with either, a pruned basic machine
// in every mode. Mode 1 takes over the caller's reference to kro. A machine without a
// start state comes back as itself (mode 1) or as a new empty basic machine.
KRO* KROOptDeterminize(KRO* kro, KRODeterminizeOptions* opts);
KRO* KRODeterminize(KRO* kro, int mode);

// The lazy machine over kro with the label and delta of opts; it holds its own
// reference to kro.
KRO* det_delay(KRO* kro, KRODeterminizeOptions* opts);

// Arcs ascending by input label, destination, output label, then cost (the better
// cost first under the semiring at arg).
int32_t KROINOCLabelCmp(void* smr, const KROArc* a, const KROArc* b);

#endif
