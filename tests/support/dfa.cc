/*
 * Builds a random deterministic acceptor with redundant states. A base machine of k states is
 * drawn first, then each of n states is assigned a base state, and every arc of a copy goes to a
 * randomly chosen copy of the base arc's target. State ids other than 0 are shuffled, and
 * MakeBasic builds the result.
 */
#include "support/dfa.h"

#include <algorithm>
#include <random>

#include "support/machines.h"

KRO* RedundantDfa(SYSHandle* h, SMR* smr, uint32_t seed, int k, int n, int nlabels, bool acyclic,
                  const std::vector<float>& weights) {
  std::mt19937 rng(seed);
  auto pick = [&](int m) { return static_cast<int>(rng() % static_cast<unsigned>(m)); };
  auto weight = [&] {
    return weights.empty() ? smr->one : weights[pick(static_cast<int>(weights.size()))];
  };
  struct BaseArc {
    int label, to;
    float cost;
  };
  std::vector<std::vector<BaseArc>> base(k);
  std::vector<float> fin(k, smr->zero);
  for (int s = 0; s < k; s++) {
    // The last base state is always final, so there is at least one final state.
    if (pick(3) == 0 || s == k - 1) fin[s] = weight();
    // Each label is used at most once per base state, which keeps every copy deterministic.
    for (int l = 1; l <= nlabels; l++) {
      if (pick(3) == 0 || (acyclic && s == k - 1)) continue;
      // In acyclic mode the target is drawn from s+1..k-1; the last base state never gets here
      // because that range would be empty.
      int to = acyclic ? s + 1 + pick(k - s - 1) : pick(k);
      base[s].push_back({l, to, weight()});
    }
  }
  std::vector<int> of(n);
  std::vector<std::vector<int>> copies(k);
  for (int i = 0; i < n; i++) {
    // The first k states copy base states 0..k-1 in order, so every base state has at least one
    // copy and copies[a.to] is never empty.
    of[i] = i < k ? i : pick(k);
    copies[of[i]].push_back(i);
  }
  std::vector<ArcSpec> arcs;
  std::vector<std::pair<int, float>> finals;
  for (int i = 0; i < n; i++) {
    for (const BaseArc& a : base[of[i]]) {
      const auto& cs = copies[a.to];
      arcs.push_back({i, a.label, a.label, a.cost, cs[pick(static_cast<int>(cs.size()))]});
    }
    if (!smr->equal(smr, fin[of[i]], smr->zero)) finals.push_back({i, fin[of[i]]});
  }
  std::vector<int> perm(n);
  for (int i = 0; i < n; i++) perm[i] = i;
  // Position 0 is left out of the shuffle, so state 0 stays the start and remains a copy of base
  // state 0.
  std::shuffle(perm.begin() + 1, perm.end(), rng);
  for (auto& a : arcs) {
    a.from = perm[a.from];
    a.to = perm[a.to];
  }
  for (auto& f : finals) f.first = perm[f.first];
  return MakeBasic(h, 0, smr, n, 0, arcs, finals);
}
