// String potentials: for every state, the output labels that every path through it
// shares on one side. Toward the final states (kind 1) a state's string is the longest
// common suffix of the output strings of the paths from the start state to it; toward
// the initial state (kind 2) the longest common prefix of the output strings of the
// paths from it to the final states. Label pushing moves output labels by these
// strings.
//
// Both come from the shortest-distance engine run over label strings: a weight is an
// interned string (NULL is zero, the empty string one), an arc prepends its output
// label and plus is the longest common prefix. Read forward, prepending builds each
// path's string last label first, so kind 1 stores suffixes reversed; run over the
// reversed machine the strings come out in forward order. Kinds 3 and 4 then cap the
// strings so that pushing by them keeps the topology (no arc ever has to emit two
// labels, no residual chain is added): the caps are the greatest integer lengths
// that satisfy, on every arc, both the one-label bound and the bound that keeps each
// state's string a part of the strings around it, found as shortest distances with
// arc lengths 0 and 1 in both directions from each state's own length. Time: one
// engine run (whose relaxations cost the length of the strings compared), plus for
// the caps one pass that indexes the arcs by destination and one shortest-distance
// pass; all strings live in the pool's region.
#ifndef KRO_SHORTEST_STRPOTENTIALS_H
#define KRO_SHORTEST_STRPOTENTIALS_H

#include <cstdint>

#include "core/kro.h"
#include "shortest/labelstring.h"
#include "shortest/shortest.h"

struct SDStringPool {
  LabelStringPool* strings;  // the interned strings
  DSTPool* nodes;            // the engine's nodes; NULL once the potentials are read
  const LabelString** pot;   // DSTVec by state, default NULL: the potential strings
  SYSHandle* handle;
};

// A pool with its strings and nodes, no potentials yet; NULL after an allocation
// failure was reported.
SDStringPool* sdpool_create(SYSHandle* h);
void sdpool_free(SDStringPool* p);  // NULL is harmless

// The potential string of a state (NULL where the engine reached none).
inline const LabelString* sdpool_pot(const SDStringPool* p, int32_t s) {
  return DSTVecGet(p->pot, static_cast<size_t>(s));
}

// The defaults of the cost engine's options.
void SDStringDefaultOptions(SDOptions* opts, SMR* smr);

// The engine over label strings, nodes from p->nodes (made anew when NULL). Explicit
// sources carry a const LabelString* in their weight. threshold, delta and arccost
// play no part beyond the queue choice.
SDPathNode* kroshorteststring(KRO* kro, SDStringPool* p, SDOptions* opts);

// Computes the potential strings of the given kind into a new pool stored to *out and
// returns the machine they were computed on: the input in mode 1, a basic copy
// otherwise. NULL, with *out untouched, when the machine has no start state or an
// error was reported. Kind 1 and 3 toward the final states, 2 and 4 toward the initial
// state, 3 and 4 capped; any other kind gives every state the empty string. The
// machine itself (potentials included) is never changed.
KRO* krostringpotentials(KRO* kro, SDStringPool** out, int kind, int mode);

// Caps the potential strings of p for kind 3 or 4 (see above); returns kro.
KRO* epsstringpotentials(KRO* kro, SDStringPool* p, int kind);

#endif
