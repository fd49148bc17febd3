// Arc sorting: the arcs of every state ordered by a caller's arc compare function,
// eagerly in a mutable machine (an in-place heap sort per state) or lazily through the
// class "arcsort", which sorts a state's arcs when they are asked for into one buffer
// the machine reuses. Sorting with one of the three standard compare functions also
// establishes the matching sortedness property.
#ifndef KRO_LAZY_ARCSORT_H
#define KRO_LAZY_ARCSORT_H

#include <cstdint>

#include "core/dfs.h"
#include "core/kro.h"

// The private record of the lazy class, allocated zeroed from the source's handle.
// ao comes first: the class's arcsopen is kro_generic_arcsopen over its arcs slot.
struct KROArcSortData {
  uintptr_t ao;       // the word of kro_generic_arcsopen
  KRO* src;           // the source; the lazy machine holds one reference to it
  KROArc* buf;        // DSTVec: the sorted arcs of the state asked last
  KROArcCmpFunc cmp;  // the order
  void* arg;          // cmp's first argument (the semiring record for KROArcCostCmp)
};

extern KROClass kro_arcsort_class_rec;  // "arcsort"

// mode (lazy/mode.h): in place when the class has setarcs and does not reorder arcs by
// itself (the arcreordering capability), else converted to basic first.
KRO* KROArcSort(KRO* kro, KROArcCmpFunc cmp, void* arg, int mode);

// Sorts n arcs in place under cmp with the heap sort every arc sort here uses, so two
// sorts of the same array under the same order give the same result, ties included.
void kro_sort_arcs(SYSHandle* h, KROArc* arcs, int32_t n, KROArcCmpFunc cmp, void* arg);

// The sortedness bit a compare function establishes, by the function's identity:
// 0x1 KROILabelCmp, 0x2 KROOLabelCmp, 0x4 KROArcCostCmp, 0 any other.
uint32_t compar_props(KROArcCmpFunc cmp);

// The steps: sort a mutable machine in place (recording the sortedness bit where the
// class has setprops), and build the lazy machine (an empty basic machine when kro
// has no start state).
KRO* arcsort_now(KRO* kro, KROArcCmpFunc cmp, void* arg);
KRO* arcsort_delay(KRO* kro, KROArcCmpFunc cmp, void* arg);

#endif
