// Numbers and costs as text on the hot paths of the text reader and writer. Each
// function gives exactly the result of its library counterpart (strtol in base 0 for
// non-negative numbers, SMRAToCost, "%d", SMRCostToA) and takes a short path for the
// common forms: plain decimal digits when reading, fixed-point costs when writing.
// Anything else goes to the counterpart.
#ifndef KRO_TOOLS_LIB_NUMTEXT_H
#define KRO_TOOLS_LIB_NUMTEXT_H

#include <cstddef>
#include <cstdint>

struct SMR;

// "0" or up to nine decimal digits without a leading zero: 1 and the value in *out.
// 0 for every other text, which the caller reads the slow way.
inline int kro_fast_nonneg(const char* s, int32_t* out) {
  unsigned d = static_cast<unsigned char>(s[0]) - '0';
  if (d > 9) return 0;
  if (d == 0) {
    if (s[1] != '\0') return 0;
    *out = 0;
    return 1;
  }
  uint32_t v = d;
  int i = 1;
  for (; i < 9; i++) {
    d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) break;
    v = v * 10 + d;
  }
  if (s[i] != '\0') return 0;
  *out = static_cast<int32_t>(v);
  return 1;
}

// The decimal text of v ("%d") into buf (at least 12 bytes, not terminated); returns
// the number of characters.
size_t kro_format_int(int32_t v, char* buf);

// SMRAToCost(smr, text, end), with plain decimals ("-12.5") read without strtod.
float kro_fast_cost(SMR* smr, const char* text, char** end);

// SMRCostToA(smr, buf, cost) without snprintf for costs that print in fixed-point
// form; buf holds SMR_COST_TEXT_MAX bytes and is terminated.
int kro_format_cost(SMR* smr, char* buf, float cost);

#endif
