// Epsilon normalization: the worked cases, the relation kept on random acyclic
// transducers with no path reading an input epsilon before a label, cycle weights,
// the errors, and the mode word with reference counts.
#include "det/epsnormalize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/semiring.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

KRO* Copy(KRO* m) { return KROBasicClass->copy(m, KROBasicClass, m->handle); }

// Describe without the potentials, which the expansion copies from the input's.
std::string Text(KRO* m) {
  std::string text = Describe(m);
  for (size_t at; (at = text.find(" pot=")) != std::string::npos;)
    text.erase(at, text.find('\n', at) - at);
  return text;
}

// Fails for a path that reads an input epsilon and later a non-epsilon input label:
// every state reached over an arc with input label 0 may have only such arcs.
::testing::AssertionResult NoEpsilonBeforeALabel(KRO* m) {
  int32_t n = m->cls->numstates(m);
  std::vector<char> after(static_cast<size_t>(n), 0);
  std::vector<int32_t> stack;
  for (int32_t s = 0; s < n; s++) {
    KROArc* arcs = nullptr;
    int32_t k = m->cls->arcs(m, s, &arcs);
    for (int32_t i = 0; i < k; i++)
      if (arcs[i].ilabel == 0 && !after[arcs[i].nextstate]) {
        after[arcs[i].nextstate] = 1;
        stack.push_back(arcs[i].nextstate);
      }
  }
  while (!stack.empty()) {
    int32_t s = stack.back();
    stack.pop_back();
    KROArc* arcs = nullptr;
    int32_t k = m->cls->arcs(m, s, &arcs);
    for (int32_t i = 0; i < k; i++) {
      if (arcs[i].ilabel != 0)
        return ::testing::AssertionFailure()
               << "state " << s << " follows an input epsilon and reads " << arcs[i].ilabel
               << "\n" << Describe(m);
      if (!after[arcs[i].nextstate]) {
        after[arcs[i].nextstate] = 1;
        stack.push_back(arcs[i].nextstate);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(EpsNormalize, WorkedCases) {
  struct Row {
    const char* name;
    SMR* smr;
    int nstates;
    std::vector<ArcSpec> arcs;
    std::vector<std::pair<int, float>> finals;
    std::string want;
  };
  const Row rows[] = {
      {"no input epsilons: the same arcs",
       SMRTropical,
       3,
       {{0, 1, 0, 1, 1}, {0, 2, 3, 2, 2}, {1, 3, 4, 0.5f, 2}},
       {{2, 1.5f}},
       "type 1 start 0\n0 final=Infinity\n  1:0/1 -> 1\n  2:3/2 -> 2\n"
       "1 final=Infinity\n  3:4/0.5 -> 2\n2 final=1.5\n"},
      // The owed 6 is paid at the end by an input epsilon into a state after the end
      // of the input, which carries the final weight's share.
      {"output carried to the next arc and paid at the end",
       SMRTropical,
       3,
       {{0, 0, 5, 1, 1}, {1, 7, 6, 2, 2}},
       {{2, 0.25f}},
       "type 1 start 0\n0 final=Infinity\n  7:5/3 -> 1\n1 final=Infinity\n"
       "  0:6/0.25 -> 2\n2 final=0\n"},
      // From 0 the closure reads (1 2) with 0.25 and (1 3) with 0.125 at 3; the arc
      // 7:0/0.5 from 3 groups both under the label 1 with total 0.1875, into a state
      // owing (2) with 2/3 and (3) with 1/3, which pays each at the end.
      {"one run of two strings",
       SMRReal,
       5,
       {{0, 0, 1, 0.5f, 1}, {1, 0, 2, 0.5f, 3}, {1, 0, 3, 0.25f, 3}, {3, 7, 0, 0.5f, 4}},
       {{4, 1}},
       "type 1 start 0\n0 final=0\n  7:1/0.1875 -> 1\n1 final=0\n  0:2/0.666666687 -> 2\n"
       "  0:3/0.333333343 -> 2\n2 final=1\n"},
      {"parallel arcs merged",
       SMRReal,
       4,
       {{0, 0, 0, 0.5f, 1}, {0, 0, 0, 0.25f, 2}, {1, 5, 1, 1, 3}, {2, 5, 1, 1, 3}},
       {{3, 1}},
       "type 1 start 0\n0 final=0\n  5:1/0.75 -> 1\n1 final=1\n"},
      // The owed label 5 meets the final weight of 1 and the arc 3:4 of 1: the final
      // weight pays it at the end, the arc carries it and owes 4.
      {"owed output at a final state with arcs",
       SMRReal,
       3,
       {{0, 0, 5, 0.5f, 1}, {1, 3, 4, 0.5f, 2}},
       {{1, 0.5f}, {2, 1}},
       "type 1 start 0\n0 final=0\n  3:5/0.25 -> 1\n  0:5/0.25 -> 2\n1 final=0\n"
       "  0:4/1 -> 2\n2 final=1\n"},
      {"a run of total zero makes no arc",
       SMRReal,
       3,
       {{0, 0, 5, 0, 1}, {0, 0, 6, 1, 1}, {1, 3, 0, 1, 2}},
       {{2, 1}},
       "type 1 start 0\n0 final=0\n  3:6/1 -> 1\n1 final=1\n"},
  };
  for (const Row& r : rows) {
    TestHandle h;
    KROPtr in(MakeBasic(h, 1, r.smr, r.nstates, 0, r.arcs, r.finals));
    KROPtr out(KROEpsNormalize(in.get(), 0));
    ASSERT_NE(out.get(), nullptr) << r.name;
    EXPECT_EQ(Text(out.get()), r.want) << r.name;
    EXPECT_TRUE(SameRelation(Enumerate(in.get()), Enumerate(out.get()), r.smr)) << r.name;
  }
}

TEST(EpsNormalize, RelationKeptOnRandomAcyclicTransducers) {
  for (SMR* smr : {SMRTropical, SMRReal, SMRLog}) {
    for (uint32_t seed = 0; seed < 150; seed++) {
      SCOPED_TRACE(std::string(smr->name) + " seed " + std::to_string(seed));
      TestHandle h;
      RandomOptions o;
      o.type = 1;
      o.smr = smr;
      o.nstates = 3 + static_cast<int>(seed % 5);
      o.narcs = 4 + static_cast<int>(seed % 9);
      o.eps = 0.4;
      o.final_prob = 0.4;
      o.zero_prob = seed % 4 == 0 ? 0.15 : 0.0;
      KROPtr in(RandomMachine(h, o, seed));
      Relation want = Enumerate(in.get());
      for (int mode : {0, 2}) {
        KROPtr out(KROEpsNormalize(in.get(), mode));
        ASSERT_NE(out.get(), nullptr);
        KROPtr expanded(Copy(out.get()));
        EXPECT_TRUE(SameRelation(want, Enumerate(expanded.get()), smr)) << "mode " << mode;
        EXPECT_TRUE(NoEpsilonBeforeALabel(expanded.get())) << "mode " << mode;
      }
    }
  }
}

// A cycle of input epsilons back to a state adds its weight to that state's arcs and
// final weight under every semiring: 0 -0:0/0.5-> 1 -0:0/0.5-> 0 gives the arc 3:4 of
// state 0 the weight 1 + 1/4 + 1/16 + ... = 4/3 in the real semiring.
TEST(EpsNormalize, EpsilonCycleWeights) {
  struct Row {
    SMR* smr;
    float half;  // the weight 1/2 in the semiring
    float want;  // the weight of (3, 4)
  };
  const Row rows[] = {
      {SMRReal, 0.5f, 4.0f / 3},
      {SMRLog, std::log(2.0f), -std::log(4.0f / 3)},
      {SMRTropical, 0.5f, 0},
  };
  for (const Row& r : rows) {
    TestHandle h;
    KROPtr in(MakeBasic(h, 1, r.smr, 3, 0,
                        {{0, 0, 0, r.half, 1}, {1, 0, 0, r.half, 0}, {0, 3, 4, r.smr->one, 2}},
                        {{2, r.smr->one}}));
    KROPtr out(KROEpsNormalize(in.get(), 0));
    Relation got = Enumerate(out.get());
    Relation want = {{{{3}, {4}}, r.want}};
    EXPECT_TRUE(SameRelation(want, got, r.smr, 2e-3f)) << r.smr->name;
  }
}

// A cycle through an input epsilon of weight within 2^-10 of one: the owed sets along
// the cycle differ from the one set by a weight that grows on every turn of the
// closure's arithmetic, but the states are keyed by their own sets, which stay put.
TEST(EpsNormalize, CycleThroughANearlyFreeEpsilon) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 1, SMRLog, 4, 0,
                      {{0, 2, 0, 0, 1}, {1, 0, 0, 1e-20f, 2}, {2, 3, 4, 0, 3}, {3, 1, 0, 1, 1}},
                      {{2, 2}, {3, 0.75f}}));
  KROPtr out(KROEpsNormalize(in.get(), 0));
  ASSERT_NE(out.get(), nullptr);
  EXPECT_EQ(out->cls->numstates(out.get()), 3);
}

TEST(EpsNormalize, Errors) {
  TestHandle h;
  KROPtr cyc(MakeBasic(h, 1, SMRTropical, 3, 0,
                       {{0, 1, 1, 0, 1}, {1, 0, 2, 1, 2}, {2, 0, 0, 1, 1}}, {{2, 0}}));
  EXPECT_EQ(ErrorOf([&] { KROPtr r(KROEpsNormalize(cyc.get(), 0)); }),
            "epsilon cycle emitting output labels, state 2 -- KROEpsNormalize");

  // A real self-loop of weight 1 on an input epsilon sums to infinity.
  KROPtr unsettled(MakeBasic(h, 1, SMRReal, 2, 0, {{0, 0, 0, 1, 0}, {0, 1, 1, 1, 1}}, {{1, 1}}));
  EXPECT_EQ(ErrorOf([&] { KROPtr r(KROEpsNormalize(unsettled.get(), 0)); }),
            "epsilon cycle whose weights do not converge, state 0 -- KROEpsNormalize");

  // 1 -eps:7-> 2 -3:8-> 1 owes one label more on every turn.
  KROPtr grow(MakeBasic(h, 1, SMRTropical, 3, 0,
                        {{0, 1, 1, 0, 1}, {1, 0, 7, 1, 2}, {2, 3, 8, 1, 1}}, {{1, 0}}));
  EXPECT_EQ(ErrorOf([&] { KROPtr r(KROEpsNormalize(grow.get(), 0)); }),
            "output owed without bound, state 1 -- KROEpsNormalize");

  SMR nodiv = smr_tropical_rec;
  nodiv.name = "nodiv";
  nodiv.div = smr_error_div;
  nodiv.sprops = 0xE;
  KROPtr in(MakeBasic(h, 1, &nodiv, 2, 0, {{0, 0, 1, 1, 1}}, {{1, 0}}));
  EXPECT_EQ(ErrorOf([&] { KROEpsNormalize(in.get(), 0); }),
            "epsilon-normalization not defined for nodiv semiring  -- KROEpsNormalize");
}

// The mode word by input: the class of the result, the input's reference count while
// the result lives and after, that every mode gives the same machine, and that a
// machine with states but no start state gives an empty machine that reads back.
TEST(EpsNormalize, ModeTable) {
  struct Input {
    const char* name;
    bool start;
    float threshold;  // tropical; Infinity: none
    int32_t nstates;
    bool as_const;
  };
  const Input inputs[] = {
      {"no start", false, INFINITY, 0x7fffffff, false},
      {"no start const", false, INFINITY, 0x7fffffff, true},
      {"plain", true, INFINITY, 0x7fffffff, false},
      {"plain const", true, INFINITY, 0x7fffffff, true},
      {"threshold", true, 1.0f, 0x7fffffff, false},
      {"threshold const", true, 1.0f, 0x7fffffff, true},
      {"state limit", true, INFINITY, 3, false},
  };
  std::string want_by_input[std::size(inputs)];
  for (const Input& row : inputs) {
    for (int mode : {0, 1, 2, 7}) {
      SCOPED_TRACE(std::string(row.name) + " in mode " + std::to_string(mode));
      TestHandle h;
      KRO* in = MakeBasic(h, 1, SMRTropical, 4, row.start ? 0 : -1,
                          {{0, 0, 5, 0.5f, 1}, {0, 1, 1, 1, 2}, {1, 2, 2, 0.5f, 2},
                           {1, 0, 0, 1, 3}, {3, 3, 3, 2, 2}},
                          {{2, 0}});
      if (row.as_const) in = KROConvert(in, KROConstClass, SMRTropical);
      KRO* orig = in;
      KRORetain(in);  // the test's own reference
      KROEpsNormalizeOptions opts;
      KRODefaultEpsNormalizeOptions(&opts, SMRTropical);
      opts.mode = mode;
      opts.threshold = row.threshold;
      opts.nstates = row.nstates;
      KRO* out = KROOptEpsNormalize(in, &opts);
      ASSERT_NE(out, nullptr);
      bool pruned = row.threshold != INFINITY || row.nstates != 0x7fffffff;
      bool lazy = mode == 2 && row.start && !pruned;
      EXPECT_STREQ(out->cls->name, lazy ? "inputrmepsilon" : "basic");
      EXPECT_NE(out, orig);
      EXPECT_EQ(orig->refcount, lazy ? 3 : mode == 1 ? 1 : 2);

      KROPtr expanded(Copy(out));
      std::string got = Text(expanded.get());
      if (!row.start) {
        EXPECT_EQ(got, "type 1 start -1\n");
        KROPtr back(MachineFromBytes(MachineBytes(expanded.get()), h));
        ASSERT_NE(back.get(), nullptr);
        EXPECT_EQ(Text(back.get()), got);
      } else if (!lazy) {
        std::string& want = want_by_input[&row - inputs];
        if (want.empty()) want = got;
        EXPECT_EQ(got, want);
        EXPECT_TRUE(NoEpsilonBeforeALabel(expanded.get()));
      }
      expanded.reset(nullptr);
      KRORelease(out);
      EXPECT_EQ(orig->refcount, mode == 1 ? 1 : 2);
      KRORelease(orig);
      if (mode != 1) KRORelease(orig);
      EXPECT_EQ(h.live(), 0u);
    }
  }
  EXPECT_EQ(want_by_input[2], want_by_input[3]);
  EXPECT_EQ(want_by_input[4], want_by_input[5]);
  // 0 reads 1:1 to 2, and through the epsilons 2:5 (owing 2) and 3:5 (owing 3), which
  // are paid after the end of the input.
  EXPECT_EQ(want_by_input[2],
            "type 1 start 0\n0 final=Infinity\n  1:1/1 -> 1\n  2:5/1 -> 2\n  3:5/3.5 -> 3\n"
            "1 final=0\n2 final=Infinity\n  0:2/0 -> 4\n3 final=Infinity\n  0:3/0 -> 4\n"
            "4 final=0\n");
}

}  // namespace
