// Connection (trimming) and partial copy.
//
// KROOptConnect removes the states that lie on no successful path: states that reach
// no final state and, unless the caller keeps every root, states that the start state
// does not reach. One depth-first search with the accessibility and coaccessibility
// visitor marks the states to keep; the others are then deleted in place (mode 1 on a
// class that can delete states) or the kept ones are copied into a new basic machine
// by KROPartialCopy. Time is linear in states plus arcs; memory is three int32 and a
// byte per state for the search, and a map of one int32 per state for a copy.
#ifndef KRO_SHORTEST_CONNECT_H
#define KRO_SHORTEST_CONNECT_H

#include <cstdint>

#include "core/dfs.h"
#include "core/kro.h"

struct KROConnectOptions {
  int32_t mode;            // 1 works on the caller's machine and takes over its reference
  int32_t keep_all_roots;  // nonzero keeps coaccessible states the start does not reach
  KROArcFilterFunc filter; // arcs for which it returns 0 are not followed
  KROFinalPredFunc final;  // which states count as final
};

void KRODefaultConnectOptions(KROConnectOptions* opts);  // {0, 0, KROAnyArcFilt, KROFinalState}

// The connected machine, marked connected: the input itself when it was changed in
// place, else a new basic machine. Mode 2 acts as 0: there is no lazy connection.
KRO* KROOptConnect(KRO* kro, KROConnectOptions* opts);
KRO* KROConnect(KRO* kro, int mode);

// A new basic machine holding the listed states (ascending ids), renumbered by their
// position in the list; arcs into unlisted states are dropped. Listing every state of
// a machine that counts its states copies it whole with cls's copy operation.
KRO* KROPartialCopy(KRO* kro, KROClass* cls, int* states, int n);

#endif
