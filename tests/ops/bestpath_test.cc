#include "ops/bestpath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// The n best paths of random machines have the weights of the oracle's n best, in
// order, and each is a further path of the input; with n > 1 every path hangs from
// state 0 by an epsilon arc of weight one.
TEST(BestPath, AgreesWithTheOracle) {
  for (SMR* smr : {SMRTropical, SMRBoolean}) {
    for (uint32_t seed = 0; seed < 150; seed++) {
      TestHandle h;
      RandomOptions o;
      o.smr = smr;
      o.type = seed % 3 == 0 ? 0 : 1;
      o.nstates = 2 + seed % 7;
      o.narcs = 3 + seed % 12;
      o.final_prob = 0.4;
      o.negative = seed % 4 == 0;
      KROPtr in(RandomMachine(h, o, seed));
      std::vector<PathEntry> all = Paths(in.get());
      for (int k : {1, 2, 3, 7}) {
        SCOPED_TRACE(std::string(smr->name) + " seed " + std::to_string(seed) + " k " +
                     std::to_string(k));
        std::vector<PathEntry> want = KBestPaths(in.get(), static_cast<size_t>(k));
        KROPtr out(KROBestPaths(in.get(), k, smr->zero, 0x7fffffff, 0));
        std::vector<PathEntry> got = Paths(out.get());
        ASSERT_EQ(got.size(), want.size());
        std::vector<bool> used(all.size());
        for (size_t i = 0; i < got.size(); i++) {
          EXPECT_EQ(got[i].weight, want[i].weight) << "path " << i;
          size_t j = 0;
          while (j < all.size() && (used[j] || all[j].in != got[i].in ||
                                    all[j].out != got[i].out || all[j].weight != got[i].weight))
            j++;
          ASSERT_LT(j, all.size()) << "path " << i << " is no further path of the input";
          used[j] = true;
        }
        if (k > 1 && !got.empty()) {
          KRO* m = out.get();
          ASSERT_EQ(m->cls->start(m), 0);
          KROArc* a = nullptr;
          int32_t n = m->cls->arcs(m, 0, &a);
          ASSERT_EQ(n, static_cast<int32_t>(got.size()));
          for (int32_t i = 0; i < n; i++) {
            EXPECT_EQ(a[i].ilabel, 0);
            EXPECT_EQ(a[i].olabel, 0);
            EXPECT_EQ(a[i].cost, smr->one);
          }
        }
      }
    }
  }
}

// A path on a cycle: the k best go round it 0, 1, ... times.
TEST(BestPath, RoundACycle) {
  TestHandle h;
  KROPtr in(
      MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.5f, 1}, {1, 2, 2, 1, 1}}, {{1, 0.25f}}));
  KROPtr out(KROBestPaths(in.get(), 3, INFINITY, 0x7fffffff, 0));
  std::vector<PathEntry> got = Paths(out.get());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].in, (Labels{1}));
  EXPECT_EQ(got[1].in, (Labels{1, 2}));
  EXPECT_EQ(got[2].in, (Labels{1, 2, 2}));
  EXPECT_EQ(got[2].weight, 2.75f);
}

// The one-path result is a chain carrying the input's potentials, its last state the
// final weight of the path's last state.
TEST(BestPath, OnePathIsAChainWithPotentials) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 1, SMRTropical, 4, 3,
                      {{3, 1, 2, 1, 0}, {3, 4, 4, 0.5f, 2}, {0, 0, 3, 2, 1}, {2, 5, 0, 4, 1}},
                      {{1, 0.5f}}));
  for (int32_t s = 0; s < 4; s++) in->cls->setpotential(in.get(), s, static_cast<float>(s) + 10);
  KROPtr out(KROBestPath(in.get()));
  EXPECT_EQ(Describe(out.get()),
            "type 1 start 0\n0 final=Infinity pot=13\n  1:2/1 -> 1\n1 final=Infinity pot=10\n"
            "  0:3/2 -> 2\n2 final=0.5 pot=11\n");
}

TEST(BestPath, EmptyResults) {
  struct Row {
    const char* name;
    int start;
    bool reachable_final;
    int npaths;
    int want_states;
  };
  const Row rows[] = {
      {"no start state", -1, true, 1, 0},
      {"no start state, n paths", -1, true, 3, 0},
      {"no paths asked", 0, true, 0, 0},
      {"a negative number of paths", 0, true, -2, 0},
      {"final states out of reach, one path", 0, false, 1, 0},
      {"final states out of reach, n paths: the start state alone", 0, false, 3, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestHandle h;
    KROPtr in(MakeBasic(h, 0, SMRTropical, 3, r.start, {{0, 1, 1, 1, 1}, {2, 2, 2, 0, 1}},
                        {{r.reachable_final ? 1 : 2, 0}}));
    KROPtr out(KROBestPaths(in.get(), r.npaths, INFINITY, 0x7fffffff, 0));
    EXPECT_STREQ(out->cls->name, "basic");
    EXPECT_EQ(out->cls->numstates(out.get()), r.want_states);
    if (r.want_states == 1) {
      KROArc* a = nullptr;
      EXPECT_EQ(out->cls->start(out.get()), 0);
      EXPECT_EQ(out->cls->arcs(out.get(), 0, &a), 0);
      EXPECT_EQ(out->cls->final(out.get(), 0), INFINITY);
    }
  }
}

TEST(BestPath, SemiringsWithoutShortestPaths) {
  for (SMR* smr : {SMRLog, SMRReal}) {
    TestHandle h;
    KROPtr in(MakeBasic(h, 0, smr, 2, 0, {{0, 1, 1, 1, 1}}, {{1, smr->one}}));
    for (int n : {1, 3}) {
      KRO* out = nullptr;
      EXPECT_EQ(ErrorOf([&] { out = KROBestPaths(in.get(), n, smr->zero, 0x7fffffff, 0); }),
                std::string("shortest path algorithm not defined for ") + smr->name +
                    " semiring  -- KROBestPath/KROBestpaths");
      KRORelease(out);
    }
  }
}

// A threshold and a state limit reach the engine: paths worse than the best by more
// than the threshold are not listed.
TEST(BestPath, Threshold) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 0, SMRTropical, 2, 0,
                      {{0, 1, 1, 1, 1}, {0, 2, 2, 1.5f, 1}, {0, 3, 3, 4, 1}}, {{1, 0}}));
  KROPtr out(KROBestPaths(in.get(), 3, 1, 0x7fffffff, 0));
  std::vector<PathEntry> got = Paths(out.get());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].weight, 1);
  EXPECT_EQ(got[1].weight, 1.5f);
}

}  // namespace

namespace {

// With unique strings the n best of a random acceptor are the n best entries of its
// relation (the best path of each string), each string once.
TEST(BestPath, UniqueStringsAgreeWithTheOracle) {
  for (uint32_t seed = 0; seed < 200; seed++) {
    TestHandle h;
    RandomOptions o;
    o.nstates = 2 + seed % 6;
    o.narcs = 4 + seed % 12;
    o.nlabels = 2;
    o.eps = seed % 3 == 0 ? 0.3 : 0.0;
    o.final_prob = 0.5;
    KROPtr in(RandomMachine(h, o, seed));
    Relation rel = Enumerate(in.get());
    for (int k : {2, 3, 6}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " k " + std::to_string(k));
      std::vector<PathEntry> want = KBestStrings(rel, SMRTropical, static_cast<size_t>(k));
      KROPtr out(KROBestPaths(in.get(), k, INFINITY, 0x7fffffff, 1));
      std::vector<PathEntry> got = Paths(out.get());
      ASSERT_EQ(got.size(), want.size());
      std::set<Labels> seen;
      for (size_t i = 0; i < got.size(); i++) {
        EXPECT_FLOAT_EQ(got[i].weight, want[i].weight) << "path " << i;
        EXPECT_TRUE(seen.insert(got[i].in).second) << "string of path " << i << " repeated";
        auto it = rel.find({got[i].in, got[i].out});
        ASSERT_NE(it, rel.end()) << "path " << i << " is no string of the input";
        EXPECT_FLOAT_EQ(it->second, got[i].weight);
      }
    }
  }
}

// Two paths with one string: without unique both come out, with it one.
TEST(BestPath, UniqueMergesPathsOfOneString) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 0, SMRTropical, 3, 0,
                      {{0, 1, 1, 1, 1}, {0, 1, 1, 2, 2}, {1, 2, 2, 0, 2}, {0, 3, 3, 4, 2}},
                      {{2, 0}, {1, 0.5f}}));
  KROPtr plain(KROBestPaths(in.get(), 3, INFINITY, 0x7fffffff, 0));
  KROPtr unique(KROBestPaths(in.get(), 3, INFINITY, 0x7fffffff, 1));
  std::vector<PathEntry> p = Paths(plain.get()), u = Paths(unique.get());
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].in, (Labels{1, 2}));
  EXPECT_EQ(p[1].in, (Labels{1}));
  EXPECT_EQ(p[2].in, (Labels{1}));
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0].in, (Labels{1, 2}));
  EXPECT_EQ(u[0].weight, 1);
  EXPECT_EQ(u[1].in, (Labels{1}));
  EXPECT_EQ(u[1].weight, 1.5f);
  EXPECT_EQ(u[2].in, (Labels{3}));
  EXPECT_EQ(u[2].weight, 4);
}

}  // namespace

// A machine whose stored property words claim no negative weight, while a negative
// self-loop makes a node its own predecessor: the path walk reports the cycle instead
// of following the chain for ever.
TEST(BestPath, HiddenNegativeCycleIsReported) {
  TestHandle h;
  KROPtr m(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, -1e37f, 0}, {0, 2, 2, 1.0f, 1}},
                     {{1, 0.0f}}));
  m->cls->setprops(m.get(), 0x4000, 0x4000 | 0x2000 | 0x80 | 0x10);
  std::string msg = ErrorOf([&] { KRORelease(KROBestPaths(m.get(), 1, SMRTropical->zero, 0x7fffffff, 0)); });
  EXPECT_EQ(msg, "negative cost cycle -- KROBestPath");
}
