// Random paths: the shape of the result in the edge cases, every walk a real path of
// the input (with its weights), the stopping and choosing probabilities, and the seed.
#include "ops/randgen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

struct RandGenTest : testing::Test {
  TestHandle h;

  // The walks of a result as label strings "a b c|final", in chain order.
  static std::vector<std::string> walks(KRO* r) {
    std::vector<std::string> out;
    KROArc* arcs;
    int32_t n0 = r->cls->arcs(r, 0, &arcs);
    std::vector<KROArc> first(arcs, arcs + n0);
    auto final_text = [&](int32_t s) {
      char buf[64];
      SMRCostToA(r->smr, buf, r->cls->final(r, s));
      return std::string(buf);
    };
    for (const KROArc& a : first) {
      std::string w = std::to_string(a.ilabel);
      int32_t s = a.nextstate;
      for (KROArc* next; r->cls->arcs(r, s, &next) == 1; s = next->nextstate)
        w += " " + std::to_string(next->ilabel);
      out.push_back(w + "|" + final_text(s));
    }
    return out;
  }
};

TEST_F(RandGenTest, EdgeCases) {
  const float Z = INFINITY;
  KROPtr nostart(MakeBasic(h, 1, SMRLog, 2, -1, {{0, 1, 2, 0, 1}}, {{1, 0}}));
  KROPtr r(KRORandGen(nostart.get(), 5, 0, 0, 100, 1));
  EXPECT_EQ(r->cls->numstates(r.get()), 0);
  EXPECT_EQ(r->type, 1);
  EXPECT_EQ(r->smr, SMRLog);

  // A final start with one arc on to a dead end that is not final.
  KROPtr m(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 4, 4, 1, 1}, {1, 5, 5, 2, 2}}, {{0, 0.5f}}));
  m->cls->setpotential(m.get(), 0, 7);
  m->cls->setpotential(m.get(), 2, 9);
  struct Row {
    const char* name;
    int32_t count, maxlen;
    int stopatfinal;
    std::string want;  // Describe of the result
  } rows[] = {
      {"no walk", 0, 100, 0, "type 0 start 0\n0 final=Infinity pot=0\n"},
      {"empty walks under maxlen 0", 3, 0, 0, "type 0 start 0\n0 final=0.5 pot=7\n"},
      {"stop at a final start", 2, 100, 1, "type 0 start 0\n0 final=0.5 pot=7\n"},
      {"a walk of one step", 1, 1, 0,
       "type 0 start 0\n0 final=Infinity pot=7\n  4:4/1 -> 1\n1 final=Infinity pot=0\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KROPtr g(KRORandGen(m.get(), row.count, 1, row.stopatfinal, row.maxlen, 3));
    // The start stops a uniform walk with probability 1/2: with seed 3 the first walk
    // steps on, which the row of one step relies on.
    EXPECT_EQ(Describe(g.get()), row.want);
  }
  // A walk to the dead end: the chain ends in a state of final weight zero with the
  // dead end's potential.
  for (uint32_t seed = 1; seed < 40; seed++) {
    KROPtr g(KRORandGen(m.get(), 1, 0, 0, 100, static_cast<int32_t>(seed)));
    int32_t n = g->cls->numstates(g.get());
    ASSERT_TRUE(n == 1 || n == 3) << n;
    if (n == 3) {
      EXPECT_EQ(g->cls->final(g.get(), 2), Z);
      EXPECT_EQ(g->cls->potential(g.get(), 2), 9);
      EXPECT_EQ(g->cls->potential(g.get(), 1), 0);
    }
  }
}

// Every walk follows arcs of the input from its start, keeps their labels and costs,
// and ends with the final weight and potential of the state it stopped in; maxlen
// bounds it and stopatfinal ends it at the first final state.
TEST_F(RandGenTest, WalksArePathsOfTheInput) {
  for (uint32_t seed = 0; seed < 60; seed++) {
    RandomOptions opts;
    opts.type = seed % 2;
    opts.acyclic = seed % 3 != 0;
    opts.smr = seed % 4 == 0 ? SMRLog : SMRTropical;
    KROPtr in(RandomMachine(h, opts, seed));
    // Every arc gets an input label of its own, so that a walk names the arcs it took.
    int32_t next_label = 1;
    for (int32_t q = 0; q < in->cls->numstates(in.get()); q++) {
      KROArc* qa;
      int32_t nq = in->cls->arcs(in.get(), q, &qa);
      std::vector<KROArc> relabelled(qa, qa + nq);
      for (KROArc& a : relabelled) {
        a.ilabel = next_label++;
        if (opts.type == 0) a.olabel = a.ilabel;
      }
      in->cls->setarcs(in.get(), q, relabelled.data(), nq);
    }
    int uniform = seed % 5 == 0, stop = seed % 7 == 0;
    // A cyclic machine may hold a walk in a cycle for good: it is bounded.
    int32_t maxlen = seed % 2 || !opts.acyclic ? 6 : 0x7fffffff;
    KROPtr g(KRORandGen(in.get(), 20, uniform, stop, maxlen, static_cast<int32_t>(seed + 1)));
    SMR* smr = in->smr;
    KROArc* arcs;
    int32_t n0 = g->cls->arcs(g.get(), 0, &arcs);
    std::vector<KROArc> starts(arcs, arcs + n0);
    // Walks that stopped at once end in state 0 itself.
    for (const KROArc& first : starts) {
      int32_t q = in->cls->start(in.get()), s = 0, len = 0;
      KROArc a = first;
      for (;;) {
        // q is the source state the chain stands on at s; the chain's arc must be one
        // of q's arcs.
        EXPECT_EQ(g->cls->potential(g.get(), s), in->cls->potential(in.get(), q));
        KROArc* qa;
        int32_t nq = in->cls->arcs(in.get(), q, &qa);
        if (stop) {
          EXPECT_TRUE(smr->equal(smr, in->cls->final(in.get(), q), smr->zero));
        }
        int32_t next = -1;
        for (int32_t i = 0; i < nq; i++)
          if (qa[i].ilabel == a.ilabel && qa[i].olabel == a.olabel && qa[i].cost == a.cost)
            next = qa[i].nextstate;
        ASSERT_GE(next, 0) << "seed " << seed;
        q = next;
        s = a.nextstate;
        len++;
        KROArc* ga;
        if (g->cls->arcs(g.get(), s, &ga) == 0) break;
        a = *ga;
      }
      EXPECT_LE(len, maxlen);
      EXPECT_EQ(g->cls->potential(g.get(), s), in->cls->potential(in.get(), q));
      EXPECT_EQ(g->cls->final(g.get(), s), in->cls->final(in.get(), q));
      if (len < maxlen) {
        // The walk stopped by itself: at a final state or at one without arcs.
        KROArc* qa;
        EXPECT_TRUE(!smr->equal(smr, in->cls->final(in.get(), q), smr->zero) ||
                    in->cls->arcs(in.get(), q, &qa) == 0);
      }
    }
    KROPtr again(KRORandGen(in.get(), 20, uniform, stop, maxlen, static_cast<int32_t>(seed + 1)));
    EXPECT_EQ(Describe(again.get()), Describe(g.get())) << "the same seed, the same walks";
  }
}

TEST_F(RandGenTest, ChoiceProbabilities) {
  const double l3 = std::log(3.0);
  struct Row {
    const char* name;
    int uniform;
    std::vector<ArcSpec> arcs;
    float final;
    std::map<std::string, double> share;  // walk -> expected fraction
  } rows[] = {
      // Uniform: the final state and each of its two arcs a third each.
      {"uniform, final start", 1, {{0, 1, 1, 5, 1}, {0, 2, 2, 0, 1}}, 9,
       {{"", 1 / 3.0}, {"1", 1 / 3.0}, {"2", 1 / 3.0}}},
      // By weight: exp(-0) against exp(-ln 3), and the final weight ln 3 as a third way.
      {"by weight", 0, {{0, 1, 1, 0, 1}, {0, 2, 2, static_cast<float>(l3), 1}},
       static_cast<float>(l3), {{"", 0.2}, {"1", 0.6}, {"2", 0.2}}},
      {"by weight, not final", 0, {{0, 1, 1, 0, 1}, {0, 2, 2, static_cast<float>(l3), 1}}, INFINITY,
       {{"1", 0.75}, {"2", 0.25}}},
      // Costs whose exp(-cost) overflows or underflows a double: the chances are taken
      // relative to the cheapest way out of the state.
      {"costs -1000 and 1000", 0, {{0, 1, 1, -1000, 1}, {0, 2, 2, 1000, 1}}, INFINITY,
       {{"1", 1.0}, {"2", 0.0}}},
      {"costs 1000 and 1000", 0, {{0, 1, 1, 1000, 1}, {0, 2, 2, 1000, 1}}, INFINITY,
       {{"1", 0.5}, {"2", 0.5}}},
      {"final weight -1000 beside an arc of cost 0", 0, {{0, 1, 1, 0, 1}}, -1000,
       {{"", 1.0}, {"1", 0.0}}},
      {"uniform, costs -1000 and 1000", 1, {{0, 1, 1, -1000, 1}, {0, 2, 2, 1000, 1}}, INFINITY,
       {{"1", 0.5}, {"2", 0.5}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KROPtr m(MakeBasic(h, 0, SMRTropical, 2, 0, row.arcs, {{0, row.final}, {1, 0}}));
    const int n = 30000;
    KROPtr g(KRORandGen(m.get(), n, row.uniform, 0, 1, 11));
    std::map<std::string, int> seen;
    KROArc* arcs;
    int32_t k = g->cls->arcs(g.get(), 0, &arcs);
    for (int32_t i = 0; i < k; i++) seen[std::to_string(arcs[i].ilabel)]++;
    seen[""] = n - k;
    for (const auto& [walk, p] : row.share)
      EXPECT_NEAR(seen[walk] / static_cast<double>(n), p, 0.015) << "walk '" << walk << "'";
  }
}

TEST_F(RandGenTest, SeedZeroLeavesTheGeneratorAlone) {
  KROPtr m(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}, {0, 2, 2, 0, 1}, {1, 3, 3, 0, 0}},
                     {{1, 0}}));
  srand(77);
  KROPtr a(KRORandGen(m.get(), 50, 1, 0, 20, 0));
  KROPtr b(KRORandGen(m.get(), 50, 1, 0, 20, 77));
  srand(77);
  KROPtr c(KRORandGen(m.get(), 50, 1, 0, 20, 0));
  EXPECT_EQ(Describe(a.get()), Describe(b.get()));
  EXPECT_EQ(Describe(a.get()), Describe(c.get()));
  EXPECT_EQ(walks(a.get()).size(), 50u);
}

}  // namespace
