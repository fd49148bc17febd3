// State sorting and topological sort.
//
// krosort renumbers states by a permutation: into a new basic machine, or in place by
// following the permutation's cycles when the class can be rewritten state by state
// and does not renumber states by itself. KROTopSort numbers the strongly connected
// components of the graph of the arcs a filter keeps in topological order; when that
// graph is acyclic every component is one state and the numbers are the permutation.
// Time is linear in states plus arcs; the in-place path holds two arc buffers and one
// byte per state.
#ifndef KRO_SHORTEST_TOPSORT_H
#define KRO_SHORTEST_TOPSORT_H

#include "core/dfs.h"
#include "core/kro.h"

// State s becomes state order[s] (order a permutation of 0..n-1). Mode 1 takes over
// the caller's reference (in place where the class allows); other modes leave the
// input alone and return a new basic machine.
KRO* krosort(KRO* kro, int* order, int n, int mode);

// Renumbers the states topologically when the graph of the arcs filter keeps is
// acyclic; records acyclic and top sorted for KROAnyArcFilt, their input-epsilon forms
// for KROIEpsArcFilt and their epsilon forms for KROEpsArcFilt (set or clear).
KRO* KROTopSort(KRO* kro, KROArcFilterFunc filter, int mode);

#endif
