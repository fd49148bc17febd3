// The indexed, epsilon and grouped classes: machines kept in an inner store whose arcs
// are held in a fixed order per state, with what that order allows.
//
// Each class wraps a store (a basic machine, or a proto const indexed machine for the
// const-indexed classes) and puts every state's arcs into one of three orders, on the
// input side, the output side, or both (both-side classes take acceptors only):
//   indexed   ascending by label, so seeklabel is one binary search;
//   epsilon   epsilon arcs first, in the order they came;
//   grouped   equal labels adjacent, the epsilon group first.
// All of them count each state's epsilon arcs once, on demand, and position iterators
// at the epsilon or the non-epsilon arcs in constant time. Sorting is in place in the
// store's own arrays: O(n log n) per state for the indexed order, O(n) for the others
// (the grouped order chains arcs through a small per-state hash table of labels, so
// labels of any value, negative or huge, cost nothing beyond the state's arcs).
//
// A body is the store's body under the class's own header. Reading checks that every
// state's arcs are in the class's order (one linear scan; for a const body, when the
// read verifies it) and rejects a file that is not, so that label searches and epsilon
// positions always agree with the arcs.
#ifndef KRO_CLASSES_INDEXED_H
#define KRO_CLASSES_INDEXED_H

#include <cstdint>

#include "core/kro.h"

struct KROIndexData;

// A class's arc order: puts the n arcs of one state in order, in place; side 0 orders
// by input label, 1 by output label.
using KROIndexSortFunc = void (*)(KROArc* arcs, int32_t n, int32_t side, KROIndexData* d);

// One slot of the label table of the grouped order: open addressing over a power-of-two
// table sized for the state being ordered.
struct KROGroupSlot {
  int32_t label;
  int32_t head;  // -2 empty slot; -1 label seen, chain emitted; else its last arc
};

struct KROIndexData {
  KRO* store;     // the inner machine; one reference held
  int32_t* neps;  // DSTVec: epsilon arcs per state on the side, -1 not counted
  const KROArcsClass* acls;
  int32_t side;  // 0 input labels, 1 output labels
  KROIndexSortFunc sort;
  KROArc* gbuf;         // DSTVec: grouped order scratch, the arcs in their new order
  KROGroupSlot* ghead;  // DSTVec: grouped order scratch, the label table
  int32_t* gnext;       // DSTVec: grouped order scratch, per arc the previous arc of
                        // its label (-1 none)
};

// The number of arcs whose label on side is 0.
int32_t counteps(const KROArc* arcs, int32_t n, int32_t side);

void indexed_arcsort(KROArc* arcs, int32_t n, int32_t side, KROIndexData* d);
void epsilon_arcsort(KROArc* arcs, int32_t n, int32_t side, KROIndexData* d);
void grouped_arcsort(KROArc* arcs, int32_t n, int32_t side, KROIndexData* d);

// A new machine of class cls over a store. With storecls, kro is copied into a new
// store of that class and every state's arcs are put in order (kro stays the caller's);
// without, kro itself becomes the store (the caller's reference passes to the result,
// and is released on failure) and its arcs are taken as they are.
KRO* make_index(KRO* kro, KROClass* cls, KROClass* storecls, const KROArcsClass* acls, SYSHandle* h,
                KROIndexSortFunc sort);

// Slot operations of every record; the store answers what it can. The const-indexed
// records hold the error fillers in place of the mutators.
int32_t indexed_numstates(KRO* kro);
int32_t indexed_start(KRO* kro);
float indexed_final(KRO* kro, int32_t s);
float indexed_potential(KRO* kro, int32_t s);
int32_t indexed_numarcs(KRO* kro, int32_t s);
int32_t indexed_numeps(KRO* kro, int32_t s);
int32_t indexed_arcs(KRO* kro, int32_t s, KROArc** out);
KROArcs indexed_arcsopen(KRO* kro, int32_t s);
void indexed_free(KRO* kro);
uint32_t indexed_props(KRO* kro, uint32_t* known);
void indexed_setsmr(KRO* kro, SMR* smr);
int32_t indexed_write(FILE* fp, KRO* kro, KROClass* cls, KROWriteOptions* wo);

// The read operations share this: the store's body through storecls's read, then the
// index over it; name is the reading operation for messages.
KRO* indexed_read_body(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro, KROClass* storecls,
                       const KROArcsClass* acls, KROIndexSortFunc sort, const char* name);

extern KROClass kro_indexed_class_rec;
extern KROClass kro_input_indexed_class_rec;
extern KROClass kro_output_indexed_class_rec;
extern KROClass kro_const_indexed_class_rec;
extern KROClass kro_const_input_indexed_class_rec;
extern KROClass kro_const_output_indexed_class_rec;
extern KROClass kro_epsilon_class_rec;
extern KROClass kro_input_epsilon_class_rec;
extern KROClass kro_output_epsilon_class_rec;
extern KROClass kro_grouped_class_rec;
extern KROClass kro_input_grouped_class_rec;
extern KROClass kro_output_grouped_class_rec;

extern KROClass* KROIndexedClass;
extern KROClass* KROInputIndexedClass;
extern KROClass* KROOutputIndexedClass;
extern KROClass* KROConstIndexedClass;
extern KROClass* KROConstInputIndexedClass;
extern KROClass* KROConstOutputIndexedClass;
extern KROClass* KROEpsilonClass;
extern KROClass* KROInputEpsilonClass;
extern KROClass* KROOutputEpsilonClass;
extern KROClass* KROGroupedClass;
extern KROClass* KROInputGroupedClass;
extern KROClass* KROOutputGroupedClass;

extern const KROArcsClass unindexed_arcs_class_rec;       // "unindexed_arcs"
extern const KROArcsClass input_indexed_arcs_class_rec;   // "input_indexed_arcs"
extern const KROArcsClass output_indexed_arcs_class_rec;  // "output_indexed_arcs"

#endif
