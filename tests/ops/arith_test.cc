// Cost arithmetic: the weight transformation, and which weights KROArith rewrites for
// every combination of selection flags, state and label, in place or on a copy.
#include "ops/arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

TEST(Arith, CostTransform) {
  const float Z = INFINITY;
  struct Row {
    const char* name;
    uint32_t flags;
    float x;
    double mult, add;
    float want;
  } rows[] = {
      {"identity", 0, 2.5f, 1, 0, 2.5f},
      {"multiply and add", 0, 2.5f, 2, 1, 6},
      {"exp then log gives x back", 0x30, 1.25f, 1, 0, 1.25f},
      {"exp", 0x10, 0, 3, 0, 3},
      {"log", 0x20, 1, 1, 4, 4},
      {"clamp", 0x40, 3, -1, 0, 0},
      {"clamp leaves positives", 0x40, 3, 1, -1, 2},
      {"log of zero", 0x20, 0, 1, 0, -Z},
      {"infinity", 0, Z, 2, 1, Z},
      // The float nearest 1/3, times 3, less 1: formed in double, rounded once.
      {"multiply-add in double precision", 0, 1.0f / 3, 3, -1, static_cast<float>(std::fma(3.0, 1.0f / 3, -1.0))},
  };
  for (const Row& row : rows)
    EXPECT_EQ(cstarith(row.flags, row.x, row.mult, row.add), row.want) << row.name;
  EXPECT_TRUE(std::isnan(cstarith(0x20, -1, 1, 0)));  // stored as it comes
}

struct ArithTest : testing::Test {
  TestHandle h;
  // Two states: 0 (start, potential 1) with arcs a:1 cost 1, b:2 cost 2 and c:1 of
  // cost zero; 1 final with cost 3 and potential zero.
  KRO* sample() {
    KRO* m = MakeBasic(h, 1, SMRTropical, 2, 0,
                       {{0, 1, 5, 1, 1}, {0, 2, 6, 2, 1}, {0, 1, 7, INFINITY, 1}}, {{1, 3}});
    m->cls->setpotential(m, 0, 1);
    m->cls->setpotential(m, 1, INFINITY);
    return m;
  }
};

TEST_F(ArithTest, SelectionOfWeights) {
  // Each row: flags, state, label; the result with mult 2 and add 1.
  struct Row {
    const char* name;
    uint32_t flags;
    int32_t state, label;
    const char* want;
  } rows[] = {
      {"arcs and finals", 0x3, -1, -1,
       "type 1 start 0\n0 final=Infinity pot=1\n  1:5/3 -> 1\n  2:6/5 -> 1\n  1:7/Infinity -> 1\n"
       "1 final=7 pot=Infinity\n"},
      {"arcs only", 0x1, -1, -1,
       "type 1 start 0\n0 final=Infinity pot=1\n  1:5/3 -> 1\n  2:6/5 -> 1\n  1:7/Infinity -> 1\n"
       "1 final=3 pot=Infinity\n"},
      {"finals and potentials", 0x6, -1, -1,
       "type 1 start 0\n0 final=Infinity pot=3\n  1:5/1 -> 1\n  2:6/2 -> 1\n  1:7/Infinity -> 1\n"
       "1 final=7 pot=Infinity\n"},
      {"zeros too", 0xf, -1, -1,
       "type 1 start 0\n0 final=Infinity pot=3\n  1:5/3 -> 1\n  2:6/5 -> 1\n  1:7/Infinity -> 1\n"
       "1 final=7 pot=Infinity\n"},
      {"one state", 0x7, 1, -1,
       "type 1 start 0\n0 final=Infinity pot=1\n  1:5/1 -> 1\n  2:6/2 -> 1\n  1:7/Infinity -> 1\n"
       "1 final=7 pot=Infinity\n"},
      {"a state that does not exist", 0x7, 9, -1,
       "type 1 start 0\n0 final=Infinity pot=1\n  1:5/1 -> 1\n  2:6/2 -> 1\n  1:7/Infinity -> 1\n"
       "1 final=3 pot=Infinity\n"},
      {"one label leaves finals and potentials", 0x7, -1, 1,
       "type 1 start 0\n0 final=Infinity pot=1\n  1:5/3 -> 1\n  2:6/2 -> 1\n  1:7/Infinity -> 1\n"
       "1 final=3 pot=Infinity\n"},
      {"one label, zeros too", 0xf, -1, 1,
       "type 1 start 0\n0 final=Infinity pot=1\n  1:5/3 -> 1\n  2:6/2 -> 1\n  1:7/Infinity -> 1\n"
       "1 final=3 pot=Infinity\n"},
      {"nothing selected", 0x0, -1, -1,
       "type 1 start 0\n0 final=Infinity pot=1\n  1:5/1 -> 1\n  2:6/2 -> 1\n  1:7/Infinity -> 1\n"
       "1 final=3 pot=Infinity\n"},
  };
  for (const Row& row : rows) {
    KROPtr m(KROArith(sample(), row.flags, 2, 1, row.state, row.label, 1));
    EXPECT_EQ(Describe(m.get()), row.want) << row.name;
  }
  // Zeros under -z: infinity times two plus one is still infinity, but the clamp and
  // the logarithm show that zeros were rewritten.
  KROPtr z(KROArith(sample(), 0xd | 0x20, -1, 0, -1, -1, 1));
  EXPECT_EQ(z->cls->potential(z.get(), 1), -INFINITY);
}

TEST_F(ArithTest, InPlaceOrOnACopy) {
  KRO* m = sample();
  const std::string before = Describe(m);
  KROPtr copy(KROArith(m, 0x3, 2, 1, -1, -1, 0));
  EXPECT_EQ(Describe(m), before) << "the input is left alone";
  EXPECT_NE(copy.get(), m);
  EXPECT_EQ(copy->cls, KROBasicClass);
  KROPtr same(KROArith(m, 0x3, 2, 1, -1, -1, 1));
  EXPECT_EQ(same.get(), m) << "a basic machine is rewritten in place";
  EXPECT_EQ(Describe(same.get()), Describe(copy.get()));

  // A const machine cannot be rewritten: in place means a basic conversion.
  KROPtr basic(sample());
  KRO* konst = KROConvert(sample(), KROImportClass("const", "test"), SMRTropical);
  KROPtr from_const(KROArith(konst, 0x7, 2, 1, -1, -1, 1));
  EXPECT_EQ(from_const->cls, KROBasicClass);
  KROPtr want(KROArith(basic.release(), 0x7, 2, 1, -1, -1, 1));
  EXPECT_EQ(Describe(from_const.get()), Describe(want.get()));
  // On a copy, the const machine stays as it was.
  KROPtr c2(KROConvert(sample(), KROImportClass("const", "test"), SMRTropical));
  KROPtr c2copy(KROArith(c2.get(), 0x7, 2, 1, -1, -1, 0));
  EXPECT_EQ(Describe(c2copy.get()), Describe(want.get()));
  EXPECT_EQ(c2->cls->final(c2.get(), 1), 3);
}

}  // namespace
