// Random deterministic acceptors with equivalent states, for tests of minimization: a
// small random base machine of k states is unfolded into n states, each a copy of a
// base state whose arcs lead to random copies of the base destinations, so that copies
// of one base state are equivalent and at most k states are distinct.
#ifndef KRO_TESTS_SUPPORT_DFA_H
#define KRO_TESTS_SUPPORT_DFA_H

#include <cstdint>
#include <vector>

#include "core/kro.h"
#include "core/semiring.h"

// A basic acceptor of n >= k states over labels 1..nlabels, start 0 (a copy of base
// state 0), ids shuffled otherwise. About one base state in three is final, and the
// last one always. Arc costs and final weights are drawn from weights, or are the
// semiring one when weights is empty. Acyclic: base arcs lead to higher base states.
KRO* RedundantDfa(SYSHandle* h, SMR* smr, uint32_t seed, int k, int n, int nlabels, bool acyclic,
                  const std::vector<float>& weights = {});

#endif
