#include "det/determinize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "lazy/project.h"
#include "support/lazy_view.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDelta = 0.0009765625f;  // 2^-10

KRO* Det(KRO* kro, int mode, int label = 0, float delta = kDelta) {
  KRODeterminizeOptions opts;
  KRODefaultDeterminizeOptions(&opts, kro->smr);
  opts.mode = mode;
  opts.label = label;
  opts.delta = delta;
  return KROOptDeterminize(kro, &opts);
}

// Two arcs of one state with one input label.
bool SharesLabel(KRO* kro) {
  KROStates it = KROStatesOpen(kro);
  bool found = false;
  for (int s = it.next(&it); s >= 0 && !found; s = it.next(&it)) {
    KROArc* a = nullptr;
    int n = kro->cls->arcs(kro, s, &a);
    for (int i = 0; i < n && !found; i++)
      for (int j = 0; j < i && !found; j++) found = a[i].ilabel == a[j].ilabel;
  }
  it.close(&it);
  return found;
}

// The input as the determinization reads it: basic, const (arrays in place), or a lazy
// view whose arcs come one at a time (copied and sorted per state).
enum InputKind { kBasic, kConst, kLazy };

KRO* AsKind(KRO* m, InputKind kind) {
  if (kind == kConst) return KROConvert(m, KROConstClass, m->smr);
  if (kind == kLazy) {
    KRO* v = MakeLazyView(m, nullptr);
    KRORelease(m);
    return v;
  }
  return m;
}

// Random acyclic machines keep their weighted relation, in every semiring (in the
// trivial one every relation is empty), for acceptors and transducers (whose residuals end in flush arcs
// on input epsilon), read from every kind of input class; acceptors come out
// deterministic.
TEST(Determinize, KeepsTheRelationOfRandomAcyclicMachines) {
  TestHandle h;
  for (SMR* smr : AllSemirings()) {
    for (int type : {0, 1}) {
      for (InputKind kind : {kBasic, kConst, kLazy}) {
        for (uint32_t seed = 0; seed < 120; seed++) {
          RandomOptions ro;
          ro.type = type;
          ro.smr = smr;
          ro.nstates = 3 + static_cast<int>(seed % 5);
          ro.narcs = 4 + static_cast<int>(seed % 9);
          ro.zero_prob = seed % 7 == 0 ? 0.2 : 0.0;
          KROPtr in(AsKind(RandomMachine(h, ro, seed), kind));
          Relation want = Enumerate(in.get());
          KROPtr out(Det(in.get(), 0));
          SCOPED_TRACE(std::string(smr->name) + " type " + std::to_string(type) + " kind " +
                       std::to_string(kind) + " seed " + std::to_string(seed));
          EXPECT_STREQ(out->cls->name, "basic");
          EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), smr));
          if (type == 0) {
            EXPECT_FALSE(SharesLabel(out.get()));
          }
          // The lazy machine answers the same.
          KROPtr lazy(Det(in.get(), 2));
          EXPECT_EQ(Describe(lazy.get()), Describe(out.get()));
        }
      }
    }
  }
  EXPECT_EQ(h.live(), 0u);
}

// With flush labels above every input label, a transducer's result is deterministic
// too, and its relation is the input's once the flush labels are read as epsilon.
TEST(Determinize, FlushLabelsMakeTransducersDeterministic) {
  TestHandle h;
  for (uint32_t seed = 0; seed < 150; seed++) {
    RandomOptions ro;
    ro.type = 1;
    ro.nstates = 4 + static_cast<int>(seed % 4);
    ro.narcs = 6 + static_cast<int>(seed % 6);
    KROPtr in(RandomMachine(h, ro, seed));
    Relation want = Enumerate(in.get());
    KROPtr out(Det(in.get(), 0, 100));
    EXPECT_FALSE(SharesLabel(out.get())) << "seed " << seed;
    KROStates it = KROStatesOpen(out.get());
    for (int s = it.next(&it); s >= 0; s = it.next(&it)) {
      KROArc* a = nullptr;
      int n = out->cls->arcs(out.get(), s, &a);
      for (int i = 0; i < n; i++)
        if (a[i].ilabel >= 100) a[i].ilabel = 0;
    }
    it.close(&it);
    EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), ro.smr)) << "seed " << seed;
  }
  EXPECT_EQ(h.live(), 0u);
}

struct Example {
  const char* name;
  int type;
  SMR* smr;
  int nstates;
  std::vector<ArcSpec> arcs;
  std::vector<std::pair<int, float>> finals;
  int label;
  std::string want;
};

// Hand-checked results: states numbered in order of discovery, residuals emitted by
// flush arcs one label at a time, groups of total zero left out.
TEST(Determinize, WorkedExamples) {
  const Example rows[] = {
      {"two outputs of one input end in two flush arcs",
       1, SMRTropical, 3, {{0, 1, 3, 0, 1}, {0, 1, 4, 0, 2}}, {{1, 0}, {2, 0}}, 0,
       "type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:0/0 -> 1\n"
       "1 final=Infinity pot=0\n"
       "  0:3/0 -> 2\n"
       "  0:4/0 -> 2\n"
       "2 final=0 pot=0\n"},
      {"flush arcs numbered from the option label",
       1, SMRTropical, 3, {{0, 1, 3, 0, 1}, {0, 1, 4, 0, 2}}, {{1, 0}, {2, 0}}, 7,
       "type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:0/0 -> 1\n"
       "1 final=Infinity pot=0\n"
       "  7:3/0 -> 2\n"
       "  8:4/0 -> 2\n"
       "2 final=0 pot=0\n"},
      {"a flush group of total zero still uses up its label",
       1, SMRTropical, 4, {{0, 1, 3, 0, 1}, {0, 1, 4, kInf, 2}, {0, 1, 5, 0.5f, 3}},
       {{1, 0}, {2, 0}, {3, 0}}, 5,
       "type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:0/0 -> 1\n"
       "1 final=Infinity pot=0\n"
       "  5:3/0 -> 2\n"
       "  7:5/0.5 -> 2\n"
       "2 final=0 pot=0\n"},
      {"a label group of total zero makes no arc and no state",
       0, SMRTropical, 4, {{0, 1, 1, kInf, 1}, {0, 2, 2, 1, 2}, {0, 3, 3, 2, 3}, {1, 4, 4, 0, 3}},
       {{2, 0}, {3, 0}}, 0,
       "type 0 start 0\n"
       "0 final=Infinity pot=0\n"
       "  2:2/1 -> 1\n"
       "  3:3/2 -> 2\n"
       "1 final=0 pot=0\n"
       "2 final=0 pot=0\n"},
      {"an acceptor's paths merge into weighted subsets",
       0, SMRTropical, 4, {{0, 1, 1, 1, 1}, {0, 1, 1, 2, 2}, {1, 2, 2, 1, 3}, {2, 2, 2, 0, 3},
                           {2, 3, 3, 1, 3}},
       {{3, 0.5f}}, 0,
       "type 0 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:1/1 -> 1\n"
       "1 final=Infinity pot=0\n"
       "  2:2/1 -> 2\n"
       "  3:3/2 -> 2\n"
       "2 final=0.5 pot=0\n"},
      {"the label every path starts with is emitted, the rest carried",
       1, SMRTropical, 4, {{0, 1, 3, 1, 1}, {0, 1, 3, 2, 2}, {1, 2, 4, 0, 3}, {2, 2, 0, 1, 3}},
       {{3, 0}}, 0,
       "type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:3/1 -> 1\n"
       "1 final=Infinity pot=0\n"
       "  2:0/0 -> 2\n"
       "2 final=2 pot=0\n"
       "  0:4/0 -> 3\n"
       "3 final=0 pot=0\n"},
      {"residuals of different outputs wait in one state",
       1, SMRTropical, 4, {{0, 1, 1, 1, 1}, {0, 1, 2, 2, 2}, {1, 2, 3, 0, 3}, {2, 2, 4, 1, 3}},
       {{3, 0}}, 0,
       "type 1 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:0/1 -> 1\n"
       "1 final=Infinity pot=0\n"
       "  2:0/0 -> 2\n"
       "2 final=Infinity pot=0\n"
       "  0:1/0 -> 3\n"
       "  0:2/2 -> 4\n"
       "3 final=Infinity pot=0\n"
       "  0:3/0 -> 5\n"
       "4 final=Infinity pot=0\n"
       "  0:4/0 -> 5\n"
       "5 final=0 pot=0\n"},
      {"real semiring: merged paths add to the arc once",
       0, SMRReal, 2, {{0, 1, 1, 0.5f, 1}, {0, 1, 1, 0.25f, 1}}, {{1, 1}}, 0,
       "type 0 start 0\n"
       "0 final=0 pot=1\n"
       "  1:1/0.75 -> 1\n"
       "1 final=1 pot=1\n"},
  };
  for (const Example& row : rows) {
    TestHandle h;
    KROPtr in(MakeBasic(h, row.type, row.smr, row.nstates, 0, row.arcs, row.finals));
    KROPtr out(Det(in.get(), 0, row.label));
    EXPECT_EQ(Describe(out.get()), row.want) << row.name;
  }
}

// Three subsets {(1, 0), (2, x)} made by input labels 1, 2 and 3 in that order (x = wa,
// wb, wc); state 2 alone is final, so each state's final weight shows the weights it
// kept. A candidate within delta of a known subset becomes that subset, the newest of
// several.
TEST(Determinize, SubsetsWithinDeltaAreOneState) {
  const float just_past = std::nextafter(kDelta, kInf);
  struct Row {
    const char* name;
    float wa, wb, wc, delta;
    int dest_b, dest_c;  // destination of the arcs with input 2 and 3
    float final_b;       // final weight of dest_b
  };
  const Row rows[] = {
      {"exactly delta apart", 0, kDelta, 5, kDelta, 1, 2, 0},
      {"just past delta", 0, just_past, 5, kDelta, 2, 3, just_past},
      {"delta 0, equal weights", 0.5f, 0.5f, 5, 0, 1, 2, 0.5f},
      {"delta 0, tiny difference", 0, 1e-7f, 5, 0, 2, 3, 1e-7f},
      {"equal infinities match", kInf, kInf, 5, 0, 1, 2, kInf},
      {"an infinity matches no number", kInf, 1e30f, 5, 1e30f, 2, 2, 1e30f},
      {"negative delta: no two subsets match", 0, 0, 0, -1, 2, 3, 0},
      {"the newest of two matching subsets", 0, 0.0015f, 0.0008f, kDelta, 2, 2, 0.0015f},
      {"the earlier subset keeps its weights", 0.25f, 0.25f + kDelta, 0.25f, kDelta, 1, 1, 0.25f},
  };
  for (const Row& row : rows) {
    TestHandle h;
    KROPtr in(MakeBasic(h, 0, SMRTropical, 3, 0,
                        {{0, 1, 1, 0, 1}, {0, 1, 1, row.wa, 2}, {0, 2, 2, 0, 1},
                         {0, 2, 2, row.wb, 2}, {0, 3, 3, 0, 1}, {0, 3, 3, row.wc, 2}},
                        {{2, 0}}));
    KROPtr out(Det(in.get(), 0, 0, row.delta));
    KROArc* a = nullptr;
    ASSERT_EQ(out->cls->arcs(out.get(), 0, &a), 3) << row.name;
    EXPECT_EQ(a[0].nextstate, 1) << row.name;
    EXPECT_EQ(a[1].nextstate, row.dest_b) << row.name;
    EXPECT_EQ(a[2].nextstate, row.dest_c) << row.name;
    EXPECT_EQ(out->cls->final(out.get(), row.dest_b), row.final_b) << row.name;
  }
}

// The newest matching subset wins also after the subset table has grown: two subsets
// within delta of a later candidate, then many others between them and it.
TEST(Determinize, NewestMatchAcrossTableGrowth) {
  TestHandle h;
  std::vector<ArcSpec> arcs;
  auto pair = [&](int label, float w) {
    arcs.push_back({0, label, label, 0, 1});
    arcs.push_back({0, label, label, w, 2});
  };
  pair(1, 0);        // state 1
  pair(2, 0.0015f);  // state 2
  for (int i = 0; i < 40; i++) pair(3 + i, 0.25f + 0.01f * static_cast<float>(i));
  pair(50, 0.0008f);  // within delta of both 1 and 2
  KROPtr in(MakeBasic(h, 0, SMRTropical, 3, 0, arcs, {{2, 0}}));
  KROPtr out(Det(in.get(), 0));
  KROArc* a = nullptr;
  ASSERT_EQ(out->cls->arcs(out.get(), 0, &a), 43);
  EXPECT_EQ(a[0].nextstate, 1);
  EXPECT_EQ(a[1].nextstate, 2);
  EXPECT_EQ(a[41].nextstate, 42);
  EXPECT_EQ(a[42].ilabel, 50);
  EXPECT_EQ(a[42].nextstate, 2);
}

// The driver by mode: no start state, a plain expansion, a threshold and a state limit.
// Mode 1 takes over the caller's reference, the lazy machine holds one of its own, and
// nothing is left allocated once the caller releases what it holds.
TEST(Determinize, DriverModes) {
  struct Row {
    const char* name;
    bool start;
    float threshold;  // NaN: the default
    int nstates;
    int mode;
    const char* cls;    // class of the result
    bool same;          // the result is the input itself
    int refs;           // the input's count after the call: the test's own, the result's
                        // when it is the input, the lazy machine's
    int result_states;  // -1: not checked
  };
  const float def = std::nanf("");
  const Row rows[] = {
      {"no start, mode 0", false, def, 0x7fffffff, 0, "basic", false, 1, 0},
      {"no start, mode 1", false, def, 0x7fffffff, 1, "basic", true, 2, 5},
      {"no start, mode 2", false, def, 0x7fffffff, 2, "basic", false, 1, 0},
      {"no start, other mode", false, def, 0x7fffffff, 7, "basic", false, 1, 0},
      {"plain, mode 0", true, def, 0x7fffffff, 0, "basic", false, 1, 4},
      {"plain, mode 1", true, def, 0x7fffffff, 1, "basic", false, 1, 4},
      {"plain, mode 2", true, def, 0x7fffffff, 2, "determinize", false, 2, 4},
      {"plain, other mode", true, def, 0x7fffffff, -3, "basic", false, 1, 4},
      {"threshold, mode 0", true, 1.5f, 0x7fffffff, 0, "basic", false, 1, 3},
      {"threshold, mode 1", true, 1.5f, 0x7fffffff, 1, "basic", false, 1, 3},
      {"threshold, mode 2", true, 1.5f, 0x7fffffff, 2, "basic", false, 1, 3},
      {"state limit, mode 0", true, def, 3, 0, "basic", false, 1, -1},
      {"state limit, mode 1", true, def, 3, 1, "basic", false, 1, -1},
      {"state limit, mode 2", true, def, 3, 2, "basic", false, 1, -1},
      {"limit of all states, mode 2", true, def, 0x7ffffffe, 2, "basic", false, 1, 4},
  };
  for (const Row& row : rows) {
    TestHandle h;
    {
      // Paths 1 2 (weight 1) and 3 4 (weight 3) through distinct states.
      KRO* in = MakeBasic(h, 0, SMRTropical, 5, row.start ? 0 : -1,
                          {{0, 1, 1, 1, 1}, {1, 2, 2, 0, 2}, {0, 3, 3, 3, 3}, {3, 4, 4, 0, 2}},
                          {{2, 0}});
      if (row.mode == 1) KRORetain(in);  // the reference that mode 1 takes over
      KRODeterminizeOptions opts;
      KRODefaultDeterminizeOptions(&opts, SMRTropical);
      opts.mode = row.mode;
      if (!std::isnan(row.threshold)) opts.threshold = row.threshold;
      opts.nstates = row.nstates;
      KRO* out = KROOptDeterminize(in, &opts);
      ASSERT_NE(out, nullptr) << row.name;
      EXPECT_STREQ(out->cls->name, row.cls) << row.name;
      EXPECT_EQ(out == in, row.same) << row.name;
      EXPECT_EQ(in->refcount, row.refs) << row.name;
      if (row.result_states >= 0) {
        EXPECT_EQ(KROCountStates(out), row.result_states) << row.name;
      }
      if (row.nstates == 3) {
        EXPECT_LT(KROCountStates(out), 4) << row.name;
      }
      KRORelease(out);
      KRORelease(in);
    }
    EXPECT_EQ(h.live(), 0u) << row.name;
  }
}

// Deterministic is claimed where it holds: acceptors; transducers once every state
// was computed without two arcs on one input label (two flush arcs on epsilon, or a
// flush label equal to a label-group label, are such a pair). The input's final
// potentials pass on only where it knows them.
TEST(Determinize, Properties) {
  const std::vector<ArcSpec> two_flush = {{0, 1, 3, 0, 1}, {0, 1, 4, 0, 2}};
  const std::vector<ArcSpec> clash = {{0, 1, 3, 0, 1}, {0, 1, 4, 0, 2}, {2, 1, 5, 0, 1}};
  struct Row {
    const char* name;
    int type;
    std::vector<ArcSpec> arcs;
    int label;
    bool expand;
    uint32_t known, value;  // of the deterministic bit
  };
  const Row rows[] = {
      {"acceptor, nothing computed", 0, {{0, 1, 1, 0, 1}, {0, 1, 1, 0, 2}}, 0, false, 0x8000,
       0x8000},
      {"transducer, nothing computed", 1, two_flush, 0, false, 0, 0},
      {"transducer, two flush arcs on epsilon", 1, two_flush, 0, true, 0x8000, 0},
      {"transducer, numbered flush arcs", 1, two_flush, 7, true, 0x8000, 0x8000},
      {"transducer, flush label of a label group", 1, clash, 1, true, 0x8000, 0},
      {"transducer, a flush arc beside an input epsilon", 1,
       {{0, 1, 3, 0, 1}, {0, 1, 0, 0, 2}, {2, 0, 0, 0, 1}}, 0, true, 0x8000, 0},
      {"transducer, one flush arc and no epsilon", 1,
       {{0, 1, 3, 0, 1}, {0, 1, 0, 0, 2}, {2, 2, 0, 0, 1}}, 0, true, 0x8000, 0x8000},
  };
  for (const Row& row : rows) {
    TestHandle h;
    KROPtr in(MakeBasic(h, row.type, SMRTropical, 3, 0, row.arcs, {{1, 0}, {2, 0}}));
    KROPtr lazy(Det(in.get(), 2, row.label));
    if (row.expand) KROCountStates(lazy.get());
    uint32_t known = 0;
    uint32_t value = lazy->cls->props(lazy.get(), &known);
    EXPECT_EQ(known & KRO_PROP_DETERMINISTIC, row.known) << row.name;
    EXPECT_EQ(value & KRO_PROP_DETERMINISTIC, row.value) << row.name;
    EXPECT_EQ(value & ~known, 0u) << row.name;
    if (row.expand) {
      // The expansion records what the lazy machine knew, and it is true.
      KROPtr out(Det(in.get(), 0, row.label));
      EXPECT_EQ(KROTest(out.get(), KRO_PROP_DETERMINISTIC) != 0, !SharesLabel(out.get()))
          << row.name;
    }
  }

  TestHandle h;
  for (uint32_t known : {0u, uint32_t{KRO_PROP_FINAL_POTENTIAL}}) {
    KROPtr in(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}}, {{1, 0}}));
    auto* bd = static_cast<KROBasicData*>(in->data);
    bd->props = KRO_PROP_FINAL_POTENTIAL;
    bd->known = known;
    KROPtr lazy(Det(in.get(), 2));
    uint32_t k = 0;
    uint32_t v = lazy->cls->props(lazy.get(), &k);
    EXPECT_EQ(k & KRO_PROP_FINAL_POTENTIAL, known);
    EXPECT_EQ(v & KRO_PROP_FINAL_POTENTIAL, known);
  }
}

TEST(Determinize, Errors) {
  TestHandle h;
  SMR nodiv = *SMRTropical;
  nodiv.name = "nodiv";
  nodiv.div = smr_error_div;
  nodiv.sprops = 0;
  KROPtr in(MakeBasic(h, 0, &nodiv, 2, 0, {{0, 1, 1, 0, 1}}, {{1, 0}}));
  EXPECT_EQ(ErrorOf([&] { KROPtr out(Det(in.get(), 0)); }),
            "determinization not defined for nodiv semiring  -- KRODeterminize");

  // Flush labels count up from the option label and may not pass the label range.
  KROPtr t(MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 1, 3, 0, 1}, {0, 1, 4, 0, 2}},
                     {{1, 0}, {2, 0}}));
  EXPECT_EQ(ErrorOf([&] { KROPtr out(Det(t.get(), 0, 0x7fffffff)); }),
            "flush arc label beyond 2147483647, first label 2147483647 -- KRODeterminize");
  KROPtr one(Det(t.get(), 0, 0x7ffffffe));
  KROArc* a = nullptr;
  ASSERT_EQ(one->cls->arcs(one.get(), 1, &a), 2);
  EXPECT_EQ(a[1].ilabel, 0x7fffffff);
}

// A state id the lazy machine never handed out has no subset: it reads as a state
// without arcs whose weights are zero.
TEST(Determinize, IdsNotHandedOutReadEmpty) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}}, {{1, 0}}));
  KROPtr lazy(Det(in.get(), 2));
  for (int s : {2, -1, 1000000}) {
    KROArc* a = nullptr;
    EXPECT_EQ(lazy->cls->arcs(lazy.get(), s, &a), 0) << s;
    EXPECT_EQ(lazy->cls->final(lazy.get(), s), kInf) << s;
    EXPECT_EQ(lazy->cls->potential(lazy.get(), s), kInf) << s;
  }
  // Asked for before it exists, state 1 still gets its arcs once it does.
  KROArc* a = nullptr;
  EXPECT_EQ(lazy->cls->arcs(lazy.get(), 1, &a), 0);
  EXPECT_EQ(lazy->cls->start(lazy.get()), 0);
  ASSERT_EQ(lazy->cls->arcs(lazy.get(), 0, &a), 1);
  EXPECT_EQ(lazy->cls->final(lazy.get(), 1), 0);
  ASSERT_EQ(lazy->cls->arcs(lazy.get(), 1, &a), 0);
  KROPtr in2(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 1, 1, 0, 1}, {1, 2, 2, 0, 2}}, {{2, 0}}));
  KROPtr lazy2(Det(in2.get(), 2));
  EXPECT_EQ(lazy2->cls->arcs(lazy2.get(), 1, &a), 0);
  EXPECT_EQ(lazy2->cls->start(lazy2.get()), 0);
  ASSERT_EQ(lazy2->cls->arcs(lazy2.get(), 0, &a), 1);
  ASSERT_EQ(lazy2->cls->arcs(lazy2.get(), 1, &a), 1);
  EXPECT_EQ(a[0].ilabel, 2);
}

// Input arcs in any order, and lazy inputs whose arrays do not persist, give the
// result of their arc-sorted form.
TEST(Determinize, InputOrderDoesNotMatter) {
  TestHandle h;
  for (uint32_t seed = 0; seed < 60; seed++) {
    RandomOptions ro;
    ro.type = 1;
    ro.smr = SMRLog;
    ro.nstates = 6;
    ro.narcs = 14;
    ro.nlabels = 2;
    KROPtr in(RandomMachine(h, ro, seed));
    KROPtr want(Det(in.get(), 0));
    // Reverse every state's arcs.
    KROPtr rev(KROBasicClass->copy(in.get(), KROBasicClass, h));
    for (int s = 0; s < KROCountStates(rev.get()); s++) {
      KROArc* a = nullptr;
      int n = rev->cls->arcs(rev.get(), s, &a);
      std::vector<KROArc> r(a, a + n);
      std::reverse(r.begin(), r.end());
      rev->cls->setarcs(rev.get(), s, r.data(), n);
    }
    KROPtr got(Det(rev.get(), 0));
    EXPECT_EQ(Describe(got.get()), Describe(want.get())) << "seed " << seed;
    KROPtr once(KROInvert(rev.get(), 2));
    KROPtr inv(KROInvert(once.get(), 2));
    KROPtr lazy(Det(inv.get(), 0));
    EXPECT_EQ(Describe(lazy.get()), Describe(want.get())) << "seed " << seed;
  }
}

}  // namespace
