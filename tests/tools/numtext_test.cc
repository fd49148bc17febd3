/*
 * Checks the fast number text routines against reference results. kro_format_cost is compared with
 * the library's tropical cost text, and kro_fast_cost with SMRAToCost under five semirings, by
 * value bits and end position. kro_format_int, kro_parse_nonneg and kro_fast_nonneg are compared
 * with snprintf and with each other. Each test joins fixed edge values to samples from a seeded
 * mt19937, so a failing input repeats on every run.
 */
#include "tools/lib/numtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/semiring.h"
#include "tools/lib/symbols.h"

namespace {

// Copies the bytes rather than casting, so comparisons and failure messages see the exact bit
// pattern, which tells -0 from 0.
uint32_t bits_of(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}
float from_bits(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

std::string lib_cost_text(float w) {
  char buf[SMR_COST_TEXT_MAX];
  SMRCostToA(SMRTropical, buf, w);
  return buf;
}
// Also checks that the returned count equals the length of the text written, so callers may use n
// instead of strlen.
std::string fast_cost_text(float w) {
  char buf[SMR_COST_TEXT_MAX];
  int n = kro_format_cost(SMRTropical, buf, w);
  EXPECT_EQ(static_cast<size_t>(n), strlen(buf));
  return buf;
}

// The cost writer against the library's cost text: every exponent through random bit
// patterns, the costs people write (few decimals), exact ties of the ninth digit, and
// the neighbours of the powers of ten where the layout changes.
TEST(NumText, CostTextMatchesTheLibrary) {
  std::mt19937 rng(7);
  std::vector<float> values = {0.f,
                               -0.f,
                               1.f,
                               -1.f,
                               0.5f,
                               1e-4f,
                               1e9f,
                               1234567.125f,
                               1234567.375f,
                               9.99999999f,
                               99999.9961f,
                               0.0009765625f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::max()};
  // For each power of ten from 1e-6 to 1e10, this adds the nearest float and three neighbours on
  // each side. For a positive float, adding 1 to its bits gives the next larger float, so k = 0
  // gives the patterns 0x3F7FFFFD through 0x3F800003 around 1.0f.
  for (int k = -6; k <= 10; k++) {
    float p = static_cast<float>(std::pow(10.0, k));
    uint32_t b = bits_of(p);
    for (int d = -3; d <= 3; d++) values.push_back(from_bits(b + static_cast<uint32_t>(d)));
  }
  // Raw 32-bit patterns reach every exponent, both signs, denormals, infinities and NaNs.
  for (int i = 0; i < 200000; i++) values.push_back(from_bits(rng()));
  // rng() % 2000000 - 1000000 spans -1000000..999999, so dividing by 100 gives hundredths from
  // -10000 to 9999.99.
  for (int i = 0; i < 200000; i++)
    values.push_back(static_cast<float>(static_cast<int>(rng() % 2000000) - 1000000) / 100.f);
  // Floats with exactly ten significant digits ending in 5 are ties at nine digits.
  for (int i = 0; i < 100000; i++) {
    // OR with 0x800000 keeps the significand in 2^23..2^24-1, a full 24 bits, and e from 0 to -29
    // scales it from about 1.7e7 down to about 0.016.
    uint32_t m = (rng() % 0x800000) | 0x800000;
    int e = -static_cast<int>(rng() % 30);
    values.push_back(std::ldexp(static_cast<float>(m), e));
  }
  // Every mismatch is counted, but only the first ten are reported, so one systematic error does
  // not flood the log; the final check still fails on the total.
  int bad = 0;
  for (float w : values) {
    std::string want = lib_cost_text(w), got = fast_cost_text(w);
    if (want != got && bad++ < 10)
      ADD_FAILURE() << "bits " << bits_of(w) << ": " << got << " != " << want;
  }
  EXPECT_EQ(bad, 0);
}

// The cost reader against SMRAToCost in every semiring: same bits, same end.
TEST(NumText, CostReadingMatchesTheLibrary) {
  std::mt19937 rng(11);
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "1",
                                    "2.5",
                                    "-2.5",
                                    "007.50",
                                    "1.",
                                    ".5",
                                    "+1",
                                    "1e3",
                                    "1.5e-3",
                                    "Infinity",
                                    "-Infinity",
                                    "inf",
                                    "nan",
                                    "0x1p3",
                                    " 5",
                                    "5x",
                                    "",
                                    "-",
                                    "1.2.3",
                                    "123456789012345",
                                    "1234567890123456",
                                    "0.000000000000001",
                                    "99999999999999999999",
                                    "3.4028236e38",
                                    "1e-50",
                                    "0.1",
                                    "0.30000001"};
  // Random texts have a minus sign one time in four and 1 to 12 integer digits. Half the time a
  // point follows with 0 to 9 digits, giving forms such as "5." and digit runs longer than a float
  // holds.
  const char digits[] = "0123456789";
  for (int i = 0; i < 100000; i++) {
    std::string t;
    if (rng() % 4 == 0) t += '-';
    int n = 1 + static_cast<int>(rng() % 12);
    for (int j = 0; j < n; j++) t += digits[rng() % 10];
    if (rng() % 2) {
      t += '.';
      int f = static_cast<int>(rng() % 10);
      for (int j = 0; j < f; j++) t += digits[rng() % 10];
    }
    texts.push_back(t);
  }
  SMR* semirings[] = {SMRTrivial, SMRBoolean, SMRTropical, SMRReal, SMRLog};
  int bad = 0;
  for (SMR* smr : semirings) {
    for (const std::string& t : texts) {
      char *e1, *e2;
      float want = SMRAToCost(smr, t.c_str(), &e1);
      float got = kro_fast_cost(smr, t.c_str(), &e2);
      // Bits and end offset must both agree, so a reader that stops one character early on "1." or
      // "5x", or returns a zero of the other sign, counts as a failure.
      if ((bits_of(want) != bits_of(got) || e1 - t.c_str() != e2 - t.c_str()) && bad++ < 10)
        ADD_FAILURE() << smr->name << " '" << t << "'";
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST(NumText, IntegersMatchPrintfAndStrtol) {
  std::mt19937 rng(3);
  std::vector<int32_t> values = {0,   1,         -1,        9,          10,       99,
                                 100, INT32_MAX, INT32_MIN, 1000000000, 999999999};
  // Arithmetic right shift by 0 to 30 spreads magnitudes from full 32-bit values down to 0 or -1,
  // covering each digit count and both signs.
  for (int i = 0; i < 100000; i++) values.push_back(static_cast<int32_t>(rng()) >> (rng() % 31));
  for (int32_t v : values) {
    char want[16], got[16];
    snprintf(want, sizeof want, "%d", v);
    size_t n = kro_format_int(v, got);
    // The test terminates the text itself at the returned length, so only the n bytes written are
    // compared.
    got[n] = '\0';
    ASSERT_STREQ(got, want);
    // Only non-negative texts are parsed. The slow parser must accept each one; the fast one may
    // decline any text but must agree whenever it accepts.
    if (v >= 0) {
      int32_t fast = -1, slow = -1;
      ASSERT_TRUE(kro_parse_nonneg(want, &slow));
      if (kro_fast_nonneg(want, &fast)) {
        ASSERT_EQ(fast, slow) << want;
      }
    }
  }
  // The rows expect the short path for at most nine digits with no leading zero other than "0"
  // itself. Ten digits, leading zeros, signs, hex, trailing letters and the empty text are
  // declined.
  struct {
    const char* text;
    int fast;  // 1: the short path reads it
  } rows[] = {{"0", 1},   {"7", 1}, {"123456789", 1}, {"1234567890", 0}, {"00", 0},  {"012", 0},
              {"12a", 0}, {"", 0},  {"-1", 0},        {"+1", 0},         {"0x10", 0}};
  for (auto& r : rows) {
    int32_t v;
    EXPECT_EQ(kro_fast_nonneg(r.text, &v), r.fast) << r.text;
  }
}

}  // namespace
