// The legacy kro1 class: machines of an older body format whose final states carry no
// weight. A state is final or not, and a final state has the semiring one. Converting a
// machine to this class keeps unweighted finals and turns each weighted final into an
// epsilon arc, carrying the weight, to one extra final state. The class is read-only
// apart from its semiring.
//
// Each state keeps its arcs as they were read (an acceptor's output label words are not
// used); the arcs slot copies a state's arcs into one buffer, sized for the largest
// state, giving acceptors their output labels: O(arcs of the state) per call.
#ifndef KRO_CLASSES_KRO1_H
#define KRO_CLASSES_KRO1_H

#include <cstdint>

#include "core/kro.h"

enum : uint32_t {
  KRO1_TRANSDUCER = 0x10,      // flags: the machine is a transducer
  KRO1_CONVERTED = 0x80000000,  // flags: made by conversion, not read
  KRO1_FINAL = 0x80000000,      // fflags: final with the semiring one
};

struct KRO1State {
  uint32_t fflags;
  uint32_t w1, w2;  // two weight words, kept and written as read; unused
  int32_t narcs;
  int32_t maxarcs;  // capacity of arcs, 0: not allocated
  KROArc* arcs;     // as stored {ilabel, olabel, cost, nextstate}
};

struct KRO1Data {
  uintptr_t ao;   // the word the generic arcsopen adapter expects first
  uint32_t flags;
  int32_t nstates;
  int32_t maxstates;  // capacity of states, 0: not allocated
  int32_t start;
  KRO1State* states;
  KROArc* abuf;     // maxarcs arcs, handed out by the arcs slot
  int32_t maxarcs;  // the largest arc count of any state
};

extern KROClass kro_kro1_class_rec;  // "kro1", id 1
extern KROClass* KRO1Class;

#endif
