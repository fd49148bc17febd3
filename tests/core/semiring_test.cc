/*
 * Tests the semiring records: the five built-in records, their zero and one, and the property bits
 * that SMRTest computes and caches in sprops. Operation tables compare results bit for bit through
 * Same, so signed zeros and infinities count. Later groups cover equal, less and member, error
 * reports, the min-semiring wrapper, cost text and byte conversion, and SMRHash. Semiring
 * operations take no handle, so DefaultHandle points KRODefaultHandle at a ReturningHandle. That
 * handle records each report and can fail a chosen allocation, which lets a test see both the
 * message and the value returned after it.
 */
#include "core/semiring.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/test_handle.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// 2^-10, the tolerance that the closure rows and near1 probe.
constexpr float kDelta = 0.0009765625f;

// Weights are compared bit for bit (so -0 and +0 differ); any NaN matches any NaN.
bool Same(float x, float y) {
  // NaN is checked first, because NaN bit patterns vary and must still match each other.
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
}

std::string Show(float x) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.9g (0x%08x)", x, std::bit_cast<uint32_t>(x));
  return buf;
}

// Installs a handle as KRODefaultHandle for the life of the guard.
class DefaultHandle {
 public:
  // Restores the previous default in the destructor; copying is deleted so the restore happens
  // exactly once.
  explicit DefaultHandle(SYSHandle* h) : saved_(KRODefaultHandle) { KRODefaultHandle = h; }
  ~DefaultHandle() { KRODefaultHandle = saved_; }
  DefaultHandle(const DefaultHandle&) = delete;
  DefaultHandle& operator=(const DefaultHandle&) = delete;

 private:
  SYSHandle* saved_;
};

// A handle whose error operation records the message and returns, so that the
// result an operation gives after a report can be checked; its allocator can be
// told to fail the n-th request.
class ReturningHandle {
 public:
  ReturningHandle() {
    // Starts from the default handle record and replaces only error, memalloc and memfree.
    rec_ = kro_default_handle_rec;
    rec_.error = on_error;
    rec_.memalloc = on_alloc;
    rec_.memfree = on_free;
  }
  ReturningHandle(const ReturningHandle&) = delete;
  ReturningHandle& operator=(const ReturningHandle&) = delete;
  SYSHandle* get() { return &rec_; }
  // Returns the recorded messages joined by '|' and forgets them.
  std::string take() { return std::exchange(msgs_, ""); }
  void fail_at(int n) { fail_at_ = n; }
  int live() const { return live_; }

 private:
  // Relies on rec_ being the first member, as noted at its declaration.
  static ReturningHandle* self(SYSHandle* h) { return reinterpret_cast<ReturningHandle*>(h); }
  static void on_error(SYSHandle* h, const char* msg) {
    std::string& m = self(h)->msgs_;
    if (!m.empty()) m += "|";
    m += msg;
  }
  static void* on_alloc(SYSHandle* h, size_t size) {
    ReturningHandle* r = self(h);
    // The counter drops on every request and the request that finds it at 0 fails; with fail_at(1)
    // the first request passes and the second fails. The default -1 only goes lower, so nothing
    // fails.
    if (r->fail_at_-- == 0) {
      on_error(h, "memory allocation failed");
      return nullptr;
    }
    // live_ counts allocations not yet freed, so a test can check that every allocation came back;
    // freeing null does not count.
    r->live_++;
    return dst_memalloc(h, size);
  }
  static void on_free(SYSHandle* h, void* p) {
    if (p) self(h)->live_--;
    dst_memfree(h, p);
  }

  SYSHandle rec_;  // first member: the handle pointer converts back to the object
  std::string msgs_;
  int fail_at_ = -1;
  int live_ = 0;
};

TEST(Semiring, BuiltInRecords) {
  struct Row {
    SMR* smr;
    SMR* rec;
    const char* name;
    int32_t id;
    float zero, one;
    uint32_t tested;  // every bit after the first SMRTest
  } rows[] = {
      {SMRTrivial, &smr_trivial_rec, "trivial", 1, 0, 0, 0x1F},
      {SMRBoolean, &smr_boolean_rec, "boolean", 2, 0, 1, 0x1F},
      {SMRTropical, &smr_tropical_rec, "tropical", 3, kInf, 0, 0x1F},
      {SMRReal, &smr_real_rec, "real", 4, 0, 1, 0x11},
      {SMRLog, &smr_log_rec, "log", 5, kInf, 0, 0x11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.smr, r.rec);
    EXPECT_STREQ(r.smr->name, r.name);
    EXPECT_EQ(r.smr->id, r.id);
    EXPECT_EQ(r.smr->base, nullptr);
    EXPECT_TRUE(Same(r.smr->zero, r.zero));
    EXPECT_TRUE(Same(r.smr->one, r.one));
    // An SMRTest asking for only 0x8 returns just that bit, set for the first three records.
    EXPECT_EQ(SMRTest(r.smr, 0xFFFFFFFF), r.tested);
    EXPECT_EQ(SMRTest(r.smr, 0x8), r.tested & 0x8);
    EXPECT_EQ(r.smr->sprops, r.tested);  // the computed bits are stored in the record
  }
}

enum Op { kPlus, kTimes, kDiv, kClosure };

float Apply(SMR* smr, Op op, float a, float b) {
  switch (op) {
    case kPlus: return smr->plus(smr, a, b);
    case kTimes: return smr->times(smr, a, b);
    case kDiv: return smr->div(smr, a, b);
    case kClosure: return smr->closure(smr, a);
  }
  // Reached only for a value outside Op.
  return kNaN;
}

struct OpRow {
  const char* name;
  SMR* smr;
  Op op;
  float a, b, want;
};

void CheckOps(const OpRow* rows, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const OpRow& r = rows[i];
    float got = Apply(r.smr, r.op, r.a, r.b);
    EXPECT_TRUE(Same(got, r.want)) << r.name << ": got " << Show(got) << ", want " << Show(r.want);
  }
}

TEST(Semiring, TrivialAndBooleanOperations) {
  // Trivial operations return 0 whatever their arguments; boolean div of equal arguments gives 1,
  // even for 0 and 0.
  const OpRow rows[] = {
      {"trivial plus", SMRTrivial, kPlus, 0, 0, 0},
      {"trivial plus ignores its arguments", SMRTrivial, kPlus, 3, 4, 0},
      {"trivial times", SMRTrivial, kTimes, 5, kInf, 0},
      {"trivial div", SMRTrivial, kDiv, 0, 0, 0},
      {"trivial closure", SMRTrivial, kClosure, 7, 0, 0},
      {"boolean plus 0 1", SMRBoolean, kPlus, 0, 1, 1},
      {"boolean plus 1 0", SMRBoolean, kPlus, 1, 0, 1},
      {"boolean plus 0 0", SMRBoolean, kPlus, 0, 0, 0},
      {"boolean plus 1 1", SMRBoolean, kPlus, 1, 1, 1},
      {"boolean times 1 0", SMRBoolean, kTimes, 1, 0, 0},
      {"boolean times 1 1", SMRBoolean, kTimes, 1, 1, 1},
      {"boolean closure 0", SMRBoolean, kClosure, 0, 0, 1},
      {"boolean closure 1", SMRBoolean, kClosure, 1, 0, 1},
      {"boolean div equal 1", SMRBoolean, kDiv, 1, 1, 1},
      {"boolean div equal 0", SMRBoolean, kDiv, 0, 0, 1},
      {"boolean div 0 by 1", SMRBoolean, kDiv, 0, 1, 0},
      {"boolean div 1 by 0 is the quotient", SMRBoolean, kDiv, 1, 0, kInf},
  };
  CheckOps(rows, std::size(rows));
}

TEST(Semiring, TropicalOperations) {
  // The next float below -2^-10, the closest value that the tropical closure treats as negative
  // and maps to -infinity.
  const float just_past = std::nextafter(-kDelta, -1.0f);
  // Tropical plus returns the second argument on ties, which shows in the sign of zero. Times lets
  // +infinity absorb -infinity rather than give NaN, and closure gives one (0) for anything at or
  // above -2^-10.
  const OpRow rows[] = {
      {"plus takes the smaller", SMRTropical, kPlus, 3, 1, 1},
      {"plus takes the smaller, other order", SMRTropical, kPlus, 1, 3, 1},
      {"plus of ties returns the second (+0, -0)", SMRTropical, kPlus, 0.0f, -0.0f, -0.0f},
      {"plus of ties returns the second (-0, +0)", SMRTropical, kPlus, -0.0f, 0.0f, 0.0f},
      {"plus zero x", SMRTropical, kPlus, kInf, 5, 5},
      {"plus x zero", SMRTropical, kPlus, 5, kInf, 5},
      {"plus -inf", SMRTropical, kPlus, 2, -kInf, -kInf},
      {"times adds", SMRTropical, kTimes, 2, 3, 5},
      {"times +inf -inf", SMRTropical, kTimes, kInf, -kInf, kInf},
      {"times -inf +inf", SMRTropical, kTimes, -kInf, kInf, kInf},
      {"times -inf x", SMRTropical, kTimes, -kInf, 2, -kInf},
      {"times one", SMRTropical, kTimes, 4.25f, 0, 4.25f},
      {"div subtracts", SMRTropical, kDiv, 5, 2, 3},
      {"div 5 5", SMRTropical, kDiv, 5, 5, 0},
      {"div inf inf", SMRTropical, kDiv, kInf, kInf, 0},
      {"div -inf -inf", SMRTropical, kDiv, -kInf, -kInf, 0},
      {"div 3 inf", SMRTropical, kDiv, 3, kInf, -kInf},
      {"div inf 3", SMRTropical, kDiv, kInf, 3, kInf},
      {"div inf -inf", SMRTropical, kDiv, kInf, -kInf, kInf},
      {"closure 0", SMRTropical, kClosure, 0, 0, 0},
      {"closure -0", SMRTropical, kClosure, -0.0f, 0, 0},
      {"closure positive", SMRTropical, kClosure, 5, 0, 0},
      {"closure zero weight", SMRTropical, kClosure, kInf, 0, 0},
      {"closure -0.0005 within tolerance", SMRTropical, kClosure, -0.0005f, 0, 0},
      {"closure at -tolerance", SMRTropical, kClosure, -kDelta, 0, 0},
      {"closure just past -tolerance", SMRTropical, kClosure, just_past, 0, -kInf},
      {"closure -0.01", SMRTropical, kClosure, -0.01f, 0, -kInf},
      {"closure -inf", SMRTropical, kClosure, -kInf, 0, -kInf},
  };
  CheckOps(rows, std::size(rows));
}

TEST(Semiring, RealOperations) {
  // Real closure follows 1/(1-a): 0.5 gives 2, 0.75 gives 4 and 1 gives infinity; div of 0 by 0
  // counts as equal and gives 1.
  const OpRow rows[] = {
      {"plus adds", SMRReal, kPlus, 0.5f, 0.25f, 0.75f},
      {"plus zero", SMRReal, kPlus, 0, 3, 3},
      {"times multiplies", SMRReal, kTimes, 2, 3, 6},
      {"times zero", SMRReal, kTimes, 0, 3, 0},
      {"closure 0", SMRReal, kClosure, 0, 0, 1},
      {"closure -0", SMRReal, kClosure, -0.0f, 0, 1},
      {"closure 0.5", SMRReal, kClosure, 0.5f, 0, 2},
      {"closure 0.75", SMRReal, kClosure, 0.75f, 0, 4},
      {"closure 1 diverges", SMRReal, kClosure, 1, 0, kInf},
      {"div divides", SMRReal, kDiv, 6, 3, 2},
      {"div equal", SMRReal, kDiv, 2.5f, 2.5f, 1},
      {"div 0 0 counts as equal", SMRReal, kDiv, 0, 0, 1},
      {"div 0 5", SMRReal, kDiv, 0, 5, 0},
  };
  CheckOps(rows, std::size(rows));
}

TEST(Semiring, LogOperations) {
  // Log closure is log(1 - e^-a), so a = 1 gives log(0.632) ≈ -0.4587 and a = 20 gives about
  // -2.06e-9. Every a at or below the smallest positive float gives -infinity.
  const OpRow rows[] = {
      {"plus 0 0 is -log 2", SMRLog, kPlus, 0, 0, static_cast<float>(-0.69314718055994531)},
      {"plus 1 2", SMRLog, kPlus, 1, 2, static_cast<float>(0.68673831248177710)},
      {"plus 2 1", SMRLog, kPlus, 2, 1, static_cast<float>(0.68673831248177710)},
      {"plus zero x", SMRLog, kPlus, kInf, 3, 3},
      {"plus x zero", SMRLog, kPlus, 3, kInf, 3},
      {"plus zero zero", SMRLog, kPlus, kInf, kInf, kInf},
      {"plus far apart", SMRLog, kPlus, 0, 100, 0},
      {"plus -inf x", SMRLog, kPlus, -kInf, 5, -kInf},
      {"plus -inf -inf", SMRLog, kPlus, -kInf, -kInf, -kInf},
      {"times adds", SMRLog, kTimes, 2, 3, 5},
      {"times +inf -inf", SMRLog, kTimes, kInf, -kInf, kInf},
      {"div subtracts", SMRLog, kDiv, 5, 2, 3},
      {"div 5 5", SMRLog, kDiv, 5, 5, 0},
      {"div inf inf", SMRLog, kDiv, kInf, kInf, 0},
      {"div 3 inf", SMRLog, kDiv, 3, kInf, -kInf},
      {"closure 0", SMRLog, kClosure, 0, 0, -kInf},
      {"closure -0", SMRLog, kClosure, -0.0f, 0, -kInf},
      {"closure 1", SMRLog, kClosure, 1, 0, static_cast<float>(-0.45867514538708193)},
      {"closure 20", SMRLog, kClosure, 20, 0, static_cast<float>(-2.061153624562735e-09)},
      {"closure zero weight", SMRLog, kClosure, kInf, 0, 0},
      {"closure smallest positive", SMRLog, kClosure, std::numeric_limits<float>::denorm_min(),
       0, -kInf},
      {"closure -1", SMRLog, kClosure, -1, 0, -kInf},
      {"closure -0.0005 within tolerance", SMRLog, kClosure, -0.0005f, 0, -kInf},
      {"closure at -tolerance", SMRLog, kClosure, -kDelta, 0, -kInf},
      {"closure smallest negative", SMRLog, kClosure, -std::numeric_limits<float>::denorm_min(),
       0, -kInf},
      {"closure -inf", SMRLog, kClosure, -kInf, 0, -kInf},
  };
  CheckOps(rows, std::size(rows));
}

// Between -2^-10 and 0 the closure formula would take the logarithm of a negative
// number; the whole range, like its neighbours on both sides, diverges.
TEST(Semiring, LogClosureNearZeroNeverNaN) {
  // Steps of 2^-22 cover [-2^-9, 0] in about 8192 iterations, and the extra nextafter makes each
  // step move forward by at least one more ulp.
  for (float a = -2 * kDelta; a <= 0; a = std::nextafter(a + kDelta / 4096, 1.0f)) {
    EXPECT_TRUE(Same(SMRLog->closure(SMRLog, a), -kInf)) << Show(a);
  }
  // The floats next to -2^-10 and to 0 inside the range, which the stepping may pass over.
  for (float a : {std::nextafter(-kDelta, 0.0f), std::nextafter(0.0f, -1.0f)}) {
    EXPECT_TRUE(Same(SMRLog->closure(SMRLog, a), -kInf)) << Show(a);
  }
}

// Log plus against the two-exponential definition, for arguments where that
// definition neither overflows nor loses the smaller term: within 2 ulps, and
// symmetric bit for bit.
TEST(Semiring, LogPlusMatchesDefinition) {
  // A fixed seed keeps the run reproducible; with arguments within ±20 the exponentials stay
  // finite in long double.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-20.0f, 20.0f);
  for (int i = 0; i < 100000; i++) {
    float a = dist(rng), b = dist(rng);
    float got = SMRLog->plus(SMRLog, a, b);
    ASSERT_TRUE(Same(got, SMRLog->plus(SMRLog, b, a))) << Show(a) << " " << Show(b);
    // The reference is computed in long double, and the accepted range is two float ulps either
    // side of its rounded value.
    long double want = -std::log(std::exp(-static_cast<long double>(a)) +
                                 std::exp(-static_cast<long double>(b)));
    float lo = static_cast<float>(want), hi = lo;
    for (int k = 0; k < 2; k++) lo = std::nextafter(lo, -kInf), hi = std::nextafter(hi, kInf);
    ASSERT_TRUE(got >= lo && got <= hi) << Show(a) << " " << Show(b) << " got " << Show(got);
  }
}

TEST(Semiring, EqualLessMember) {
  // 1 + 2^-11.
  const float near1 = 1 + kDelta / 2;  // within the tolerance, yet a different weight
  struct Row {
    const char* name;
    SMR* smr;
    char what;  // 'e' equal, 'l' less, 'm' member
    float a, b;
    int want;
  } rows[] = {
      {"trivial equal always", SMRTrivial, 'e', 1, 2, 1},
      {"trivial less never", SMRTrivial, 'l', -1, 1, 0},
      {"trivial member 0", SMRTrivial, 'm', 0, 0, 1},
      {"trivial member -0", SMRTrivial, 'm', -0.0f, 0, 1},
      {"trivial member 1", SMRTrivial, 'm', 1, 0, 0},
      {"trivial member NaN", SMRTrivial, 'm', kNaN, 0, 0},
      {"boolean equal", SMRBoolean, 'e', 1, 1, 1},
      {"boolean unequal", SMRBoolean, 'e', 0, 1, 0},
      {"boolean less 1 0", SMRBoolean, 'l', 1, 0, 1},
      {"boolean less 0 1", SMRBoolean, 'l', 0, 1, 0},
      {"boolean less 1 1", SMRBoolean, 'l', 1, 1, 0},
      {"boolean member 0", SMRBoolean, 'm', 0, 0, 1},
      {"boolean member 1", SMRBoolean, 'm', 1, 0, 1},
      {"boolean member 0.5", SMRBoolean, 'm', 0.5f, 0, 0},
      {"boolean member 2", SMRBoolean, 'm', 2, 0, 0},
      {"boolean member inf", SMRBoolean, 'm', kInf, 0, 0},
      {"boolean member NaN", SMRBoolean, 'm', kNaN, 0, 0},
      {"tropical equal exact, not within tolerance", SMRTropical, 'e', 1, near1, 0},
      {"tropical equal", SMRTropical, 'e', 2.5f, 2.5f, 1},
      {"tropical equal +0 -0", SMRTropical, 'e', 0.0f, -0.0f, 1},
      {"tropical equal inf", SMRTropical, 'e', kInf, kInf, 1},
      {"tropical equal NaN", SMRTropical, 'e', kNaN, kNaN, 0},
      {"tropical less", SMRTropical, 'l', 1, 2, 1},
      {"tropical less reversed", SMRTropical, 'l', 2, 1, 0},
      {"tropical less ties", SMRTropical, 'l', 1, 1, 0},
      {"tropical less -inf inf", SMRTropical, 'l', -kInf, kInf, 1},
      {"tropical less within tolerance", SMRTropical, 'l', 1, near1, 1},
      {"tropical member negative", SMRTropical, 'm', -5, 0, 1},
      {"tropical member inf", SMRTropical, 'm', kInf, 0, 1},
      {"tropical member -inf", SMRTropical, 'm', -kInf, 0, 1},
      {"tropical member NaN", SMRTropical, 'm', kNaN, 0, 0},
      {"real equal exact", SMRReal, 'e', 1, near1, 0},
      {"real equal", SMRReal, 'e', 3, 3, 1},
      {"real less prefers larger", SMRReal, 'l', 2, 1, 1},
      {"real less smaller", SMRReal, 'l', 1, 2, 0},
      {"real member 0", SMRReal, 'm', 0, 0, 1},
      {"real member -0", SMRReal, 'm', -0.0f, 0, 1},
      {"real member inf", SMRReal, 'm', kInf, 0, 1},
      {"real member tiny negative", SMRReal, 'm', -1e-30f, 0, 0},
      {"real member NaN", SMRReal, 'm', kNaN, 0, 0},
      {"log equal exact", SMRLog, 'e', 1, near1, 0},
      {"log equal", SMRLog, 'e', kInf, kInf, 1},
      {"log less", SMRLog, 'l', 1, 2, 1},
      {"log less ties", SMRLog, 'l', 2, 2, 0},
      {"log member -3", SMRLog, 'm', -3, 0, 1},
      {"log member inf", SMRLog, 'm', kInf, 0, 1},
      {"log member NaN", SMRLog, 'm', kNaN, 0, 0},
  };
  for (const Row& r : rows) {
    // Dispatches on what to equal, less or member.
    int got = r.what == 'e'   ? r.smr->equal(r.smr, r.a, r.b)
              : r.what == 'l' ? r.smr->less(r.smr, r.a, r.b)
                              : r.smr->member(r.smr, r.a);
    // Compared as truth values, since a method may return any nonzero for true.
    EXPECT_EQ(got != 0, r.want != 0) << r.name;
  }
}

// Real closure rejects anything above 1, negative, infinite or NaN, while 1 itself gives infinity;
// div rejects both signed zeros. Each rejected call reports and then returns 0.
TEST(Semiring, RealReportsBadArguments) {
  struct Row {
    const char* name;
    Op op;
    float a, b;
    const char* msg;
  } rows[] = {
      {"closure above 1", kClosure, 1.5f, 0, "bad cost -- real_closure"},
      {"closure just above 1", kClosure, std::nextafter(1.0f, 2.0f), 0,
       "bad cost -- real_closure"},
      {"closure negative", kClosure, -0.5f, 0, "bad cost -- real_closure"},
      {"closure inf", kClosure, kInf, 0, "bad cost -- real_closure"},
      {"closure NaN", kClosure, kNaN, 0, "bad cost -- real_closure"},
      {"div by 0", kDiv, 1, 0, "bad cost -- real_div"},
      {"div by -0", kDiv, 1, -0.0f, "bad cost -- real_div"},
  };
  ReturningHandle h;
  // Real operations take no handle, so their reports reach the recording handle only through
  // KRODefaultHandle.
  DefaultHandle g(h.get());
  for (const Row& r : rows) {
    float got = Apply(SMRReal, r.op, r.a, r.b);
    EXPECT_EQ(h.take(), r.msg) << r.name;
    EXPECT_TRUE(Same(got, 0)) << r.name << ": got " << Show(got);
  }
}

TEST(Semiring, RealErrorIsFatalWithDefaultHandle) {
  // With the default handle the report is fatal: the child exits with status 1 and prints the
  // message with an "ERROR: " prefix and ".\n" suffix.
  ChildResult c = RunInChild([] { SMRReal->closure(SMRReal, 1.5f); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "ERROR: bad cost -- real_closure.\n");
}

// A record without division: the missing method is reported with the record's
// name, the zero is returned, and SMRTest leaves bit 0x1 clear.
TEST(Semiring, MissingDivision) {
  SMR custom = smr_tropical_rec;
  custom.name = "custom";
  custom.div = smr_error_div;
  // 0x2 is preset as already known; the later checks show what SMRTest adds to it.
  custom.sprops = 0x2;
  ReturningHandle h;
  DefaultHandle g(h.get());
  // The division filler reports the missing method by the record's name and returns the zero of
  // the copied tropical record.
  EXPECT_TRUE(Same(custom.div(&custom, 3, 2), kInf));
  EXPECT_EQ(h.take(), "no \"div\" method specified for semiring \"custom\"");
  // SMRTest leaves 0x1 clear when div is the filler, yet stores 0x10 alongside the preset 0x2,
  // giving 0x12.
  EXPECT_EQ(SMRTest(&custom, 0x1), 0u);
  EXPECT_EQ(custom.sprops, 0x12u);
  EXPECT_EQ(SMRTest(&custom, 0xFF), 0x12u);

  // The wrapper keeps the filler div and reports under its composed name; live 0 after SMRMinFree
  // shows that all its allocations were returned.
  SMR* min = SMRMinCreate(&custom);
  ASSERT_NE(min, nullptr);
  EXPECT_EQ(SMRTest(min, 0xFF), 0x12u);
  EXPECT_TRUE(Same(min->div(min, 3, 2), kInf));
  EXPECT_EQ(h.take(), "no \"div\" method specified for semiring \"min_semiring(custom)\"");
  SMRMinFree(min);
  EXPECT_EQ(h.live(), 0);
}

TEST(Semiring, MinSemiringOfEachRecord) {
  SMR* bases[] = {SMRTrivial, SMRBoolean, SMRTropical, SMRReal, SMRLog};
  TestHandle th;
  DefaultHandle g(th);
  for (SMR* base : bases) {
    SCOPED_TRACE(base->name);
    SMR* min = SMRMinCreate(base);
    ASSERT_NE(min, nullptr);
    EXPECT_EQ(std::string(min->name), std::string("min_semiring(") + base->name + ")");
    EXPECT_EQ(min->id, base->id);
    EXPECT_EQ(min->base, base);
    EXPECT_TRUE(Same(min->zero, base->zero));
    EXPECT_TRUE(Same(min->one, base->one));
    EXPECT_EQ(min->plus, min_semiring_plus);
    EXPECT_EQ(min->times, base->times);
    EXPECT_EQ(min->closure, base->closure);
    EXPECT_EQ(min->div, base->div);
    EXPECT_EQ(min->equal, base->equal);
    EXPECT_EQ(min->less, base->less);
    EXPECT_EQ(min->member, base->member);
    // Bits 0x1 and 0x10 are not copied but recomputed on the first test.
    EXPECT_EQ(min->sprops, base->sprops & 0xE);
    EXPECT_EQ(SMRTest(min, 0xFFFFFFFF), (base->sprops & 0xE) | 0x11);
    SMRMinFree(min);
  }
  EXPECT_EQ(th.live(), 0u);
  // SMRMinFree accepts null.
  SMRMinFree(nullptr);
}

TEST(Semiring, MinSemiringPlusPicksTheBetter) {
  TestHandle th;
  DefaultHandle g(th);
  SMR* mlog = SMRMinCreate(SMRLog);
  SMR* mreal = SMRMinCreate(SMRReal);
  SMR* mtrop = SMRMinCreate(SMRTropical);
  // Min plus picks the base's better weight by its less, so the smaller for log and tropical and
  // the larger for real, and returns the second argument on ties; times and closure remain the
  // base's.
  const OpRow rows[] = {
      {"log smaller", mlog, kPlus, 3, 1, 1},
      {"log smaller, other order", mlog, kPlus, 1, 3, 1},
      {"log ties give the second (+0, -0)", mlog, kPlus, 0.0f, -0.0f, -0.0f},
      {"log ties give the second (-0, +0)", mlog, kPlus, -0.0f, 0.0f, 0.0f},
      {"log zero", mlog, kPlus, kInf, 2, 2},
      {"log times stays", mlog, kTimes, 2, 3, 5},
      {"log closure stays", mlog, kClosure, 0, 0, -kInf},
      {"real larger", mreal, kPlus, 0.25f, 0.5f, 0.5f},
      {"real larger, other order", mreal, kPlus, 0.5f, 0.25f, 0.5f},
      {"real times stays", mreal, kTimes, 2, 3, 6},
      {"tropical smaller", mtrop, kPlus, 7, -1, -1},
  };
  CheckOps(rows, std::size(rows));
  SMRMinFree(mlog);
  SMRMinFree(mreal);
  SMRMinFree(mtrop);
  EXPECT_EQ(th.live(), 0u);
}

TEST(Semiring, MinSemiringAllocationFailure) {
  // n = 0 fails the first request and n = 1 the second; either way the result is null with a
  // single message, and live 0 shows that an allocation made before the failure was freed.
  for (int n : {0, 1}) {
    ReturningHandle h;
    DefaultHandle g(h.get());
    h.fail_at(n);
    EXPECT_EQ(SMRMinCreate(SMRLog), nullptr) << n;
    EXPECT_EQ(h.take(), "memory allocation failed") << n;
    EXPECT_EQ(h.live(), 0) << n;
  }
}

TEST(Semiring, LongBaseNameIsCut) {
  std::string longname(2000, 'n');
  SMR custom = smr_log_rec;
  custom.name = longname.c_str();
  TestHandle th;
  DefaultHandle g(th);
  SMR* min = SMRMinCreate(&custom);
  // The composed name is cut to 1023 characters and keeps its "min_semiring(" prefix.
  EXPECT_EQ(strlen(min->name), 1023u);
  EXPECT_EQ(std::string(min->name, 13), "min_semiring(");
  SMRMinFree(min);
}

// Text that is no number gives 0. A number that is not a member of the semiring gives that
// semiring's zero: infinity for tropical and log, 0 otherwise. In both cases the end stays at the
// start of the text.
TEST(Semiring, CostTextReading) {
  struct Row {
    const char* name;
    SMR* smr;
    const char* text;
    float want;
    int used;  // characters consumed; 0 means the end stays at the text
  } rows[] = {
      {"Infinity", SMRTropical, "Infinity", kInf, 8},
      {"Infinity then text", SMRTropical, "Infinityx", kInf, 8},
      {"-Infinity", SMRTropical, "-Infinity", -kInf, 9},
      {"number then text", SMRTropical, "2.5x", 2.5f, 3},
      {"rounds to float32", SMRTropical, "0.1", 0.1f, 3},
      {"negative", SMRLog, "-3.25", -3.25f, 5},
      {"exponent", SMRTropical, "1e-3", 1e-3f, 4},
      {"beyond float32 rounds to inf", SMRTropical, "1e40", kInf, 4},
      {"leading blanks as strtod", SMRTropical, "  3", 3, 3},
      {"lower-case inf as strtod", SMRTropical, "inf", kInf, 3},
      {"-0", SMRTropical, "-0", -0.0f, 2},
      {"no number", SMRTropical, "abc", 0, 0},
      {"empty", SMRTropical, "", 0, 0},
      {"NaN is no tropical weight", SMRTropical, "nan", kInf, 0},
      {"boolean 1", SMRBoolean, "1", 1, 1},
      {"boolean 2 is no weight", SMRBoolean, "2", 0, 0},
      {"boolean Infinity is no weight", SMRBoolean, "Infinity", 0, 0},
      {"real -1 is no weight", SMRReal, "-1", 0, 0},
      {"real -Infinity is no weight", SMRReal, "-Infinity", 0, 0},
      {"real Infinity", SMRReal, "Infinity", kInf, 8},
      {"trivial 0", SMRTrivial, "0.0", 0, 3},
      {"trivial 1 is no weight", SMRTrivial, "1", 0, 0},
      {"log NaN is no weight", SMRLog, "NaN", kInf, 0},
  };
  for (const Row& r : rows) {
    char* end = nullptr;
    float got = SMRAToCost(r.smr, r.text, &end);
    EXPECT_TRUE(Same(got, r.want)) << r.name << ": got " << Show(got);
    // The end pointer lands just past the parsed weight; passing null for it must give the same
    // weight.
    EXPECT_EQ(end - r.text, r.used) << r.name;
    EXPECT_TRUE(Same(SMRAToCost(r.smr, r.text, nullptr), r.want)) << r.name << " without end";
  }
}

// The text does not depend on the semiring: nine significant digits, "Infinity" for the
// infinities, and a return value equal to the length written.
TEST(Semiring, CostTextWriting) {
  struct Row {
    const char* name;
    float cost;
    const char* text;
  } rows[] = {
      {"0.1 shows its float32 value", 0.1f, "0.100000001"},
      {"+inf", kInf, "Infinity"},
      {"-inf", -kInf, "-Infinity"},
      {"0", 0.0f, "0"},
      {"-0", -0.0f, "-0"},
      {"1.5", 1.5f, "1.5"},
      {"integer", 1234567.0f, "1234567"},
      {"large", 123456789.0f, "123456792"},
      {"exponent form", 1e20f, "1.00000002e+20"},
      {"largest", FLT_MAX, "3.40282347e+38"},
      {"most negative", -FLT_MAX, "-3.40282347e+38"},
      {"smallest subnormal", -std::numeric_limits<float>::denorm_min(), "-1.40129846e-45"},
  };
  SMR* all[] = {SMRTrivial, SMRBoolean, SMRTropical, SMRReal, SMRLog};
  for (const Row& r : rows) {
    for (SMR* smr : all) {
      char buf[SMR_COST_TEXT_MAX];
      // Prefilling with 'z' shows that the terminator is written by SMRCostToA itself.
      memset(buf, 'z', sizeof buf);
      int n = SMRCostToA(smr, buf, r.cost);
      EXPECT_STREQ(buf, r.text) << r.name << " in " << smr->name;
      EXPECT_EQ(n, static_cast<int>(strlen(r.text))) << r.name << " in " << smr->name;
    }
  }
}

// Every float32 but NaN reads back from its text bit for bit, whatever its range.
TEST(Semiring, CostTextRoundTrip) {
  std::mt19937 rng(12345);
  // Fixed edge values plus 300000 random bit patterns across the whole float range and 100000
  // small values; NaN is left out.
  std::vector<float> costs = {0.0f, -0.0f, kInf, -kInf, FLT_MAX, -FLT_MAX, FLT_MIN,
                              std::numeric_limits<float>::denorm_min(),
                              std::nextafter(FLT_MIN, 0.0f), 0.1f, 1.0f / 3, 16777217.0f};
  for (int i = 0; i < 300000; i++) {
    float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
    if (!std::isnan(f)) costs.push_back(f);
  }
  std::uniform_real_distribution<float> small(-100.0f, 100.0f);
  for (int i = 0; i < 100000; i++) costs.push_back(small(rng));
  for (float f : costs) {
    char buf[SMR_COST_TEXT_MAX];
    int n = SMRCostToA(SMRTropical, buf, f);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, SMR_COST_TEXT_MAX);
    char* end = nullptr;
    float back = SMRAToCost(SMRTropical, buf, &end);
    ASSERT_TRUE(Same(back, f)) << buf << ": " << Show(f) << " came back as " << Show(back);
    // The parser must consume exactly the n characters written.
    ASSERT_EQ(end, buf + n) << buf;
  }
}

TEST(Semiring, CostBytes) {
  // Host byte order: the bytes are those of the float in memory.
  float one = 1.0f;
  unsigned char host[4];
  memcpy(host, &one, 4);
  unsigned char buf[4];
  SMRCostToBytes(SMRTropical, buf, 1.0f);
  EXPECT_EQ(memcmp(buf, host, 4), 0);

  std::mt19937 rng(99);
  SMR* all[] = {SMRTrivial, SMRBoolean, SMRTropical, SMRReal, SMRLog};
  for (int i = 0; i < 10000; i++) {
    uint32_t bits = static_cast<uint32_t>(rng());
    // A NaN with a payload must keep its exact bits through the bytes in every semiring.
    if (i == 0) bits = 0x7FC00001;  // a NaN payload passes unchanged too
    SMR* smr = all[i % 5];
    SMRCostToBytes(smr, buf, std::bit_cast<float>(bits));
    // Each record in turn encodes and decodes the bits unchanged.
    ASSERT_EQ(std::bit_cast<uint32_t>(SMRBytesToCost(smr, buf)), bits);
  }
}

TEST(Semiring, Hash) {
  struct Row {
    const char* name;
    float cost;
    int32_t want;
  } rows[] = {
      {"1.5", 1.5f, 15000},
      {"-1.5", -1.5f, -15000},
      {"-0.00005 truncates toward zero", -0.00005f, 0},
      {"0.00009 truncates toward zero", 0.00009f, 0},
      {"0", 0.0f, 0},
      {"-0", -0.0f, 0},
      {"+inf saturates", kInf, INT32_MAX},
      {"-inf saturates", -kInf, INT32_MIN},
      {"NaN", kNaN, INT32_MIN},
      {"large saturates", 3e5f, INT32_MAX},
      {"large negative saturates", -3e5f, INT32_MIN},
      {"product rounds to 2^31", 214748.3648f, INT32_MAX},
      {"product exactly -2^31", -214748.3648f, INT32_MIN},
      {"product just below 2^31", 214748.34375f, 2147483392},
  };
  for (const Row& r : rows) EXPECT_EQ(SMRHash(r.cost), r.want) << r.name;

  // Against an oracle that truncates and clamps in double precision.
  std::mt19937 rng(5);
  for (int i = 0; i < 200000; i++) {
    float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
    // Odd iterations use integers within ±1e6 scaled by 2^0 to 2^-15, giving moderate values with
    // fraction bits, away from saturation.
    if (i % 2) f = std::ldexp(static_cast<float>(rng() % 2000000) - 1e6f, -int(rng() % 16));
    // The product is formed in float, as SMRHash's results above show, then truncated and clamped
    // in double as the reference.
    float p = f * 10000.0f;
    int32_t want;
    if (std::isnan(p)) {
      want = INT32_MIN;
    } else {
      double t = std::trunc(static_cast<double>(p));
      want = t >= 2147483647.0 ? INT32_MAX : t <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(t);
    }
    ASSERT_EQ(SMRHash(f), want) << Show(f);
  }
}

}  // namespace
