// The five built-in semirings, the min semiring, cost text, cost bytes and the cost
// hash. Each operation is a handful of float32 operations without allocation; log
// plus and log closure work in double precision and round once at the end, log plus
// with the single-exponential form m - log(1 + exp(-|a - b|)). Weights are compared
// exactly; the tolerance 2^-10 only decides when a slightly negative weight still has
// a closure.
#include "core/semiring.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "dst/handle.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDelta = 0.0009765625f;  // 2^-10
constexpr size_t kMinNameSize = 1024;

// Tropical and log times: +infinity (the zero) absorbs, even against -infinity.
inline float sum_times(float a, float b) {
  if (a == kInf || b == kInf) return kInf;
  return a + b;
}

}  // namespace

// ---- trivial: the one-element semiring {0}.

float triv_bin_op(SMR*, float, float) { return 0; }
float triv_uni_op(SMR*, float) { return 0; }
int32_t triv_equal(SMR*, float, float) { return 1; }
int32_t triv_less(SMR*, float, float) { return 0; }
int32_t triv_member(SMR*, float a) { return a == 0; }

// ---- boolean: {0, 1} with or as plus and and as times; 1 is better than 0.

float bool_plus(SMR*, float a, float b) { return a < b ? b : a; }
float bool_times(SMR*, float a, float b) { return a * b; }
float bool_closure(SMR*, float) { return 1; }
float bool_div(SMR*, float a, float b) { return a == b ? 1 : a / b; }
int32_t bool_equal(SMR*, float a, float b) { return a == b; }
int32_t bool_less(SMR*, float a, float b) { return a > b; }
int32_t bool_member(SMR*, float a) { return a == 0 || a == 1; }

// ---- tropical: min and +, with +infinity as zero.

int32_t trop_less(SMR*, float a, float b) { return a < b; }
float trop_plus(SMR* smr, float a, float b) { return trop_less(smr, a, b) ? a : b; }
float trop_times(SMR*, float a, float b) { return sum_times(a, b); }
int32_t trop_equal(SMR*, float a, float b) { return a == b; }
int32_t trop_member(SMR*, float a) { return !std::isnan(a); }

// A weight that is not better than 0 has closure 0; a negative one within the
// tolerance counts as 0; a clearly negative one diverges.
float trop_closure(SMR*, float a) {
  if (!trop_less(SMRTropical, a, 0)) return 0;
  if (a == 0 || std::fabs(a) <= kDelta) return 0;
  return -kInf;
}

float trop_div(SMR* smr, float a, float b) {
  if (a == b) return 0;
  return trop_times(smr, a, -b);
}

// ---- real: + and x over the non-negative reals; larger is better.

float real_plus(SMR*, float a, float b) { return a + b; }
float real_times(SMR*, float a, float b) { return a * b; }
int32_t real_equal(SMR*, float a, float b) { return a == b; }
int32_t real_less(SMR*, float a, float b) { return a > b; }
int32_t real_member(SMR*, float a) { return a >= 0; }

// 1 / (1 - a) converges on [0, 1); a == 1 gives +infinity. Anything else, NaN
// included, is reported.
float real_closure(SMR*, float a) {
  if (a >= 0 && a <= 1) return 1 / (1 - a);
  DSTError(KRODefaultHandle, "bad cost -- real_closure");
  return 0;
}

float real_div(SMR*, float a, float b) {
  if (a == b) return 1;
  if (b == 0) {
    DSTError(KRODefaultHandle, "bad cost -- real_div");
    return 0;
  }
  return a / b;
}

// ---- log: -log(exp(-a) + exp(-b)) and +, with +infinity as zero.

int32_t log_less(SMR*, float a, float b) { return a < b; }
float log_times(SMR*, float a, float b) { return sum_times(a, b); }
int32_t log_equal(SMR*, float a, float b) { return a == b; }
int32_t log_member(SMR*, float a) { return !std::isnan(a); }

// Equal arguments have distance 0 even when both are -infinity, whose difference
// would be NaN.
float log_plus(SMR*, float a, float b) {
  if (a == kInf) return b;
  if (b == kInf) return a;
  double m = a < b ? a : b;
  double d = a == b ? 0.0 : std::fabs(static_cast<double>(a) - static_cast<double>(b));
  return static_cast<float>(m - std::log(1.0 + std::exp(-d)));
}

// The star of a is -log(1 / (1 - exp(-a))) = log(1 - exp(-a)), finite for a > 0.
// A clearly negative weight diverges to -infinity; so do 0 itself (log 0) and the
// negative weights within the tolerance, where the logarithm's argument would be
// negative.
float log_closure(SMR*, float a) {
  if (log_less(SMRLog, a, 0) || a == 0) return -kInf;
  return static_cast<float>(std::log(1.0 - std::exp(-static_cast<double>(a))));
}

float log_div(SMR* smr, float a, float b) {
  if (a == b) return 0;
  return log_times(smr, a, -b);
}

// ---- records.

float smr_error_div(SMR* smr, float, float) {
  DSTError(KRODefaultHandle, "no \"div\" method specified for semiring \"%s\"", smr->name);
  return smr->zero;
}

SMR smr_trivial_rec = {
    .name = "trivial", .id = 1, .base = nullptr,
    .zero = 0, .one = 0,
    .plus = triv_bin_op,
    .times = triv_bin_op,
    .closure = triv_uni_op,
    .div = triv_bin_op,
    .equal = triv_equal,
    .less = triv_less,
    .member = triv_member,
    .sprops = 0xE,
};

SMR smr_boolean_rec = {
    .name = "boolean", .id = 2, .base = nullptr,
    .zero = 0, .one = 1,
    .plus = bool_plus,
    .times = bool_times,
    .closure = bool_closure,
    .div = bool_div,
    .equal = bool_equal,
    .less = bool_less,
    .member = bool_member,
    .sprops = 0xE,
};

SMR smr_tropical_rec = {
    .name = "tropical", .id = 3, .base = nullptr,
    .zero = kInf, .one = 0,
    .plus = trop_plus,
    .times = trop_times,
    .closure = trop_closure,
    .div = trop_div,
    .equal = trop_equal,
    .less = trop_less,
    .member = trop_member,
    .sprops = 0xE,
};

SMR smr_real_rec = {
    .name = "real", .id = 4, .base = nullptr,
    .zero = 0, .one = 1,
    .plus = real_plus,
    .times = real_times,
    .closure = real_closure,
    .div = real_div,
    .equal = real_equal,
    .less = real_less,
    .member = real_member,
    .sprops = 0,
};

SMR smr_log_rec = {
    .name = "log", .id = 5, .base = nullptr,
    .zero = kInf, .one = 0,
    .plus = log_plus,
    .times = log_times,
    .closure = log_closure,
    .div = log_div,
    .equal = log_equal,
    .less = log_less,
    .member = log_member,
    .sprops = 0,
};

SMR* const SMRTrivial = &smr_trivial_rec;
SMR* const SMRBoolean = &smr_boolean_rec;
SMR* const SMRTropical = &smr_tropical_rec;
SMR* const SMRReal = &smr_real_rec;
SMR* const SMRLog = &smr_log_rec;

// ---- min semiring.

float min_semiring_plus(SMR* smr, float a, float b) {
  SMR* base = smr->base;
  return base->less(base, a, b) ? a : b;
}

SMR* SMRMinCreate(SMR* base) {
  SYSHandle* h = KRODefaultHandle;
  SMR* smr = static_cast<SMR*>(h->memalloc(h, sizeof(SMR)));
  if (!smr) return nullptr;
  char* name = static_cast<char*>(h->memalloc(h, kMinNameSize));
  if (!name) {
    h->memfree(h, smr);
    return nullptr;
  }
  snprintf(name, kMinNameSize, "min_semiring(%s)", base->name);
  *smr = *base;
  smr->name = name;
  smr->base = base;
  smr->plus = min_semiring_plus;
  smr->sprops = base->sprops & 0xE;
  return smr;
}

void SMRMinFree(SMR* smr) {
  if (!smr) return;
  SYSHandle* h = KRODefaultHandle;
  h->memfree(h, const_cast<char*>(smr->name));
  h->memfree(h, smr);
}

// ---- property bits.

namespace {

void init_sprops(SMR* smr) {
  if (smr->div != smr_error_div) smr->sprops |= SMR_PROP_DIV;
  smr->sprops |= SMR_PROP_COMPUTED;
}

}  // namespace

uint32_t SMRTest(SMR* smr, uint32_t mask) {
  if (!(smr->sprops & SMR_PROP_COMPUTED)) init_sprops(smr);
  return smr->sprops & mask;
}

// ---- cost text, bytes and hash.

float SMRAToCost(SMR* smr, const char* text, char** end) {
  float value;
  const char* stop;
  if (strncmp(text, "Infinity", 8) == 0) {
    value = kInf;
    stop = text + 8;
  } else if (strncmp(text, "-Infinity", 9) == 0) {
    value = -kInf;
    stop = text + 9;
  } else {
    char* e;
    value = static_cast<float>(strtod(text, &e));
    stop = e;
  }
  if (!smr->member(smr, value)) {
    value = smr->zero;
    stop = text;
  }
  if (end) *end = const_cast<char*>(stop);
  return value;
}

// Nine significant digits identify every float32, so the text reads back exactly.
int SMRCostToA(SMR*, char* buf, float cost) {
  if (trop_equal(SMRTropical, cost, kInf)) return snprintf(buf, SMR_COST_TEXT_MAX, "Infinity");
  if (trop_equal(SMRTropical, cost, -kInf)) return snprintf(buf, SMR_COST_TEXT_MAX, "-Infinity");
  return snprintf(buf, SMR_COST_TEXT_MAX, "%.*g", 9, static_cast<double>(cost));
}

void SMRCostToBytes(SMR*, void* buf, float cost) { memcpy(buf, &cost, sizeof cost); }

float SMRBytesToCost(SMR*, const void* buf) {
  float cost;
  memcpy(&cost, buf, sizeof cost);
  return cost;
}

// The range tests come before the conversion: converting a float outside the int32
// range (or NaN) to int32 is undefined. 2^31 is exact in float32; every float32
// below it is at most 2^31 - 128 and converts safely.
int32_t SMRHash(float cost) {
  float p = cost * 10000.0f;
  if (std::isnan(p)) return INT32_MIN;
  if (p >= 2147483648.0f) return INT32_MAX;
  if (p < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(p);
}
