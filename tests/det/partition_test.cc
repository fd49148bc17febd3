// Partition refinement and acyclic minimization against a brute-force Moore
// refinement: the classes of equivalent states are computed by repeated relabelling
// until nothing changes, and the minimized machine must be exactly the quotient that
// those classes give (or, for the acyclic algorithm, have as many states and the same
// relation).
#include "det/partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "det/arcsum.h"
#include "det/minimize.h"
#include "shortest/connect.h"
#include "support/dfa.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// Moore refinement: class numbers of the states of a machine whose weights are all in
// its labels (finality, then arcs by label and destination class).
std::vector<int> MooreClasses(KRO* kro) {
  int n = kro->cls->numstates(kro);
  SMR* smr = kro->smr;
  std::vector<int> cls(n, 0);
  int count = 0;
  for (;;) {
    std::map<std::tuple<int, bool, std::vector<std::pair<int, int>>>, int> ids;
    std::vector<int> next(n);
    for (int s = 0; s < n; s++) {
      KROArc* arcs = nullptr;
      int na = kro->cls->arcs(kro, s, &arcs);
      std::vector<std::pair<int, int>> sig;
      for (int i = 0; i < na; i++) sig.push_back({arcs[i].ilabel, cls[arcs[i].nextstate]});
      std::sort(sig.begin(), sig.end());
      bool f = !smr->equal(smr, kro->cls->final(kro, s), smr->zero);
      auto key = std::make_tuple(cls[s], f, sig);
      auto it = ids.find(key);
      next[s] = it == ids.end() ? (ids[key] = static_cast<int>(ids.size())) : it->second;
    }
    cls = next;
    if (static_cast<int>(ids.size()) == count) return cls;
    count = static_cast<int>(ids.size());
  }
}

int NumClasses(KRO* kro) {
  std::vector<int> cls = MooreClasses(kro);
  return cls.empty() ? 0 : *std::max_element(cls.begin(), cls.end()) + 1;
}

// The quotient by the oracle's classes: each class held by its lowest state, whose
// potential sums the class's in ascending order, then trimmed.
KRO* Quotient(KRO* kro, const std::vector<int>& cls) {
  KROPtr copy(KROBasicClass->copy(kro, KROBasicClass, kro->handle));
  KRO* m = copy.get();
  SMR* smr = m->smr;
  int n = static_cast<int>(cls.size());
  std::map<int, int> lowest;
  std::vector<int> map(n);
  for (int s = 0; s < n; s++) {
    auto it = lowest.find(cls[s]);
    if (it == lowest.end()) {
      lowest[cls[s]] = s;
      map[s] = s;
    } else {
      map[s] = it->second;
      m->cls->setpotential(m, it->second,
                           smr->plus(smr, m->cls->potential(m, s), m->cls->potential(m, it->second)));
    }
  }
  kroforward(m, map.data());
  return KROConnect(copy.release(), 1);
}

// What the minimizers receive: trimmed, arcs sorted and parallel arcs summed.
KRO* Prepared(KRO* kro) { return KROArcSum(KROConnect(kro, 0), 1); }

TEST(Partition, MatchesMooreRefinement) {
  TestHandle h;
  struct Row {
    int k, n, nlabels;
  };
  const Row rows[] = {{1, 1, 1}, {2, 6, 2}, {4, 12, 2}, {6, 30, 3}, {10, 60, 4}};
  for (SMR* smr : {SMRTropical, SMRLog, SMRReal})
    for (const Row& row : rows)
      for (uint32_t seed = 0; seed < 30; seed++) {
        SCOPED_TRACE(std::string(smr->name) + " k " + std::to_string(row.k) + " n " +
                     std::to_string(row.n) + " seed " + std::to_string(seed));
        KROPtr in(RedundantDfa(h, smr, seed, row.k, row.n, row.nlabels, false));
        KROPtr prepared(Prepared(in.get()));
        std::vector<int> cls = MooreClasses(prepared.get());
        KROPtr want(Quotient(prepared.get(), cls));
        KROPtr got(KROConnect(krominimize(KROBasicClass->copy(prepared.get(), KROBasicClass, h)), 1));
        EXPECT_EQ(Describe(got.get()), Describe(want.get()));
        // Minimal: no two states of the result are equivalent.
        EXPECT_EQ(NumClasses(got.get()), got->cls->numstates(got.get()));
      }
}

TEST(Partition, EdgeCases) {
  TestHandle h;
  // No states: unchanged.
  KROPtr empty(MakeBasic(h, 0, SMRTropical, 0, -1, {}, {}));
  EXPECT_EQ(krominimize(empty.get()), empty.get());
  EXPECT_EQ(Describe(empty.get()), "type 0 start -1\n");
  // Every state distinguishable: unchanged.
  KROPtr chain(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 2}, {2, 2, 2, 0, 0}},
                         {{2, 0}}));
  std::string before = Describe(chain.get());
  krominimize(chain.get());
  EXPECT_EQ(Describe(chain.get()), before);
  // Two cycles reading the same labels collapse into one; the lower state of each
  // class holds it. States 1 and 3 are a-b cycles from 0 with the same finality.
  KROPtr cycles(MakeBasic(h, 0, SMRTropical, 5, 0,
                          {{0, 1, 1, 0, 1}, {0, 2, 2, 0, 3}, {1, 3, 3, 0, 2}, {2, 3, 3, 0, 1},
                           {3, 3, 3, 0, 4}, {4, 3, 3, 0, 3}},
                          {{1, 0}, {3, 0}}));
  KROPtr m(KROConnect(krominimize(KROBasicClass->copy(cycles.get(), KROBasicClass, h)), 1));
  EXPECT_EQ(Describe(m.get()),
            "type 0 start 0\n0 final=Infinity pot=0\n  1:1/0 -> 1\n  2:2/0 -> 1\n"
            "1 final=0 pot=0\n  3:3/0 -> 2\n2 final=Infinity pot=0\n"
            "  3:3/0 -> 1\n");
  // Labels far apart and negative ones are ranked, not used as indices.
  KROPtr wide(MakeBasic(h, 0, SMRTropical, 4, 0,
                        {{0, -7, -7, 0, 1}, {0, 2000000000, 2000000000, 0, 2}, {1, 5, 5, 0, 3},
                         {2, 5, 5, 0, 3}},
                        {{3, 0}}));
  krominimize(wide.get());
  KROPtr w(KROConnect(wide.release(), 1));
  EXPECT_EQ(w->cls->numstates(w.get()), 3);
}

TEST(AcycMin, MatchesMooreRefinement) {
  TestHandle h;
  struct Row {
    int k, n, nlabels;
  };
  const Row rows[] = {{1, 1, 1}, {2, 5, 2}, {4, 12, 2}, {6, 24, 3}, {8, 40, 3}};
  for (SMR* smr : {SMRTropical, SMRLog, SMRReal})
    for (const Row& row : rows)
      for (uint32_t seed = 0; seed < 30; seed++) {
        SCOPED_TRACE(std::string(smr->name) + " k " + std::to_string(row.k) + " n " +
                     std::to_string(row.n) + " seed " + std::to_string(seed));
        KROPtr in(RedundantDfa(h, smr, seed, row.k, row.n, row.nlabels, true));
        KROPtr prepared(Prepared(in.get()));
        int nclasses = NumClasses(prepared.get());
        KROPtr got(KROConnect(kroacycmin(KROBasicClass->copy(prepared.get(), KROBasicClass, h)), 1));
        EXPECT_EQ(got->cls->numstates(got.get()), nclasses);
        EXPECT_TRUE(SameRelation(Enumerate(prepared.get()), Enumerate(got.get()), smr));
      }
}

TEST(AcycMin, Levels) {
  TestHandle h;
  // Two final states without arcs (height 0) merge into the higher one; 1, 2 and 6
  // have the same label into merged destinations and merge into the lowest one; 5 has
  // the same label as they but a longer path, so it stays apart.
  KROPtr m(MakeBasic(h, 0, SMRTropical, 7, 0,
                     {{0, 1, 1, 0, 1}, {0, 2, 2, 0, 2}, {0, 3, 3, 0, 5}, {1, 4, 4, 0, 3},
                      {2, 4, 4, 0, 4}, {5, 4, 4, 0, 6}, {6, 4, 4, 0, 3}},
                     {{3, 0}, {4, 0}}));
  KROPtr got(KROConnect(kroacycmin(KROBasicClass->copy(m.get(), KROBasicClass, h)), 1));
  EXPECT_EQ(Describe(got.get()),
            "type 0 start 0\n0 final=Infinity pot=0\n  1:1/0 -> 1\n  2:2/0 -> 1\n  3:3/0 -> 3\n"
            "1 final=Infinity pot=0\n  4:4/0 -> 2\n2 final=0 pot=0\n"
            "3 final=Infinity pot=0\n  4:4/0 -> 1\n");
  // A start state that reaches no final state gives an empty acceptor.
  KROPtr dead(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}}, {}));
  KROPtr e(kroacycmin(KROBasicClass->copy(dead.get(), KROBasicClass, h)));
  EXPECT_EQ(Describe(e.get()), "type 0 start -1\n");
  // A cycle is reported.
  KROPtr cyc(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 0}}, {{1, 0}}));
  EXPECT_EQ(ErrorOf([&] { kroacycmin(cyc.get()); }), "KRO has cycles -- kroacycmin");
}

}  // namespace
