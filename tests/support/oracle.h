// Random small machines and a brute-force oracle for their weighted relation.
//
// The generator draws a basic machine from a seed: acceptor or transducer, any
// semiring, acyclic (arcs follow a hidden topological order, so ids need not be
// sorted) or cyclic (self-loops included), with epsilons on either side. Weights come
// from a short table per semiring whose values are exact in float32, so that tropical
// and real results compare exactly; log sums are compared with a tolerance.
//
// The oracle reads a machine only through its class operations (any class, lazy ones
// included), then lists every successful path from the start state: input string and
// output string with epsilons left out, and the path weight (times of the arc costs
// and the final weight). Summing paths with equal strings by the semiring plus gives
// the relation. Only machines whose successful paths have no cycle can be listed; a
// cycle on a successful path, a bad destination or too many paths is a test failure.
//
// Typical use in a test of an operation:
//
//   TestHandle h;
//   for (uint32_t seed = 0; seed < 200; seed++) {
//     RandomOptions opts;              // a tropical acceptor, 5 states, acyclic
//     opts.type = 1;                   // a transducer
//     opts.smr = SMRLog;
//     KROPtr in(RandomMachine(h, opts, seed));
//     Relation want = Enumerate(in.get());
//     KROPtr out(SomeOperation(in.get(), 0));
//     EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), opts.smr)) << "seed " << seed;
//   }
//
// In the trivial semiring one equals zero, so no state is final and every relation
// is empty; the other four semirings give non-empty relations for most seeds.
//
// KBestPaths lists the best successful paths (not summed), KBestStrings the best
// entries of a relation, both ordered by the semiring's less with ties broken by the
// strings, so that best-path operations can be checked too.
#ifndef KRO_TESTS_SUPPORT_ORACLE_H
#define KRO_TESTS_SUPPORT_ORACLE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/kro.h"
#include "core/semiring.h"

struct RandomOptions {
  int type = 0;             // 0 acceptor, 1 transducer
  SMR* smr = SMRTropical;   // any record, min semirings included
  int nstates = 5;          // 0 gives an empty machine without start state
  int narcs = 8;            // arcs drawn (an acyclic machine of one state gets none)
  int nlabels = 3;          // labels are drawn from 1..nlabels
  double eps = 0.2;         // chance of label 0 (per side for transducers)
  bool acyclic = true;      // arcs follow a random topological order
  bool top_sorted = false;  // acyclic only: the topological order is the id order
  double final_prob = 0.3;  // chance that a state is final
  bool ensure_final = true; // the last state of the order (or a random one) is final
  bool start = true;        // the first state of the order is the start; else none
  double zero_prob = 0.0;   // chance that an arc weight is the semiring zero
  bool negative = false;    // tropical and log: weights below one are drawn too
};

// A basic machine drawn from opts with the given seed; the same seed and options always
// give the same machine.
KRO* RandomMachine(SYSHandle* h, const RandomOptions& opts, uint32_t seed);

// The five built-in semirings, for loops over "every semiring".
std::vector<SMR*> AllSemirings();

using Labels = std::vector<int32_t>;

// One successful path (or, from KBestStrings, one relation entry).
struct PathEntry {
  Labels in, out;  // epsilons left out
  float weight;
};

// (input string, output string) -> weight, entries of weight zero left out.
using Relation = std::map<std::pair<Labels, Labels>, float>;

// Every successful path of kro whose weight is not the semiring zero, in depth-first
// order of arcs. A cycle on a successful path, a destination that is no state, or more
// than max_paths paths adds a test failure and returns the paths found so far.
std::vector<PathEntry> Paths(KRO* kro, size_t max_paths = 200000);

// The relation of kro: Paths summed by strings with the semiring plus.
Relation Enumerate(KRO* kro, size_t max_paths = 200000);

// Equal keys and weights equal within tol relative to max(1, |weight|) (equal
// infinities match). On failure the message lists every differing entry.
::testing::AssertionResult SameRelation(const Relation& want, const Relation& got, SMR* smr,
                                        float tol = 1e-3f);

// The k best successful paths of kro, or the k best entries of a relation: better
// weight first (smr's less), then input and output strings ascending.
std::vector<PathEntry> KBestPaths(KRO* kro, size_t k);
std::vector<PathEntry> KBestStrings(const Relation& r, SMR* smr, size_t k);

// One entry per line: "1 2 : 3 / 0.5" (input labels, output labels, weight as cost
// text); an empty string is written as "-".
std::string FormatRelation(const Relation& r, SMR* smr);
std::string FormatPaths(const std::vector<PathEntry>& paths, SMR* smr);

#endif
