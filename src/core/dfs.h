// Depth-first search over a machine, strongly connected components, the final-state
// predicate, the arc filters and the arc compare functions.
//
// krodfs is one iterative search driven by a visitor callback: an explicit stack of
// frames, each holding the arc that entered a state and that state's open arc
// iterator, so its depth is bounded only by memory. It starts at the start state and
// then takes every id not yet visited as a further root, in increasing order; the
// visitor may skip a tree arc or stop the search. The standard visitor `connected`
// computes Tarjan's strongly connected components together with accessibility,
// coaccessibility and cycle flags; krocomponents runs it over all states. Time is
// linear in states plus arcs; memory is a byte per state for the search, three
// int32 per state and the stack of frames for the components.
#ifndef KRO_CORE_DFS_H
#define KRO_CORE_DFS_H

#include <cstdint>

#include "core/kro.h"

// Events handed to a visitor.
enum : int32_t {
  DFS_CROSS = 0,   // an arc to a state already finished (forward or cross arc)
  DFS_BACK = 1,    // an arc to a state on the current depth-first path
  DFS_TREE = 2,    // an arc that discovers a new state (src -1 for a root)
  DFS_FINISH = 3,  // all arcs of the arc's destination are done (src its parent, or -1)
};

// Result 0 stops the search; 2 on a tree event skips the arc (the state is not
// entered); any other value continues.
using DFSVisitFunc = int32_t (*)(int32_t event, int32_t src, KROArc* arc, void* data);
// Nonzero keeps the arc.
using KROArcFilterFunc = int32_t (*)(KRO* kro, int32_t state, const KROArc* arc);
// Nonzero for a final state.
using KROFinalPredFunc = int32_t (*)(KRO* kro, int32_t state);
// Negative, 0 or positive.
using KROArcCmpFunc = int32_t (*)(void* arg, const KROArc* a, const KROArc* b);

// State flag bytes of the components analysis.
enum : uint8_t {
  KRO_STATE_ACCESSIBLE = 0x1,    // reached from the start state
  KRO_STATE_COACCESSIBLE = 0x2,  // reaches a final state
  KRO_STATE_VISITED = 0x4,
  KRO_STATE_ONSTACK = 0x8,       // on the component stack
};

// Parameters of krocomponents. Callers copy DFSDefaultParams and change fields.
struct DFSParams {
  KROArcFilterFunc filter;  // the arcs the analysis follows
  KROFinalPredFunc final;  // NULL: no state counts as final (the flags then say nothing
                           // of co-accessibility)
  int32_t** scc;   // receives component numbers per state (free with memfree), or NULL
  uint8_t** flags; // receives the DSTVec of state flags (free with DSTVecFree), or NULL
};
extern const DFSParams DFSDefaultParams;  // {KROAnyArcFilt, KROFinalState, NULL, NULL}

struct KROComponentInfo {
  int32_t nconnected;     // states both accessible and coaccessible
  int32_t ncomp;          // strongly connected components
  int32_t naccessible;
  int32_t ncoaccessible;
  uint8_t acyclic;        // 1 when no followed arc closes a cycle
  uint8_t nostartcycle;   // 1 when no followed cycle passes through the start state
};

// The private state of the `connected` visitor.
struct KROConnectedData {
  KRO* kro;
  int32_t keep_all_roots;  // nonzero continues with further roots after the first tree
  uint8_t acyclic;
  uint8_t nostartcycle;
  int32_t counter;         // next depth-first number
  int32_t trees_finished;
  int32_t nconnected;
  int32_t ncomp;
  int32_t* scc;            // DSTVec of component numbers in closing order, or NULL
  int32_t naccessible;
  int32_t ncoaccessible;
  int32_t* dfnum;          // DSTVec
  int32_t* lowlink;        // DSTVec
  uint8_t* flags;          // DSTVec with default 0
  int32_t* sccstack;       // DSTStack of state ids
  KROArcFilterFunc filter;
  KROFinalPredFunc final;
};

// The number of state ids the search covered (every id below it was visited once when
// the visitor never stops the search), 0 when kro has no start state. An arc to a
// state that does not exist is reported through kro's handle and ends the search.
int32_t krodfs(KRO* kro, DFSVisitFunc visit, void* data);

// The visitor of krocomponents and of trimming; data is a KROConnectedData*.
int32_t connected(int32_t event, int32_t src, KROArc* arc, void* data);
// krodfs(kro, connected, d), with the visitor inlined into the search.
int32_t krodfs_components(KRO* kro, KROConnectedData* d);

// An arc with the state it leaves.
struct KROSourcedArc {
  int32_t src;
  KROArc arc;
};
// krodfs_components that also pushes every arc the search reads (the root's pseudo-arc
// aside) onto the DSTStack *arcs, in the order read, so each state's arcs keep their
// order; *pushed counts the pushes, which a stack that could not grow falls short of.
int32_t krodfs_components_arcs(KRO* kro, KROConnectedData* d, KROSourcedArc** arcs,
                               size_t* pushed);

// Components, accessibility and coaccessibility of every state (all states are
// roots). Returns the number of states covered and fills info; component numbers run
// in topological order (the start state's component is 0).
int32_t krocomponents(KRO* kro, DFSParams* p, KROComponentInfo* info);

// Nonzero when the final weight of s is not the semiring zero.
int32_t KROFinalState(KRO* kro, int32_t s);

int32_t KROAnyArcFilt(KRO* kro, int32_t s, const KROArc* arc);   // every arc
int32_t KROEpsArcFilt(KRO* kro, int32_t s, const KROArc* arc);   // both labels 0
int32_t KROIEpsArcFilt(KRO* kro, int32_t s, const KROArc* arc);  // input label 0

// The filter's answer, with the tests of the two epsilon filters inline (hot loops of
// epsilon removal and normalization).
inline bool KROFilterAccepts(KROArcFilterFunc filter, KRO* kro, int32_t s, const KROArc* a) {
  if (filter == KROEpsArcFilt) return a->ilabel == 0 && a->olabel == 0;
  if (filter == KROIEpsArcFilt) return a->ilabel == 0;
  return filter(kro, s, a) != 0;
}

// Whether some arc of s is accepted by the filter.
bool KROHasFilteredArc(KRO* kro, KROArcFilterFunc filter, int32_t s);

// Arc orders. Sorting with KROILabelCmp gives the property "arcs input label sorted",
// with KROOLabelCmp "arcs output label sorted", with KROArcCostCmp (arg: the machine's
// SMR*) "arcs cost sorted", the better cost first.
int32_t KROILabelCmp(void* arg, const KROArc* a, const KROArc* b);  // ilabel, olabel, dest
int32_t KROOLabelCmp(void* arg, const KROArc* a, const KROArc* b);  // olabel, ilabel, dest

// The two label orders as inline functions, for loops that compare many arcs.
inline int32_t kro_cmp3(int32_t a1, int32_t b1, int32_t a2, int32_t b2, int32_t a3, int32_t b3) {
  if (a1 != b1) return a1 < b1 ? -1 : 1;
  if (a2 != b2) return a2 < b2 ? -1 : 1;
  if (a3 != b3) return a3 < b3 ? -1 : 1;
  return 0;
}
inline int32_t kro_ilabel_order(const KROArc* a, const KROArc* b) {
  return kro_cmp3(a->ilabel, b->ilabel, a->olabel, b->olabel, a->nextstate, b->nextstate);
}
inline int32_t kro_olabel_order(const KROArc* a, const KROArc* b) {
  return kro_cmp3(a->olabel, b->olabel, a->ilabel, b->ilabel, a->nextstate, b->nextstate);
}
int32_t KROArcCostCmp(void* smr, const KROArc* a, const KROArc* b);

#endif
