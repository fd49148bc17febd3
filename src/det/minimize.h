// Minimization of deterministic weighted acceptors.
//
// KROOptMinimize turns minimization into a structural problem: weights are pushed
// toward the start state and quantized, and each arc's (input label, output label,
// cost) becomes one label through a key machine. Parallel arcs are then summed, the
// equivalent states merged, the result trimmed and decoded. Acyclic machines are
// merged level by level over their heights (kroacycmin, linear time); others by
// partition refinement (krominimize, O(m log n)). Costless machines skip pushing,
// quantization and encoding, and are accepted over every semiring.
#ifndef KRO_DET_MINIMIZE_H
#define KRO_DET_MINIMIZE_H

#include <cstdint>

#include "core/kro.h"

struct SMR;

struct KROMinimizeOptions {
  int32_t mode;  // 1 takes over the caller's reference; any other value works on a copy
  float delta;   // quantization step and pushing tolerance; 0 compares weights exactly
};

// mode 0, delta 2^-10; smr is not read.
void KRODefaultMinimizeOptions(KROMinimizeOptions* opts, SMR* smr);

// The minimized machine, of the basic class. A machine without a start state gives an
// empty machine. A transducer or a machine that is not deterministic is reported ("KRO
// must be a deterministic acceptor -- KROMinimize"), as is a weighted machine over a
// semiring without division, and a negative or not-a-number delta. Failures go
// through kro's handle; when its error operation returns, the result is NULL.
KRO* KROOptMinimize(KRO* kro, KROMinimizeOptions* opts);
KRO* KROMinimize(KRO* kro, int mode);

// Minimizes an acyclic deterministic acceptor whose weights are encoded into its
// labels (or all one), in place, and returns it; states that no longer have incoming
// arcs stay until the caller trims. When the start state reaches no final state, the
// machine is released and a new empty basic acceptor returned. A cycle is reported
// ("KRO has cycles -- kroacycmin"). Needs the same operations as krominimize.
KRO* kroacycmin(KRO* kro);

#endif
