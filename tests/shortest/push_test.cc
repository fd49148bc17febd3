#include "shortest/push.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "classes/const.h"
#include "classes/indexed.h"
#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "ops/compose.h"
#include "shortest/potentials.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The relation with every weight divided by the sum of all of them.
Relation Normalized(const Relation& r, SMR* smr) {
  float total = smr->zero;
  for (const auto& [k, w] : r) total = smr->plus(smr, total, w);
  Relation out;
  for (const auto& [k, w] : r) out[k] = smr->div(smr, w, total);
  return out;
}

const std::vector<SMR*> kWeighted = {SMRTropical, SMRLog, SMRReal};

// Weight pushing keeps the relation with the residual on the final weights or on the
// start state, and divides it by the total weight when the residual is dropped, in
// both directions, with both flags set (the final direction wins), and in both modes.
TEST(Push, CostsKeepOrNormalizeTheRelation) {
  struct Row {
    const char* name;
    uint32_t flags;
    bool normalized;
  };
  const Row rows[] = {
      {"to final, residual on finals", 0x100 | 0x2, false},
      {"to initial, residual on finals", 0x100 | 0x1, false},
      {"to final, residual initial", 0x100 | 0x2 | 0x20, false},
      {"to initial, residual initial", 0x100 | 0x1 | 0x20, false},
      {"to final, dropped", 0x100 | 0x2 | 0x80, true},
      {"to initial, dropped", 0x100 | 0x1 | 0x80, true},
      {"both directions, dropped", 0x100 | 0x1 | 0x2 | 0x80, true},
  };
  TestHandle h;
  for (SMR* smr : kWeighted) {
    for (const Row& row : rows) {
      for (uint32_t seed = 0; seed < 60; seed++) {
        RandomOptions o;
        o.smr = smr;
        o.type = seed % 2;
        o.nstates = 6;
        o.narcs = 10;
        KROPtr in(RandomMachine(h, o, seed));
        Relation want = Enumerate(in.get());
        if (row.normalized && want.empty()) continue;
        if (row.normalized) want = Normalized(want, smr);
        int mode = seed % 3 == 0 ? 1 : 0;
        KROPtr keep(mode == 1 ? in.release() : nullptr);
        KROPtr out(KROPush(mode == 1 ? keep.release() : in.get(), row.flags, mode));
        ASSERT_TRUE(out.get());
        EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), smr))
            << smr->name << " " << row.name << " seed " << seed;
      }
    }
  }
}

// Pushing real weights toward the initial state with the residual dropped leaves the
// arcs and final weight of every state that reaches a final state summing to one.
TEST(Push, PushedWeightsSumToOne) {
  TestHandle h;
  {
    const uint32_t flags = 0x100 | 0x1 | 0x80;
    for (uint32_t seed = 0; seed < 40; seed++) {
      RandomOptions o;
      o.smr = SMRReal;
      o.nstates = 6;
      o.narcs = 10;
      KROPtr in(RandomMachine(h, o, seed));
      KROPtr out(KROPush(in.get(), flags, 0));
      KRO* m = out.get();
      KROPtr fpot(KROPotentials(m, 2, 0));
      for (int32_t s = 0; s < m->cls->numstates(m); s++) {
        if (fpot->cls->potential(fpot.get(), s) == 0) continue;  // reaches no final state
        float sum = m->cls->final(m, s);
        KROArc* a = nullptr;
        int32_t k = m->cls->arcs(m, s, &a);
        for (int32_t i = 0; i < k; i++)
          if (fpot->cls->potential(fpot.get(), a[i].nextstate) != 0) sum += a[i].cost;
        EXPECT_NEAR(sum, 1.0f, 1e-4f) << "seed " << seed << " state " << s;
      }
    }
  }
}

// Reweighting by potentials computed beforehand, in both directions and with every
// residual placement that keeps the relation, also on cyclic start states.
TEST(Reweight, KeepsTheRelation) {
  TestHandle h;
  for (SMR* smr : kWeighted) {
    for (uint32_t flags : {0x1u, 0x2u, 0x21u, 0x22u}) {
      for (uint32_t seed = 0; seed < 60; seed++) {
        RandomOptions o;
        o.smr = smr;
        o.type = 1;
        KROPtr in(RandomMachine(h, o, seed));
        Relation want = Enumerate(in.get());
        int direction = flags & 0x2 ? 1 : 2;
        KROPtr pot(KROPotentials(in.get(), direction, 0));
        KROReweightOptions ro;
        KRODefaultReweightOptions(&ro, smr);
        ro.flags = flags;
        if (flags & 0x2) ro.total = sum_final_potentials(pot.get());
        KROPtr out(KROOptReweight(pot.get(), &ro));
        EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), smr))
            << smr->name << " flags " << flags << " seed " << seed;
      }
    }
  }
}

// Worked cases: tropical, 0 -a/1-> 1 -b/2-> 2 (final 3), 0 -c/4-> 2.
KRO* Small(SYSHandle* h, SMR* smr = SMRTropical) {
  return MakeBasic(h, 0, smr, 3, 0, {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}, {0, 3, 3, 4, 2}},
                   {{2, 3}});
}

TEST(Reweight, WorkedCases) {
  struct Row {
    const char* name;
    uint32_t flags;
    int direction;  // potentials: 1 from the start, 2 to the finals
    bool total;     // total = the machine's total weight
    std::string want;
  };
  const Row rows[] = {
      // V = (6, 5, 3): arcs w + V(t) - V(s); residual 6 onto the final weight.
      {"to initial, finals", 0x1, 2, false,
       "type 0 start 0\n0 final=Infinity pot=6\n  1:1/0 -> 1\n  3:3/1 -> 2\n"
       "1 final=Infinity pot=5\n  2:2/0 -> 2\n2 final=6 pot=3\n"},
      // Dropped: the best path weighs 0.
      {"to initial, dropped", 0x81, 2, false,
       "type 0 start 0\n0 final=Infinity pot=6\n  1:1/0 -> 1\n  3:3/1 -> 2\n"
       "1 final=Infinity pot=5\n  2:2/0 -> 2\n2 final=0 pot=3\n"},
      // Start on no cycle: the residual goes onto the start's arcs.
      {"to initial, initial", 0x21, 2, false,
       "type 0 start 0\n0 final=Infinity pot=6\n  1:1/6 -> 1\n  3:3/7 -> 2\n"
       "1 final=Infinity pot=5\n  2:2/0 -> 2\n2 final=0 pot=3\n"},
      // V = (0, 1, 3), total 6: arcs V(s) + w - V(t), finals V(s) + f - total + rho.
      {"to final, finals", 0x2, 1, true,
       "type 0 start 0\n0 final=Infinity pot=0\n  1:1/0 -> 1\n  3:3/1 -> 2\n"
       "1 final=Infinity pot=1\n  2:2/0 -> 2\n2 final=6 pot=3\n"},
      {"to final, dropped", 0x82, 1, true,
       "type 0 start 0\n0 final=Infinity pot=0\n  1:1/0 -> 1\n  3:3/1 -> 2\n"
       "1 final=Infinity pot=1\n  2:2/0 -> 2\n2 final=0 pot=3\n"},
      {"no direction", 0x80, 1, true,
       "type 0 start 0\n0 final=Infinity pot=0\n  1:1/1 -> 1\n  3:3/4 -> 2\n"
       "1 final=Infinity pot=1\n  2:2/2 -> 2\n2 final=3 pot=3\n"},
  };
  for (const Row& row : rows) {
    TestHandle h;
    KROPtr in(Small(h));
    KROPtr pot(KROPotentials(in.get(), row.direction, 0));
    KROReweightOptions ro;
    KRODefaultReweightOptions(&ro, SMRTropical);
    ro.flags = row.flags;
    if (row.total) ro.total = sum_final_potentials(pot.get());
    KROPtr out(KROOptReweight(pot.get(), &ro));
    EXPECT_EQ(Describe(out.get()), row.want) << row.name;
    EXPECT_NE(out.get(), pot.get()) << row.name;  // mode 0: a copy
  }
}

// A start state on a cycle cannot carry the residual: a new start state does, with
// one epsilon arc, unless the residual is one.
TEST(Reweight, ResidualOnACyclicStart) {
  TestHandle h;
  // 0 -1/1-> 1 (final 2), 1 -2/1-> 0.
  KROPtr in(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 1, 1}, {1, 2, 2, 1, 0}}, {{1, 2}}));
  KROPtr pot(KROPotentials(in.get(), 2, 0));  // V = (3, 2)
  KROPtr out(KROReweight(pot.get(), 0x21, 0));
  EXPECT_EQ(Describe(out.get()),
            "type 0 start 2\n0 final=Infinity pot=3\n  1:1/0 -> 1\n1 final=0 pot=2\n  2:2/2 -> 0\n"
            "2 final=Infinity pot=0\n  0:0/3 -> 0\n");
  // With potentials of one everywhere the residual is one: nothing is added.
  KROPtr same(KROReweight(in.get(), 0x21, 0));
  EXPECT_EQ(same->cls->numstates(same.get()), 2);
}

TEST(Reweight, SemiringWithoutDivisionAndEmptyMachines) {
  TestHandle h;
  SMR nodiv = *SMRTropical;
  nodiv.name = "nodiv";
  nodiv.div = smr_error_div;
  nodiv.sprops = 0;
  KROPtr m(MakeBasic(h, 0, &nodiv, 1, 0, {}, {}));
  try {
    KROReweight(m.get(), 1, 0);
    ADD_FAILURE() << "no error";
  } catch (const KroError& e) {
    EXPECT_STREQ(e.what(), "reweighting not defined for nodiv semiring  -- KROReweight");
  }
  // No start state: unchanged, a copy in mode 0, the input itself in mode 1.
  KROPtr empty(MakeBasic(h, 0, SMRTropical, 2, -1, {{0, 1, 1, 1, 1}}, {{1, 0}}));
  KROPtr copy(KROReweight(empty.get(), 1, 0));
  EXPECT_NE(copy.get(), empty.get());
  EXPECT_EQ(Describe(copy.get()), Describe(empty.get()));
  KRO* same = KROReweight(empty.get(), 2, 1);
  EXPECT_EQ(same, empty.get());
  // Pushing neither costs nor labels gives the machine back: a copy in mode 0.
  KROPtr in(Small(h));
  KROPtr out(KROPush(in.get(), 0x80, 0));
  EXPECT_EQ(Describe(out.get()), Describe(in.get()));
  KROPtr out2(KROPush(in.get(), 0x80, 1));
  EXPECT_EQ(out2.get(), in.get());
  EXPECT_EQ(Describe(out2.get()), Describe(in.get()));
  out2.release();
}

// Both direction bits push toward the final states in every step: the costs move.
TEST(Push, FinalDirectionWinsWhenBothAreSet) {
  TestHandle h;
  KROPtr in(Small(h));
  KROPtr both(KROPush(in.get(), 0x100 | 0x1 | 0x2 | 0x80, 0));
  KROPtr fin(KROPush(in.get(), 0x100 | 0x2 | 0x80, 0));
  EXPECT_EQ(Describe(both.get()), Describe(fin.get()));
  EXPECT_NE(Describe(both.get()), Describe(in.get()));
}

// Every storage class is pushed: in place where the class can take the edits, through
// a basic conversion where it cannot (a const machine, whose arcs may be a file
// mapping, is never written).
TEST(Push, EveryStorageClass) {
  TestHandle h;
  for (KROClass* cls : {KROBasicClass, KROConstClass, &kro_indexed_class_rec,
                        &kro_input_indexed_class_rec}) {
    for (uint32_t flags : {0x102u, 0x101u, 0x202u, 0x201u, 0x302u, 0x601u}) {
      for (uint32_t seed = 0; seed < 20; seed++) {
        RandomOptions o;
        o.type = cls == &kro_indexed_class_rec ? 0 : 1;  // indexed on both sides: acceptors
        KROPtr base(RandomMachine(h, o, seed));
        Relation want = Enumerate(base.get());
        KROPtr conv(KROConvert(KRORetain(base.get()), cls, SMRTropical));
        KRO* c = conv.release();
        KROPtr out(KROPush(c, flags, 1));
        ASSERT_TRUE(out.get());
        EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), SMRTropical))
            << cls->name << " flags " << flags << " seed " << seed;
      }
    }
  }
}

}  // namespace

namespace {

// The relation of kro restricted to one input string: the composition with the
// string's acceptor, which has no cycle when kro has no input-epsilon cycle.
Relation OnInput(KRO* kro, const std::vector<int32_t>& x) {
  SYSHandle* h = kro->handle;
  std::vector<ArcSpec> arcs;
  for (size_t i = 0; i < x.size(); i++)
    arcs.push_back({int(i), x[i], x[i], kro->smr->one, int(i + 1)});
  KROPtr acc(MakeBasic(h, 0, kro->smr, int(x.size()) + 1, 0, arcs,
                       {{int(x.size()), kro->smr->one}}));
  KROPtr c(KROCompose(acc.get(), kro, 0));
  return Enumerate(c.get());
}

// Cyclic tropical machines (no epsilon inputs, so every input string has finitely
// many paths; in the log and real semirings the sums around cycles may have no
// value): pushed costs and labels give every input string of up to three labels the
// same outputs with the same weights.
TEST(Push, CyclicMachinesAgreeOnEveryShortInput) {
  std::vector<std::vector<int32_t>> inputs = {{}};
  for (size_t i = 0; i < inputs.size() && inputs[i].size() < 3; i++)
    for (int32_t l : {1, 2}) {
      auto x = inputs[i];
      x.push_back(l);
      inputs.push_back(x);
    }
  TestHandle h;
  SMR* smr = SMRTropical;
  for (uint32_t flags : {0x102u, 0x101u, 0x121u, 0x202u, 0x201u, 0x602u, 0x601u, 0x303u}) {
    for (uint32_t seed = 0; seed < 40; seed++) {
      RandomOptions o;
      o.smr = smr;
      o.type = 1;
      o.acyclic = false;
      o.eps = 0;
      o.nlabels = 2;
      o.nstates = 4;
      o.narcs = 8;
      KROPtr in(RandomMachine(h, o, seed));
      KROPtr out(KROPush(in.get(), flags, 0));
      for (const auto& x : inputs) {
        EXPECT_TRUE(SameRelation(OnInput(in.get(), x), OnInput(out.get(), x), smr))
            << smr->name << " flags " << std::hex << flags << std::dec << " seed " << seed;
      }
    }
  }
}

}  // namespace
