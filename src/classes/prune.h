// The prune class: a mutable store like the basic class whose states keep their arcs
// in singly linked lists of pooled nodes rather than arrays, so that arcs are appended,
// overwritten in place and unlinked without moving the others, and unlinked nodes are
// reused by later appends. Its file body is the generic one, with the property words.
//
// Appending or unlinking an arc costs O(1) and no copying; the arcs slot materializes a
// state's list into one reused array only when asked (O(arcs of the state)). Nodes come
// from a pool whose chunks grow geometrically and go back to the handle only with the
// machine.
#ifndef KRO_CLASSES_PRUNE_H
#define KRO_CLASSES_PRUNE_H

#include <cstdint>

#include "core/kro.h"
#include "dst/containers.h"

// One arc node: the arc first (an iterator hands out the node itself as the arc), then
// the link to the next node of the state's list.
struct KROPruneArc {
  KROArc arc;
  KROPruneArc* next;  // NULL on the last node
};

struct KROPruneState {
  float potential;  // a new state has the semiring one
  float final;      // a new state has the semiring zero
  int32_t narcs;    // the length of the list from head
  KROPruneArc* head;  // NULL when the state has no arcs
  KROPruneArc* tail;  // the last node of the list
};

struct KROPruneData {
  KROGenericArcsCache gen;  // behind the arcs slot; its state is -1 after any arc change
  int32_t start;
  int32_t nstates;
  int32_t maxstates;  // 0: no array allocated
  KROPruneState* states;
  uint32_t props;
  uint32_t known;
  DSTPool* nodes;  // of KROPruneArc
};

extern KROClass kro_prune_class_rec;  // "prune", id 18
extern KROClass* KROPruneClass;
extern const KROArcsClass prune_arcs_class_rec;  // "prune arcs"

#endif
