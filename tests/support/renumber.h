// The order in which the text writer prints states: the start state first, then every
// other state in increasing id. A machine read back from its printed text has its
// states numbered in that order.
#ifndef KRO_TESTS_SUPPORT_RENUMBER_H
#define KRO_TESTS_SUPPORT_RENUMBER_H

#include "core/kro.h"

// A basic machine equal to kro (any class with numstates) with state i being the i-th
// state in printing order: same type, semiring, weights, potentials and arcs in the
// order of kro's arcs operation.
KRO* InPrintingOrder(SYSHandle* h, KRO* kro);

#endif
