/*
 * Provides brute-force references for testing algorithms. RandomMachine builds small random basic
 * machines. Paths lists every successful path by a depth-first walk over a Snapshot taken once
 * through the class operations. Enumerate sums path weights per input and output string pair into
 * a Relation. SameRelation, KBestPaths and KBestStrings compare or rank these results, and the
 * Format functions print one entry per line.
 */
#include "support/oracle.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "core/basic.h"

namespace {

// Weights exact in float32 whose sums and products stay exact for the short paths of
// random machines (except log sums).
std::vector<float> weight_table(SMR* smr, bool negative) {
  while (smr->base) smr = smr->base;
  // Derived semirings follow their chain to the base and use the base's table; any id other than
  // 1, 2, 4 and 5 gets the tropical table.
  switch (smr->id) {
    case 1:  // trivial
      return {0.0f};
    case 2:  // boolean
      return {1.0f};
    case 4:  // real
      return {1.0f, 0.5f, 0.25f, 2.0f, 1.5f};
    case 5:  // log
      // Negative weights are added only when asked for.
      if (negative) return {0.0f, 0.5f, 1.0f, 2.0f, -0.5f};
      return {0.0f, 0.5f, 1.0f, 2.0f, 3.0f};
    default:  // tropical
      if (negative) return {0.0f, 0.5f, 1.0f, 2.0f, -0.5f, -1.0f};
      return {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f};
  }
}

// A small deterministic generator: the standard engines are fixed by the standard, the
// distributions are not, so draws are made from the raw engine output.
struct Rng {
  std::mt19937 eng;
  explicit Rng(uint32_t seed) : eng(seed) {}
  // below(n) draws from 0..n-1, and returns 0 when n is 0 instead of taking a remainder by zero.
  uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(eng() % n) : 0; }
  // The top 24 bits of a draw are compared with p scaled by 2^24. With p of 0.25 the test passes
  // for draws below 4194304, a quarter of the time; p of zero or less never passes, and p of one
  // or more always does.
  bool chance(double p) { return p > 0 && (eng() >> 8) < p * double(1u << 24); }
};

// A machine read through its class operations into plain vectors.
struct Snapshot {
  int32_t start = -1;
  std::vector<float> finals;
  std::vector<std::vector<KROArc>> arcs;
};

Snapshot snapshot(KRO* kro) {
  Snapshot snap;
  snap.start = kro->cls->start(kro);
  KROStates it = KROStatesOpen(kro);
  for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
    // finals and arcs grow to cover the highest state seen, so states may come in any order; ids
    // that are skipped get weight zero and no arcs.
    if (static_cast<size_t>(s) >= snap.finals.size()) {
      snap.finals.resize(s + 1, kro->smr->zero);
      snap.arcs.resize(s + 1);
    }
    snap.finals[s] = kro->cls->final(kro, s);
    KROArcs ai = kro->cls->arcsopen(kro, s);
    for (KROArc* a = KROArcsNext(ai); a != &KRONoArc; a = KROArcsNext(ai)) snap.arcs[s].push_back(*a);
    KROArcsClose(ai);
  }
  it.close(&it);
  return snap;
}

struct PathLister {
  SMR* smr;
  const Snapshot& snap;
  size_t max_paths;
  std::vector<char> coaccessible, onpath;
  std::vector<PathEntry> paths;
  Labels in, out;
  bool failed = false;

  // Any id below the snapshot's size counts as a state, including ids the iterator skipped.
  bool is_state(int32_t s) const { return s >= 0 && static_cast<size_t>(s) < snap.finals.size(); }

  // States from which a final state can be reached, by a fixpoint over the arcs.
  void mark_coaccessible() {
    size_t n = snap.finals.size();
    coaccessible.assign(n, 0);
    for (size_t s = 0; s < n; s++)
      coaccessible[s] = !smr->equal(smr, snap.finals[s], smr->zero);
    // Passes repeat until one marks nothing new; each pass reaches at least one arc further back
    // from the finals, so at most n+1 passes run.
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t s = 0; s < n; s++) {
        if (coaccessible[s]) continue;
        for (const KROArc& a : snap.arcs[s])
          if (is_state(a.nextstate) && coaccessible[a.nextstate]) {
            coaccessible[s] = changed = true;
            break;
          }
      }
    }
  }

  // Depth-first from s; w is the product of costs from the start, and in and out hold the
  // non-epsilon labels of the path so far.
  void walk(int32_t s, float w) {
    if (failed) return;
    float f = snap.finals[s];
    if (!smr->equal(smr, f, smr->zero)) {
      // A path is recorded at every final state it reaches, with weight w times the final weight,
      // and the walk still continues through that state's arcs; products that come out zero are
      // not recorded.
      float pw = smr->times(smr, w, f);
      if (!smr->equal(smr, pw, smr->zero)) paths.push_back({in, out, pw});
      // The check comes after the push, so the failure fires at max_paths+1 entries; failed then
      // unwinds every pending frame.
      if (paths.size() > max_paths) {
        ADD_FAILURE() << "more than " << max_paths << " successful paths";
        failed = true;
        return;
      }
    }
    // onpath marks the states on the current path and is cleared on the way back, so another
    // branch may reach the same state again.
    onpath[s] = 1;
    for (const KROArc& a : snap.arcs[s]) {
      int32_t t = a.nextstate;
      if (!is_state(t)) {
        ADD_FAILURE() << "arc from state " << s << " to " << t << ", which is no state";
        failed = true;
        return;
      }
      // Arcs into states that cannot reach a final are skipped, so a cycle fails the run only when
      // a successful path can pass through it.
      if (!coaccessible[t]) continue;
      if (onpath[t]) {
        ADD_FAILURE() << "a successful path runs through the cycle at state " << t;
        failed = true;
        return;
      }
      // Label 0 adds nothing to the strings; the same tests below pop exactly what was pushed.
      if (a.ilabel) in.push_back(a.ilabel);
      if (a.olabel) out.push_back(a.olabel);
      walk(t, smr->times(smr, w, a.cost));
      if (a.ilabel) in.pop_back();
      if (a.olabel) out.pop_back();
      if (failed) return;
    }
    onpath[s] = 0;
  }
};

// Better weight first, then the strings; a strict weak order for every built-in
// semiring (trivial ties everything).
bool better(SMR* smr, const PathEntry& a, const PathEntry& b) {
  // The semiring's less decides first; on equal weights, the input strings are compared and then
  // the outputs, so inputs {1,2} come before {1,3}.
  if (smr->less(smr, a.weight, b.weight)) return true;
  if (smr->less(smr, b.weight, a.weight)) return false;
  if (a.in != b.in) return a.in < b.in;
  return a.out < b.out;
}

std::string labels_text(const Labels& l) {
  // "-" stands for an empty string, so an all-epsilon side still shows.
  if (l.empty()) return "-";
  std::string s;
  for (size_t i = 0; i < l.size(); i++) s += (i ? " " : "") + std::to_string(l[i]);
  return s;
}

std::string entry_text(const Labels& in, const Labels& out, float w, SMR* smr) {
  char buf[SMR_COST_TEXT_MAX];
  SMRCostToA(smr, buf, w);
  return labels_text(in) + " : " + labels_text(out) + " / " + buf + "\n";
}

bool close_enough(SMR* smr, float a, float b, float tol) {
  // a == b also accepts equal infinities.
  if (smr->equal(smr, a, b) || a == b) return true;
  // An infinity or NaN that did not match the other value is never close.
  if (std::isinf(a) || std::isinf(b) || std::isnan(a) || std::isnan(b)) return false;
  // The tolerance is relative to the larger magnitude but never tighter than absolute. With tol
  // 0.001, 1000 and 1000.5 pass (0.5 <= 1.0005), while 0.1 and 0.1015 fail (0.0015 > 0.001).
  float scale = std::max({1.0f, std::fabs(a), std::fabs(b)});
  return std::fabs(a - b) <= tol * scale;
}

}  // namespace

KRO* RandomMachine(SYSHandle* h, const RandomOptions& opts, uint32_t seed) {
  Rng rng(seed);
  SMR* smr = opts.smr;
  KRO* m = KROOptCreate(opts.type, KROBasicClass, smr, h);
  // A negative count acts as zero; a machine with no states is returned empty and without a start.
  int n = std::max(opts.nstates, 0);
  if (n == 0) return m;
  m->cls->addstates(m, n);
  std::vector<float> weights = weight_table(smr, opts.negative);
  // Only arcs can draw the semiring zero, with chance zero_prob; final weights always come from
  // the table.
  auto weight = [&](bool arc) {
    if (arc && rng.chance(opts.zero_prob)) return smr->zero;
    return weights[rng.below(static_cast<uint32_t>(weights.size()))];
  };
  auto label = [&]() {
    // An eps draw gives label 0; otherwise labels run 1..nlabels, and an nlabels below one counts
    // as one.
    return rng.chance(opts.eps) ? 0 : 1 + static_cast<int32_t>(rng.below(std::max(opts.nlabels, 1)));
  };

  // order[r] is the state at rank r; acyclic machines have arcs only to higher ranks.
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Unless an acyclic machine must be topologically sorted, ranks are a Fisher–Yates shuffle of
  // the ids.
  if (!(opts.acyclic && opts.top_sorted))
    for (int i = n - 1; i > 0; i--) std::swap(order[i], order[rng.below(i + 1)]);

  // An acyclic machine with one state has no pair of distinct ranks, so it gets no arcs.
  int narcs = opts.acyclic && n < 2 ? 0 : std::max(opts.narcs, 0);
  for (int k = 0; k < narcs; k++) {
    int32_t from, to;
    if (opts.acyclic) {
      // a is a rank in 0..n-2 and b a higher rank up to n-1. With n = 4 and a = 1, b is 2 plus a
      // draw below 2, so 2 or 3.
      uint32_t a = rng.below(n - 1);
      uint32_t b = a + 1 + rng.below(n - 1 - a);
      from = order[a];
      to = order[b];
    } else {
      from = static_cast<int32_t>(rng.below(n));
      to = static_cast<int32_t>(rng.below(n));
    }
    int32_t i = label();
    // Type 0 reuses the input label as the output label.
    int32_t o = opts.type == 0 ? i : label();
    KROArc arc = {i, o, weight(true), to};
    m->cls->addarcs(m, from, &arc, 1);
  }
  for (int32_t s = 0; s < n; s++)
    if (rng.chance(opts.final_prob)) m->cls->setfinal(m, s, weight(false));
  if (opts.ensure_final) {
    // An acyclic machine uses its highest-rank state, where rank-increasing paths can end; a
    // cyclic one uses a random state. An existing final weight is kept.
    int32_t f = opts.acyclic ? order[n - 1] : static_cast<int32_t>(rng.below(n));
    if (smr->equal(smr, m->cls->final(m, f), smr->zero)) m->cls->setfinal(m, f, weight(false));
  }
  // The start is the lowest-rank state, or none when opts.start is false.
  m->cls->setstart(m, opts.start ? order[0] : -1);
  return m;
}

std::vector<SMR*> AllSemirings() { return {SMRTrivial, SMRBoolean, SMRTropical, SMRReal, SMRLog}; }

std::vector<PathEntry> Paths(KRO* kro, size_t max_paths) {
  Snapshot snap = snapshot(kro);
  PathLister lister{kro->smr, snap, max_paths, {}, {}, {}, {}, {}};
  // With no start there are no successful paths; a start id outside the snapshot is reported as a
  // test failure.
  if (snap.start < 0) return {};
  if (!lister.is_state(snap.start)) {
    ADD_FAILURE() << "start state " << snap.start << " is no state";
    return {};
  }
  lister.mark_coaccessible();
  lister.onpath.assign(snap.finals.size(), 0);
  // A start that cannot reach a final gives no paths; the walk begins with the semiring one.
  if (lister.coaccessible[snap.start]) lister.walk(snap.start, kro->smr->one);
  return std::move(lister.paths);
}

Relation Enumerate(KRO* kro, size_t max_paths) {
  SMR* smr = kro->smr;
  Relation r;
  for (PathEntry& p : Paths(kro, max_paths)) {
    auto key = std::make_pair(std::move(p.in), std::move(p.out));
    // Paths with the same input and output strings are combined with plus; in the real semiring,
    // paths of 0.5 and 0.25 on the same strings give 0.75.
    auto [at, fresh] = r.emplace(key, p.weight);
    if (!fresh) at->second = smr->plus(smr, at->second, p.weight);
  }
  // Pairs whose sum is zero are dropped, so a Relation holds only pairs with a nonzero weight.
  for (auto it = r.begin(); it != r.end();)
    it = smr->equal(smr, it->second, smr->zero) ? r.erase(it) : std::next(it);
  return r;
}

::testing::AssertionResult SameRelation(const Relation& want, const Relation& got, SMR* smr,
                                        float tol) {
  std::string diff;
  // Every difference is collected instead of stopping at the first, so the report lists each
  // missing, mismatched and extra pair.
  for (const auto& [key, w] : want) {
    auto it = got.find(key);
    if (it == got.end())
      diff += "missing: " + entry_text(key.first, key.second, w, smr);
    else if (!close_enough(smr, w, it->second, tol))
      diff += "weight:  " + entry_text(key.first, key.second, it->second, smr) +
              "  wanted " + entry_text(key.first, key.second, w, smr);
  }
  for (const auto& [key, w] : got)
    if (!want.count(key)) diff += "extra:   " + entry_text(key.first, key.second, w, smr);
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "relations differ\n" << diff;
}

std::vector<PathEntry> KBestPaths(KRO* kro, size_t k) {
  std::vector<PathEntry> paths = Paths(kro);
  SMR* smr = kro->smr;
  // stable_sort keeps discovery order among paths that better ranks as equal, so results repeat
  // from run to run.
  std::stable_sort(paths.begin(), paths.end(),
                   [smr](const PathEntry& a, const PathEntry& b) { return better(smr, a, b); });
  // When there are fewer than k paths, all of them are returned.
  if (paths.size() > k) paths.resize(k);
  return paths;
}

std::vector<PathEntry> KBestStrings(const Relation& r, SMR* smr, size_t k) {
  std::vector<PathEntry> entries;
  for (const auto& [key, w] : r) entries.push_back({key.first, key.second, w});
  std::stable_sort(entries.begin(), entries.end(),
                   [smr](const PathEntry& a, const PathEntry& b) { return better(smr, a, b); });
  if (entries.size() > k) entries.resize(k);
  return entries;
}

std::string FormatRelation(const Relation& r, SMR* smr) {
  std::string s;
  for (const auto& [key, w] : r) s += entry_text(key.first, key.second, w, smr);
  return s;
}

std::string FormatPaths(const std::vector<PathEntry>& paths, SMR* smr) {
  std::string s;
  for (const PathEntry& p : paths) s += entry_text(p.in, p.out, p.weight, smr);
  return s;
}
