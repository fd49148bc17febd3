// Short paths for number and cost text.
//
// Reading: a plain decimal with at most 15 digits is an integer m below 2^53 and a
// power of ten 10^k with k <= 15, both exact doubles, so one IEEE division gives the
// correctly rounded double that strtod gives; narrowing to float then matches.
// Writing: a float is m * 2^e with m below 2^24. For the fixed-point range of "%.9g"
// (decimal exponent -4 to 8) the nine significant digits are m * 10^p / 2^-e rounded
// half to even, computed exactly in 128-bit integers, then laid out as "%g" does:
// fixed point, trailing zeros and a bare point removed. Other values go to the library.
#include "tools/lib/numtext.h"

#include <cmath>
#include <cstring>

#include "core/semiring.h"

namespace {

constexpr uint64_t kPow10[16] = {1,
                                 10,
                                 100,
                                 1000,
                                 10000,
                                 100000,
                                 1000000,
                                 10000000,
                                 100000000,
                                 1000000000,
                                 10000000000,
                                 100000000000,
                                 1000000000000,
                                 10000000000000,
                                 100000000000000,
                                 1000000000000000};

// 10^-4 .. 10^9 as doubles, for a first guess of the decimal exponent.
constexpr double kPow10d[14] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2,
                                1e3,  1e4,  1e5,  1e6,  1e7, 1e8, 1e9};

// Nine significant digits of m * 2^e * 10^p, rounded half to even. In the range
// used, m * 10^p stays below 2^64 and 0 <= e <= 6 or 1 <= -e <= 37.
uint64_t scaled_digits(uint64_t m, int e, int p) {
  uint64_t n = m * kPow10[p];
  if (e >= 0) return n << e;
  int s = -e;
  uint64_t q = n >> s;
  uint64_t r = n & ((uint64_t{1} << s) - 1);
  uint64_t half = uint64_t{1} << (s - 1);
  if (r > half || (r == half && (q & 1))) q++;
  return q;
}

// "00" .. "99".
constexpr char kPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The n decimal digits of v, zero-padded, at out.
void put_digits(uint32_t v, int n, char* out) {
  char* o = out + n;
  while (n >= 2) {
    o -= 2;
    memcpy(o, kPairs + 2 * (v % 100), 2);
    v /= 100;
    n -= 2;
  }
  if (n) *--o = static_cast<char>('0' + v);
}

// The number of decimal digits of u (1 for 0): t below is floor(log10(u)) or one more
// (1233 / 4096 is just above log10(2)), settled by one comparison.
int digit_count(uint32_t u) {
  u |= u == 0;
  int t = ((32 - __builtin_clz(u)) * 1233) >> 12;
  return t + (u >= kPow10[t]);
}

}  // namespace

size_t kro_format_int(int32_t v, char* buf) {
  char* o = buf;
  uint32_t u = static_cast<uint32_t>(v);
  if (v < 0) {
    *o++ = '-';
    u = 0u - u;
  }
  int n = digit_count(u);
  put_digits(u, n, o);
  return static_cast<size_t>(o + n - buf);
}

float kro_fast_cost(SMR* smr, const char* text, char** end) {
  const char* p = text;
  bool neg = *p == '-';
  if (neg) p++;
  uint64_t m = 0;
  int digits = 0, frac = 0;
  for (; *p >= '0' && *p <= '9'; p++, digits++) m = m * 10 + static_cast<uint64_t>(*p - '0');
  if (digits == 0 || digits > 15) return SMRAToCost(smr, text, end);
  if (*p == '.') {
    p++;
    for (; *p >= '0' && *p <= '9'; p++, frac++) m = m * 10 + static_cast<uint64_t>(*p - '0');
    if (frac == 0 || digits + frac > 15) return SMRAToCost(smr, text, end);
  }
  if (*p != '\0') return SMRAToCost(smr, text, end);
  double v = static_cast<double>(m) / static_cast<double>(kPow10[frac]);
  float w = static_cast<float>(neg ? -v : v);
  if (!smr->member(smr, w)) {
    if (end) *end = const_cast<char*>(text);
    return smr->zero;
  }
  if (end) *end = const_cast<char*>(p);
  return w;
}

int kro_format_cost(SMR* smr, char* buf, float cost) {
  if (!std::isfinite(cost) || cost == 0) return SMRCostToA(smr, buf, cost);
  uint32_t bits;
  memcpy(&bits, &cost, sizeof bits);
  int bexp = static_cast<int>(bits >> 23 & 0xff);
  uint64_t m = bits & 0x7fffff;
  int e;
  if (bexp == 0) {
    e = -149;
  } else {
    m |= 0x800000;
    e = bexp - 150;
  }
  double a = std::fabs(static_cast<double>(cost));
  if (a < 1e-4 || a >= 1e9) return SMRCostToA(smr, buf, cost);
  // The decimal exponent x of the value rounded to nine digits: start from the powers
  // of ten and correct by the digit count of the rounded result.
  int x = -4;
  while (x < 8 && a >= kPow10d[x + 5]) x++;
  uint64_t q = 0;
  for (int tries = 0; tries < 4; tries++) {
    if (x < -4 || x > 8) return SMRCostToA(smr, buf, cost);
    q = scaled_digits(m, e, 8 - x);
    if (q >= 1000000000) {
      x++;
    } else if (q < 100000000) {
      x--;
    } else {
      break;
    }
  }
  if (q < 100000000 || q >= 1000000000) return SMRCostToA(smr, buf, cost);
  // q holds the nine digits; the point goes after digit x (x >= 0) or before x - 1
  // zeros (x < 0); trailing zeros of the fraction and a bare point go.
  char digits[9];
  put_digits(static_cast<uint32_t>(q), 9, digits);
  int last = 8;
  while (digits[last] == '0') last--;
  char* o = buf;
  if (bits >> 31) *o++ = '-';
  if (x >= 0) {
    memcpy(o, digits, static_cast<size_t>(x) + 1);
    o += x + 1;
    if (last > x) {
      *o++ = '.';
      memcpy(o, digits + x + 1, static_cast<size_t>(last - x));
      o += last - x;
    }
  } else {
    memcpy(o, "0.000", static_cast<size_t>(1 - x));
    o += 1 - x;
    memcpy(o, digits, static_cast<size_t>(last) + 1);
    o += last + 1;
  }
  *o = '\0';
  return static_cast<int>(o - buf);
}
