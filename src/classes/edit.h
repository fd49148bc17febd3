// The edit class: any machine made editable without touching it. An edit machine keeps
// the unchanged base machine, a mutable overlay machine, and a map from the states the
// user changed to the overlay states holding their new final weight, potential or arcs.
// A state query asks the map (one hash probe, none while the map is empty) and then the
// overlay for what was changed and the base for everything else; added states live
// only in the overlay. Arcs in the overlay carry edit-level destinations.
//
// The base is never written to: the arcs slot, whose array a caller may edit in place
// and hand back through setarcs, gives an unchanged state a copy of the base's arcs in a
// per-machine scratch array (O(arcs of the state) per call); iterators read the base
// directly. The file body stores base and overlay as shared sub-machines plus the map,
// so a small change to a large machine is written as the change.
#ifndef KRO_CLASSES_EDIT_H
#define KRO_CLASSES_EDIT_H

#include <cstdint>

#include "core/kro.h"

struct DSTHash;

enum : uint32_t {
  KRO_EDIT_FINAL = 0x1,      // the final weight comes from the overlay
  KRO_EDIT_POTENTIAL = 0x2,  // the potential comes from the overlay
  KRO_EDIT_ARCS = 0x4,       // the arcs come from the overlay
  KRO_EDIT_ALL = 0x7,        // a state added through the edit machine
};

// One map entry; also the 12-byte entry record of the file body.
struct KROEditEntry {
  int32_t state;   // state of the edit machine
  int32_t ostate;  // its state in the overlay
  uint32_t flags;  // KRO_EDIT_*
};
static_assert(sizeof(KROEditEntry) == 12, "the entry record is a file format");

struct KROEditData {
  KRO* base;     // one reference held; never changed
  KRO* overlay;  // one reference held
  DSTHash* map;  // of KROEditEntry by state, one entry per state at most
  int32_t start;       // start override, -1: the base's start
  int32_t basestates;  // the base's state count at creation, 0 when it cannot count
  int32_t nstates;     // base count raised to one past the largest state in the map
  uint32_t props;
  uint32_t known;
  KROArc* scratch;  // DSTVec: the copy of an unchanged state's arcs the arcs slot hands out
  KROClass rec;     // the machine's own record, with its own capability word
};

extern KROClass kro_edit_class_rec;  // "edit", id 20
extern KROClass* KROEditClass;

// A new edit machine over base with an empty overlay of class cls; base gains one
// reference (the caller keeps its own).
KRO* KROEdit(KRO* base, KROClass* cls);
// A new edit machine over the two machines; takes over the caller's references.
KRO* edit_create(KRO* base, KRO* overlay);

#endif
