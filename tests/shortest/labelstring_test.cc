/*
 * Checks the label-string pool: LabelStringIntern gives one pointer per content, the empty string
 * comes back as the shared sdsmrone without being counted, and interned strings keep their address
 * as the pool grows. The same pool serves the hash and compare callbacks, the order, the
 * substring, prepend and append helpers, and LCP, where a null pointer takes the place of the zero
 * string. Each test builds its own TestHandle, so allocations and failures are counted per test.
 */
#include "shortest/labelstring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_handle.h"

namespace {

using Labels = std::vector<int32_t>;

// Owns one pool for its lifetime and interns a vector by its data and length.
struct Pool {
  explicit Pool(SYSHandle* h) : p(LabelStringPoolCreate(h)) {}
  ~Pool() { LabelStringPoolFree(p); }
  const LabelString* operator()(const Labels& l) {
    return LabelStringIntern(p, l.data(), static_cast<int32_t>(l.size()));
  }
  LabelStringPool* p;
};

// Copies the labels out so that a string can be compared with a vector.
Labels Of(const LabelString* s) { return Labels(s->labels(), s->labels() + s->len); }

TEST(LabelString, InterningMakesEqualStringsOnePointer) {
  TestHandle h;
  {
    Pool pool(h);
    const LabelString* a = pool({1, 2, 3});
    EXPECT_EQ(a, pool({1, 2, 3}));
    EXPECT_NE(a, pool({1, 2}));
    EXPECT_NE(a, pool({1, 2, 4}));
    EXPECT_NE(pool({-1}), pool({1}));
    EXPECT_EQ(pool({}), &sdsmrone);
    // A LabelString is laid out as its length followed by its labels, so {0} is a string of length
    // zero.
    int32_t raw[] = {0};
    EXPECT_EQ(new_string(pool.p, raw), &sdsmrone);
    EXPECT_EQ(Of(a), (Labels{1, 2, 3}));
    // Five distinct nonempty strings were interned; the repeat of {1, 2, 3} and both empty strings
    // add none.
    EXPECT_EQ(pool.p->count, 5);
    EXPECT_EQ(a->first(), 1);
    // The empty string reports 0 as its first label.
    EXPECT_EQ(sdsmrone.first(), 0);
  }
  EXPECT_EQ(h.live(), 0u);
}

// Thousands of strings of growing length: the hash rebuilds and the region takes new
// blocks, yet every string interned earlier keeps its address and its labels.
TEST(LabelString, StringsStayPutAsThePoolGrows) {
  for (uint32_t align : {4u, 8u, 16u}) {
    // Each alignment gets its own handle; string i holds i % 37 copies of i and then i, so lengths
    // run from 1 to 37 and the last label makes all 3000 strings distinct.
    TestHandle h(align);
    Pool pool(h);
    std::vector<const LabelString*> made;
    for (int32_t i = 0; i < 3000; i++) {
      Labels l(static_cast<size_t>(i % 37), i);
      l.push_back(i);
      made.push_back(pool(l));
    }
    for (int32_t i = 0; i < 3000; i++) {
      Labels l(static_cast<size_t>(i % 37), i);
      l.push_back(i);
      // Interning the same content again must return the very pointer kept from the first round.
      ASSERT_EQ(pool(l), made[static_cast<size_t>(i)]) << "align " << align << " string " << i;
      ASSERT_EQ(Of(made[static_cast<size_t>(i)]), l);
    }
    EXPECT_EQ(pool.p->count, 3000);
  }
}

TEST(LabelString, HashAndCompareCallbacks) {
  TestHandle h;
  Pool pool(h);
  const LabelString* s = pool({3, 5});
  int32_t raw[] = {2, 3, 5};
  // raw is {3, 5} in the pool's layout but lies outside the pool.
  const auto* r = reinterpret_cast<const LabelString*>(raw);
  for (unsigned n : {1u, 7u, 13u, 1000u, 1u << 31}) {
    // hashstr takes a pointer to the string pointer and a bucket count, and must land below that
    // count, up to 1 << 31 buckets.
    EXPECT_LT(hashstr(nullptr, &s, n), n);
    EXPECT_EQ(hashstr(nullptr, &s, n), hashstr(nullptr, &r, n));  // by content
  }
  // Strings of small labels sharing prefixes, as pushing and determinization make
  // them, spread over the buckets instead of piling into a few.
  std::vector<int> used(1543);
  // seq holds length 2 and then every pair of labels from 1 to 40: 1600 strings over 1543 buckets,
  // of which fewer than 650 may stay empty and none may take more than 9.
  int32_t seq[3];
  const auto* q = reinterpret_cast<const LabelString*>(seq);
  seq[0] = 2;
  for (seq[1] = 1; seq[1] <= 40; seq[1]++)
    for (seq[2] = 1; seq[2] <= 40; seq[2]++) used[hashstr(nullptr, &q, 1543)]++;
  int empty = 0, most = 0;
  for (int u : used) {
    empty += u == 0;
    most = std::max(most, u);
  }
  EXPECT_LT(empty, 650);
  EXPECT_LE(most, 9);
  // compstrs returns 0 for equal contents even when one side lives outside the pool.
  EXPECT_EQ(compstrs(nullptr, &s, &r), 0);
  const LabelString* t = pool({3});
  EXPECT_NE(compstrs(nullptr, &s, &t), 0);
}

TEST(LabelString, Order) {
  TestHandle h;
  Pool pool(h);
  struct Row {
    const char* name;
    Labels a, b;
    int sign;
  } rows[] = {
      {"equal", {1, 2}, {1, 2}, 0},
      {"empty first", {}, {1}, -1},
      {"prefix first", {1, 2}, {1, 2, 0}, -1},
      {"first difference decides", {1, 9}, {2}, -1},
      {"signed labels", {-1}, {1}, -1},
      {"later", {3}, {2, 5}, 1},
  };
  for (const Row& r : rows) {
    int c = LabelStringOrder(pool(r.a), pool(r.b));
    // Only the sign matters, and swapping the arguments must flip it: strings compare label by
    // label as signed values, and a proper prefix comes first.
    EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.name;
    int d = LabelStringOrder(pool(r.b), pool(r.a));
    EXPECT_EQ((d > 0) - (d < 0), -r.sign) << r.name;
  }
}

TEST(LabelString, SubPrependAppend) {
  TestHandle h;
  Pool pool(h);
  const LabelString* a = pool({4, 5, 6});
  // The arguments are a start and a length; a range past the end is cut at the end, a start at or
  // past the end gives the empty string, and the whole range returns a itself.
  EXPECT_EQ(LabelStringSub(pool.p, a, 0, 3), a);
  EXPECT_EQ(LabelStringSub(pool.p, a, 1, 5), pool({5, 6}));
  EXPECT_EQ(LabelStringSub(pool.p, a, 0, 2), pool({4, 5}));
  EXPECT_EQ(LabelStringSub(pool.p, a, 3, 1), &sdsmrone);
  EXPECT_EQ(LabelStringSub(pool.p, a, 7, 1), &sdsmrone);
  // Label 0 adds nothing, so prepending or appending it returns the same string.
  EXPECT_EQ(LabelStringPrepend(pool.p, 0, a), a);
  EXPECT_EQ(LabelStringPrepend(pool.p, 3, a), pool({3, 4, 5, 6}));
  EXPECT_EQ(LabelStringAppend(pool.p, a, 7), pool({4, 5, 6, 7}));
  EXPECT_EQ(LabelStringAppend(pool.p, &sdsmrone, 7), pool({7}));
  EXPECT_EQ(LabelStringAppend(pool.p, a, 0), a);
}

// LCP(a, label, b): the common prefix of (label, a...) and b.
TEST(LabelString, LongestCommonPrefix) {
  TestHandle h;
  Pool pool(h);
  struct Row {
    const char* name;
    const Labels* a;  // NULL: the zero string
    int32_t label;
    const Labels* b;
    Labels want;  // ignored when want_null
    bool want_null;
  };
  const Labels s12{1, 2}, s13{1, 3}, s2{2}, s23{2, 3}, s123{1, 2, 3}, empty{};
  const Row rows[] = {
      {"zero a gives b", nullptr, 5, &s12, {1, 2}, false},
      {"zero both", nullptr, 5, nullptr, {}, true},
      {"zero b gives x", &s23, 1, nullptr, {1, 2, 3}, false},
      {"zero b, label 0", &s23, 0, nullptr, {2, 3}, false},
      {"shared first label", &s12, 0, &s13, {1}, false},
      {"label joins the prefix", &s23, 1, &s123, {1, 2, 3}, false},
      {"label differs", &s23, 1, &s23, {}, false},
      {"x a prefix of b", &s2, 1, &s123, {1, 2}, false},
      {"b a prefix of x", &s2, 1, &s12, {1, 2}, false},
      {"empty a", &empty, 0, &s12, {}, false},
      {"empty a with label", &empty, 1, &s12, {1}, false},
  };
  for (const Row& r : rows) {
    // A null Labels pointer in a row becomes a null string.
    const LabelString* a = r.a ? pool(*r.a) : nullptr;
    const LabelString* b = r.b ? pool(*r.b) : nullptr;
    const LabelString* got = LCP(pool.p, a, r.label, b);
    if (r.want_null) {
      EXPECT_EQ(got, nullptr) << r.name;
    } else {
      EXPECT_EQ(got, pool(r.want)) << r.name;  // interned: the same pointer
    }
  }
  // With label 0 and a equal to b, b itself comes back and nothing new is interned.
  const LabelString* b = pool({7, 8});
  int32_t before = pool.p->count;
  EXPECT_EQ(LCP(pool.p, b, 0, b), b);
  EXPECT_EQ(pool.p->count, before);
}

// An allocation failure while interning is reported and leaves no string behind.
TEST(LabelString, AllocationFailureIsReported) {
  TestHandle h;
  Pool pool(h);
  Labels big(5000, 9);
  // fail_after(0) makes the next allocation fail, so interning must throw KroError; fail_after(-1)
  // lets allocations through again.
  h.fail_after(0);
  EXPECT_THROW(pool(big), KroError);
  h.fail_after(-1);
  // The retry interns the same 5000 labels in full.
  EXPECT_EQ(Of(pool(big)), big);
}

}  // namespace
