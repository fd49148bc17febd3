// The const class: a read-only machine in two flat arrays, one 16-byte record per
// state and one array of all arcs, state after state. The file body is the same two
// arrays behind six header words, so loading maps the file block into memory (or reads
// it, from pipes and unaligned positions) and uses it in place: no copying and no
// per-state allocation. With the verify flag of the read options, one linear pass over
// the states and arcs checks that every index the arrays hold stays inside them.
//
// The proto const indexed class is the same store with one mutator: a state's arcs may
// be replaced by the same number of arcs, in place. The const-indexed classes keep
// their sorted arcs in it.
//
// Both classes compute all 21 property bits once (one KROTest) and keep them.
#ifndef KRO_CLASSES_CONST_H
#define KRO_CLASSES_CONST_H

#include <cstdint>

#include "core/kro.h"

// One state; also the state record of the file body.
struct KROConstState {
  float potential;
  float final;
  int32_t narcs;
  int32_t first;  // index in the arc array of the state's first arc
};
static_assert(sizeof(KROConstState) == 16, "the state record is a file format");

struct KROConstData {
  int32_t start;            // -1 none
  int32_t nstates;
  int32_t narcs;            // all arcs
  KROConstState* states;    // NULL when nstates is 0
  KROArc* arcs;             // the arcs of state 0 first; NULL when there are none
  int32_t mapped;           // 1: states and arcs live in map
  DSTMemMap* map;           // mapped from the file or read into memory
  uint32_t props;           // property values; -1 while they are being computed
  uint32_t known;           // 0 (not computed yet) or all bits
};

extern KROClass kro_const_class_rec;                // "const", id 7
extern KROClass kro_proto_const_indexed_class_rec;  // "proto const indexed", id 0
extern KROClass* KROConstClass;
extern KROClass* KROProtoConstIndexedClass;
extern const KROArcsClass const_arcs_class_rec;     // "const_arcs"

#endif
