/*
 * Rounding of single costs by kro_quantize_cost is tested first, and then KROQuantize over whole
 * machines. Arc costs and final weights round to multiples of delta, while potentials and semiring
 * zeros come through unchanged. Mode 0 builds a new machine and leaves the input alone, mode 1
 * rewrites in place, and mode 2 gives a new basic machine. A delta that is zero, negative,
 * infinite or NaN raises an error.
 */
#include "lazy/quantize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/basic.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Quantize, Rounding) {
  struct Row {
    float x, delta, want;
  };
  // The ratio x/delta is rounded to an integer, with halves going up, and then multiplied back by
  // delta. For example, -0.75/0.5 = -1.5 rounds to -1, giving -0.5, and 1.2/0.5 = 2.4 rounds to 2,
  // giving 1.0.
  const Row rows[] = {
      {0.25f, 0.5f, 0.5f},      // halves round upward
      {0.75f, 0.5f, 1.0f},
      {-0.25f, 0.5f, 0.0f},     // toward plus infinity
      {-0.75f, 0.5f, -0.5f},
      {1.2f, 0.5f, 1.0f},
      {3.0f, 1.0f, 3.0f},
      {0.0f, 0.001f, 0.0f},
      {1.0f / 3, 0.0009765625f, 0.3330078125f},
      {0.15f, 0.1f, 0.2f},      // the ratio is rounded to single precision: 1.5
      {kInf, 0.5f, kInf},
      {-kInf, 0.5f, -kInf},
  };
  for (const Row& r : rows)
    EXPECT_EQ(kro_quantize_cost(r.x, r.delta), r.want) << r.x << " by " << r.delta;
}

TEST(Quantize, MachineTable) {
  struct Row {
    const char* name;
    SMR* smr;
    std::string want;
  };
  // Arc costs 0.25, 0.75, zero-of-tropical, -0.25; finals 1.2 and none; potentials
  // 0.3 and 0.6.
  const Row rows[] = {
      {"tropical", SMRTropical,
       "type 1 start 0\n"
       "0 final=1 pot=0.300000012\n"
       "  1:2/0.5 -> 1\n"
       "  3:4/1 -> 1\n"
       "  5:6/Infinity -> 0\n"
       "  7:8/0 -> 1\n"
       "1 final=Infinity pot=0.600000024\n"},
      {"real", SMRReal,
       "type 1 start 0\n"
       "0 final=1 pot=0.300000012\n"
       "  1:2/0.5 -> 1\n"
       "  3:4/1 -> 1\n"
       "  5:6/Infinity -> 0\n"
       "  7:8/0 -> 1\n"
       "1 final=0 pot=0.600000024\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    KROPtr in(MakeBasic(h, 1, row.smr, 2, 0,
                        {{0, 1, 2, 0.25f, 1}, {0, 3, 4, 0.75f, 1}, {0, 5, 6, kInf, 0},
                         {0, 7, 8, -0.25f, 1}},
                        {{0, 1.2f}}));
    // The potentials come back as 0.300000012 and 0.600000024, which are the same floats printed,
    // so quantization leaves them alone.
    in->cls->setpotential(in.get(), 0, 0.3f);
    in->cls->setpotential(in.get(), 1, 0.6f);
    std::string before = Describe(in.get());
    KROPtr q(KROQuantize(in.get(), 0.5f, 0));
    EXPECT_EQ(Describe(q.get()), row.want);
    EXPECT_EQ(Describe(in.get()), before);
  }
}

TEST(Quantize, ZeroStaysAndModes) {
  TestHandle h;
  // In the real semiring zero is 0: an arc of cost 0 and the absent final stay.
  KROPtr in(MakeBasic(h, 0, SMRReal, 2, 0, {{0, 1, 1, 0.0f, 1}, {0, 1, 1, 0.2f, 1}},
                      {{1, 0.7f}}));
  // Mode 1 returns the input itself. Here 0.2/0.5 = 0.4 rounds to 0, and the final 0.7/0.5 = 1.4
  // rounds to 1, giving 0.5.
  KRO* same = KROQuantize(in.get(), 0.5f, 1);
  EXPECT_EQ(same, in.get());
  EXPECT_EQ(Describe(same),
            "type 0 start 0\n"
            "0 final=0 pot=1\n"
            "  1:1/0 -> 1\n"
            "  1:1/0 -> 1\n"
            "1 final=0.5 pot=1\n");
  // Mode 2 has no lazy form: a new basic machine, the input untouched.
  KROPtr two(KROQuantize(in.get(), 0.25f, 2));
  EXPECT_NE(two.get(), in.get());
  EXPECT_STREQ(two->cls->name, "basic");
  // The mode 2 result keeps no reference to the input.
  EXPECT_EQ(in->refcount, 1);
}

TEST(Quantize, BadDeltaIsReported) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 0, SMRTropical, 1, 0, {{0, 1, 1, 1.0f, 0}}, {{0, 0.0f}}));
  for (float d : {0.0f, -0.5f, kInf, -kInf, std::nanf("")}) {
    std::string msg = ErrorOf([&] { KROQuantize(in.get(), d, 1); });
    EXPECT_EQ(msg.rfind("bad quantization delta, ", 0), 0u) << msg;
    // A failing call leaves the input's reference count where it was.
    EXPECT_EQ(in->refcount, 1);
  }
  EXPECT_EQ(ErrorOf([&] { KROQuantize(in.get(), 0.0f, 0); }),
            "bad quantization delta, 0 -- KROQuantize");
}

}  // namespace
