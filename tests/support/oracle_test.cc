/*
 * Checks the oracle and the generator of oracle.h against hand-built machines and against each
 * other. Small MakeBasic machines with known path weights test that Enumerate sums equal strings,
 * drops zero-weight and dead-end paths, and turns a cycle on a successful path or a bad
 * destination into a nonfatal failure. Fixed relations test the tolerance and message of
 * SameRelation, and one machine tests the order of both k-best lists. The generator is swept over
 * all semirings, both types, cyclic and acyclic, sorted and not, and its machines are checked
 * against their options with a separate Kahn-style acyclicity test.
 */
#include "support/oracle.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/basic.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

Labels L(std::initializer_list<int32_t> l) { return Labels(l); }

TEST(Oracle, SumsPathsWithEqualStrings) {
  TestHandle h;
  // Two paths read 1:2 (costs 3 and 1.5 + 0.5), epsilons left out of the strings,
  // one path through an arc of weight zero, one into a dead end.
  KROPtr m(MakeBasic(h, 1, SMRTropical, 5, 0,
                     {{0, 1, 2, 3, 3},
                      {0, 0, 0, 1.5f, 1},
                      {1, 1, 0, 0.5f, 2},
                      {2, 0, 2, 0, 3},
                      {0, 7, 7, INFINITY, 3},
                      {0, 5, 5, 0, 4}},
                     {{3, 0.25f}}));
  // Reading each arc as source, input, output, cost, destination: the direct arc gives 3 + 0.25 =
  // 3.25, and the path 0-1-2-3 gives 1.5 + 0.5 + 0 + 0.25 = 2.25, reading 1 only on input and 2
  // only on output. Both keys are therefore (1, 2), and tropical plus keeps 2.25.
  Relation r = Enumerate(m.get());
  Relation want = {{{L({1}), L({2})}, 2.25f}};
  EXPECT_TRUE(SameRelation(want, r, SMRTropical));
  // Only those two paths count: the arc of infinite cost carries the tropical zero, and state 4 is
  // not final.
  EXPECT_EQ(Paths(m.get()).size(), 2u);

  // Two parallel arcs of weights 1 and 2 with the same label form one entry. The expected weight
  // comes from smr->plus itself, so the check holds for both semirings without restating their
  // formulas, and a final weight of one leaves the sum unchanged.
  for (SMR* smr : {SMRLog, SMRReal}) {
    KROPtr g(MakeBasic(h, 0, smr, 2, 0, {{0, 1, 1, 1, 1}, {0, 1, 1, 2, 1}}, {{1, smr->one}}));
    float sum = smr->plus(smr, 1, 2);
    EXPECT_TRUE(SameRelation({{{L({1}), L({1})}, sum}}, Enumerate(g.get()), smr)) << smr->name;
  }
}

TEST(Oracle, EmptyRelations) {
  TestHandle h;
  // A start of -1 means no start state, so nothing is listed even though state 1 is final.
  KROPtr nostart(MakeBasic(h, 0, SMRTropical, 2, -1, {{0, 1, 1, 0, 1}}, {{1, 0}}));
  EXPECT_TRUE(Enumerate(nostart.get()).empty());
  KROPtr nofinal(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}}, {}));
  EXPECT_TRUE(Enumerate(nofinal.get()).empty());
  // A machine created with no states at all.
  KROPtr empty(KROOptCreate(0, KROBasicClass, SMRTropical, h));
  EXPECT_TRUE(Enumerate(empty.get()).empty());
  // The empty string: a final start state.
  KROPtr eps(MakeBasic(h, 0, SMRTropical, 1, 0, {}, {{0, 1.5f}}));
  // The path of no arcs gives the key of two empty strings with the bare final weight.
  EXPECT_TRUE(SameRelation({{{L({}), L({})}, 1.5f}}, Enumerate(eps.get()), SMRTropical));
}

TEST(Oracle, CyclesOnlyMatterOnSuccessfulPaths) {
  TestHandle h;
  // The cycle 2 <-> 3 reaches no final state: harmless.
  KROPtr dead(MakeBasic(h, 0, SMRTropical, 4, 0,
                        {{0, 1, 1, 0, 1}, {0, 2, 2, 0, 2}, {2, 3, 3, 0, 3}, {3, 4, 4, 0, 2}},
                        {{1, 0}}));
  EXPECT_EQ(Enumerate(dead.get()).size(), 1u);
  KROPtr loop(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}, {1, 2, 2, 0, 1}}, {{1, 0}}));
  // A self-loop on the final state 1 puts a cycle on a successful path; EXPECT_NONFATAL_FAILURE
  // requires a nonfatal failure whose message contains the given text.
  EXPECT_NONFATAL_FAILURE(Enumerate(loop.get()), "cycle at state 1");
  KROPtr bad(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 5}}, {{0, 0}}));
  // The only arc points at state 5 of a two-state machine.
  EXPECT_NONFATAL_FAILURE(Enumerate(bad.get()), "which is no state");
}

TEST(Oracle, ComparisonListsDifferences) {
  Relation a = {{{L({1}), L({1})}, 1.0f}, {{L({2}), L({2})}, 2.0f}};
  // 1.0004 differs from 1 by 0.0004, inside the default 1e-3 times max(1, 1) but outside the 1e-5
  // of the later check; key 2 is only in a and key 3 only in b.
  Relation b = {{{L({1}), L({1})}, 1.0004f}, {{L({3}), L({3})}, 2.0f}};
  EXPECT_TRUE(SameRelation(a, a, SMRTropical));
  ::testing::AssertionResult res = SameRelation(a, b, SMRTropical);
  ASSERT_FALSE(res);
  std::string msg = res.message();
  EXPECT_NE(msg.find("missing: 2 : 2 / 2"), std::string::npos) << msg;
  EXPECT_NE(msg.find("extra:   3 : 3 / 2"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("1 : 1"), std::string::npos) << msg;  // within the tolerance
  EXPECT_FALSE(SameRelation(a, b, SMRTropical, 1e-5f));
  Relation inf = {{{L({1}), L({1})}, INFINITY}};
  // Infinity is the zero of the log semiring, and equal infinities must match.
  EXPECT_TRUE(SameRelation(inf, inf, SMRLog));
}

TEST(Oracle, KBestOrdersByWeightThenStrings) {
  TestHandle h;
  // In tropical weights the two arcs reading 1 cost 2 and 0.5, and the arcs reading 2 and 3 tie at
  // 1.
  KROPtr m(MakeBasic(h, 0, SMRTropical, 2, 0,
                     {{0, 3, 3, 1, 1}, {0, 2, 2, 1, 1}, {0, 1, 1, 2, 1}, {0, 1, 1, 0.5f, 1},
                      {0, 4, 4, 0, 1}},
                     {{1, 0}}));
  // KBestPaths keeps paths apart: the cheaper 1-path comes second, the tie at weight 1 goes to the
  // smaller string 2, and k = 3 cuts off 3 and the 1-path of cost 2.
  EXPECT_EQ(FormatPaths(KBestPaths(m.get(), 3), SMRTropical),
            "4 : 4 / 0\n"
            "1 : 1 / 0.5\n"
            "2 : 2 / 1\n");
  Relation r = Enumerate(m.get());
  // KBestStrings works on the summed relation, where 1 already holds min(2, 0.5) = 0.5; k = 10
  // exceeds the four entries, so all four are returned.
  EXPECT_EQ(FormatPaths(KBestStrings(r, SMRTropical, 10), SMRTropical),
            "4 : 4 / 0\n"
            "1 : 1 / 0.5\n"
            "2 : 2 / 1\n"
            "3 : 3 / 1\n");
  // The real semiring prefers the larger weight.
  KROPtr g(MakeBasic(h, 0, SMRReal, 2, 0, {{0, 1, 1, 0.5f, 1}, {0, 2, 2, 2, 1}}, {{1, 1}}));
  // The path weights are 0.5 and 2, each times a final weight of 1, and the real semiring ranks
  // the larger one first.
  EXPECT_EQ(FormatPaths(KBestPaths(g.get(), 1), SMRReal), "2 : 2 / 2\n");
}

// Kahn's algorithm over the machine's arcs.
bool acyclic(KRO* m) {
  // States with no incoming arcs are removed one at a time, lowering the in-degree of their
  // successors. States on a cycle never reach zero, so fewer than n are removed. Every nextstate
  // is taken to be a valid state id.
  int n = m->cls->numstates(m);
  std::vector<int> indeg(n, 0);
  for (int s = 0; s < n; s++) {
    KROArc* a;
    int k = m->cls->arcs(m, s, &a);
    for (int i = 0; i < k; i++) indeg[a[i].nextstate]++;
  }
  std::vector<int> ready;
  for (int s = 0; s < n; s++)
    if (!indeg[s]) ready.push_back(s);
  int done = 0;
  while (!ready.empty()) {
    int s = ready.back();
    ready.pop_back();
    done++;
    KROArc* a;
    int k = m->cls->arcs(m, s, &a);
    for (int i = 0; i < k; i++)
      if (--indeg[a[i].nextstate] == 0) ready.push_back(a[i].nextstate);
  }
  return done == n;
}

TEST(Oracle, GeneratorHonoursItsSpec) {
  TestHandle h;
  for (SMR* smr : AllSemirings()) {
    for (int type : {0, 1}) {
      for (bool acyc : {true, false}) {
        for (bool sorted : {true, false}) {
          SCOPED_TRACE(std::string(smr->name) + (type ? " transducer" : " acceptor") +
                       (acyc ? " acyclic" : " cyclic") + (sorted ? " sorted" : ""));
          // Each flag records whether any of the 40 machines showed the feature; the checks after
          // the loop require it exactly when the options allow it.
          bool saw_eps = false, saw_cycle = false, saw_unsorted = false, saw_zero = false;
          std::set<std::string> distinct;
          for (uint32_t seed = 0; seed < 40; seed++) {
            RandomOptions opts;
            opts.type = type;
            opts.smr = smr;
            opts.acyclic = acyc;
            opts.top_sorted = sorted;
            opts.zero_prob = 0.1;
            KROPtr m(RandomMachine(h, opts, seed));
            KROPtr again(RandomMachine(h, opts, seed));
            // Two machines from the same seed and options must describe alike, so the generator
            // depends on nothing else.
            ASSERT_EQ(Describe(m.get()), Describe(again.get())) << "seed " << seed;
            distinct.insert(Describe(m.get()));
            ASSERT_EQ(m->type, type);
            ASSERT_EQ(m->smr, smr);
            // The generator adds exactly nstates states and, with start left true, a start state.
            ASSERT_EQ(m->cls->numstates(m.get()), opts.nstates);
            ASSERT_GE(m->cls->start(m.get()), 0);
            bool final = false;
            for (int s = 0; s < opts.nstates; s++) {
              float f = m->cls->final(m.get(), s);
              ASSERT_TRUE(smr->member(smr, f));
              final |= !smr->equal(smr, f, smr->zero);
              KROArc* a;
              int k = m->cls->arcs(m.get(), s, &a);
              for (int i = 0; i < k; i++) {
                ASSERT_TRUE(a[i].ilabel >= 0 && a[i].ilabel <= opts.nlabels);
                ASSERT_TRUE(a[i].olabel >= 0 && a[i].olabel <= opts.nlabels);
                if (type == 0) {
                  ASSERT_EQ(a[i].ilabel, a[i].olabel);
                }
                ASSERT_TRUE(smr->member(smr, a[i].cost));
                saw_eps |= a[i].ilabel == 0 || a[i].olabel == 0;
                // An arc to a state whose id is not larger than its source; a top-sorted acyclic
                // machine has none.
                saw_unsorted |= a[i].nextstate <= s;
                // An arc whose cost equals the semiring zero, counted only outside semiring id 1,
                // for which the flag is expected to stay false.
                saw_zero |= smr->equal(smr, a[i].cost, smr->zero) && smr->id != 1;
              }
            }
            // In the trivial semiring one equals zero: no state is ever final.
            ASSERT_EQ(final, smr->id != 1);
            if (acyc) {
              ASSERT_TRUE(acyclic(m.get())) << Describe(m.get());
              Enumerate(m.get());  // never fails on an acyclic machine
            }
            // Checked for every machine, so each cyclic configuration must produce at least one
            // cycle within 40 seeds.
            saw_cycle |= !acyclic(m.get());
          }
          EXPECT_TRUE(saw_eps);
          // More than 30 distinct descriptions out of 40 seeds.
          EXPECT_GT(distinct.size(), 30u);
          EXPECT_EQ(saw_cycle, !acyc);
          EXPECT_EQ(saw_unsorted, !(acyc && sorted));
          EXPECT_EQ(saw_zero, smr->id != 1);
        }
      }
    }
  }
}

TEST(Oracle, GeneratorOptions) {
  TestHandle h;
  RandomOptions opts;
  opts.nstates = 0;
  KROPtr empty(RandomMachine(h, opts, 1));
  // No states: the description shows type 0 and no start.
  EXPECT_EQ(Describe(empty.get()), "type 0 start -1\n");
  opts.nstates = 1;
  KROPtr one(RandomMachine(h, opts, 1));
  // An acyclic machine of one state gets no arcs, so no arrow appears.
  EXPECT_EQ(Describe(one.get()).find("->"), std::string::npos);
  opts.nstates = 4;
  opts.start = false;
  KROPtr nostart(RandomMachine(h, opts, 1));
  EXPECT_EQ(nostart->cls->start(nostart.get()), -1);
  opts.start = true;
  // With eps 0 no label 0 is drawn; 40 arcs over 10 seeds leave room for at least one negative
  // cost.
  opts.eps = 0;
  opts.negative = true;
  opts.narcs = 40;
  bool negative = false;
  for (uint32_t seed = 0; seed < 10; seed++) {
    KROPtr m(RandomMachine(h, opts, seed));
    for (int s = 0; s < 4; s++) {
      KROArc* a;
      int k = m->cls->arcs(m.get(), s, &a);
      for (int i = 0; i < k; i++) {
        EXPECT_NE(a[i].ilabel, 0);
        negative |= a[i].cost < 0;
      }
    }
  }
  EXPECT_TRUE(negative);
}

}  // namespace
