// The char, short and int string classes: one string of labels held as a linear
// acceptor. State i has the single arc labelled with the i-th label to state i + 1, and
// the state after the last label is final with the semiring one; every other state has
// final weight zero. A string of length 0 has no start state and accepts nothing. The
// three classes differ only in the width of a label in their file body: 1, 2 or 4
// bytes, read back sign-extended.
//
// A machine is its label array and a one-arc buffer that the arcs slot fills on
// demand: O(n) memory for n labels, O(1) per state query. The classes count nothing,
// so the state iterator discovers the n + 1 states from the start.
#ifndef KRO_CLASSES_STRING_H
#define KRO_CLASSES_STRING_H

#include <cstdint>

#include "core/kro.h"

struct KROStringData {
  uintptr_t ao;    // the word the generic arcsopen adapter expects first
  KROArc* abuf;    // the one arc handed out by the arcs slot
  int32_t narcs;   // 0 or 1: the count the last arcs call returned
  int32_t* labels; // the n labels, a private copy
  int32_t n;
};

extern KROClass kro_char_string_class_rec;   // "char_string", id 21
extern KROClass kro_short_string_class_rec;  // "short_string", id 22
extern KROClass kro_int_string_class_rec;    // "int_string", id 23
extern KROClass* KROCharStringClass;
extern KROClass* KROShortStringClass;
extern KROClass* KROIntStringClass;

// A new string machine of class cls (one of the three) over a copy of the n labels.
KRO* KROString(const int32_t* labels, int32_t n, KROClass* cls, SMR* smr, SYSHandle* h);

#endif
