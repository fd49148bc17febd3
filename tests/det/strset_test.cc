/*
 * Checks the pool's interned weighted string sets: STRSET_TIMES, STRSET_PLUS, STRLEX, interning,
 * and kroshorteststrset, which carries such sets along epsilon-input arcs of small machines. The
 * fixture's Str and Set helpers intern into the pool made in SetUp, and results are compared as
 * the text that Show produces. A pool belongs to one semiring, so the distance test rebuilds it
 * for each row.
 */
#include "det/strset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/semiring.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

struct Elem {
  std::vector<int32_t> labels;
  float w;
};

// "0" for zero, else "[labels] weight; ..." in the set's order.
std::string Show(const KROStringSet* s, const char* fmt = "%g") {
  if (!s) return "0";
  std::string out;
  for (int32_t i = 0; i < s->n; i++) {
    if (i) out += "; ";
    out += "[";
    const LabelString* str = s->strings[i];
    for (int32_t j = 0; j < str->len; j++) out += (j ? " " : "") + std::to_string((*str)[j]);
    char w[32];
    snprintf(w, sizeof w, fmt, s->weights[i]);
    out += std::string("] ") + w;
  }
  return out;
}

class StringSets : public ::testing::Test {
 protected:
  void SetUp() override { pool = sdpool_init(h, smr); }
  void TearDown() override { sdpool_free(pool); }

  const LabelString* Str(const std::vector<int32_t>& l) {
    // new_string takes a length-prefixed buffer, so {3, 4} is passed as 2, 3, 4.
    std::vector<int32_t> buf{static_cast<int32_t>(l.size())};
    buf.insert(buf.end(), l.begin(), l.end());
    return new_string(pool, buf.data());
  }
  const KROStringSet* Set(const std::vector<Elem>& es) {
    std::vector<KROStringSetElem> e;
    for (const Elem& x : es) e.push_back({Str(x.labels), x.w});
    return KROStringSetIntern(pool, e.data(), static_cast<int32_t>(e.size()), false);
  }

  TestHandle h;
  SMR* smr = SMRReal;
  KROStringSetPool* pool = nullptr;
};

TEST_F(StringSets, TimesAndPlus) {
  const KROStringSet* one = &pool->one;
  struct Row {
    const char* name;
    const KROStringSet* got;
    std::string want;
  };
  // In the second row label 5 is appended and each weight doubled: [3] 2 becomes [3 5] 4, which
  // sorts before the [5] 2 that comes from the empty string. Label 0 appends nothing, and a null
  // set acts as zero.
  const Row rows[] = {
      {"one times (5, 3)", STRSET_TIMES(pool, one, 5, 3), "[5] 3"},
      {"times appends in set order", STRSET_TIMES(pool, Set({{{}, 1}, {{3}, 2}, {{7}, 4}}), 5, 2),
       "[3 5] 4; [5] 2; [7 5] 8"},
      // (1) precedes (1 2), but (1 3) follows (1 2 3): the set is reordered.
      {"times reorders prefixes", STRSET_TIMES(pool, Set({{{1}, 1}, {{1, 2}, 2}}), 3, 1),
       "[1 2 3] 2; [1 3] 1"},
      {"times by zero label scales", STRSET_TIMES(pool, Set({{{1}, 1}, {{2}, 2}}), 0, 0.5),
       "[1] 0.5; [2] 1"},
      {"times of zero", STRSET_TIMES(pool, nullptr, 4, 2), "0"},
      {"plus merges", STRSET_PLUS(pool, Set({{{1}, 1}, {{2}, 2}}), Set({{{2}, 3}, {{3}, 4}})),
       "[1] 1; [2] 5; [3] 4"},
      {"plus with the empty string and prefixes",
       STRSET_PLUS(pool, Set({{{1, 2, 3}, 1}, {{1, 3}, 2}}), Set({{{}, 1}, {{1, 3}, 1}})),
       "[] 1; [1 2 3] 1; [1 3] 3"},
      {"plus zero", STRSET_PLUS(pool, Set({{{4}, 1}}), nullptr), "[4] 1"},
      {"zero plus", STRSET_PLUS(pool, nullptr, Set({{{4}, 1}})), "[4] 1"},
      {"zero plus zero", STRSET_PLUS(pool, nullptr, nullptr), "0"},
      {"interning sorts", Set({{{2}, 1}, {{}, 2}, {{1, 5}, 3}}), "[] 2; [1 5] 3; [2] 1"},
  };
  for (const Row& r : rows) EXPECT_EQ(Show(r.got), r.want) << r.name;
  // Times by label 0 and weight 1 returns the one set itself, not an equal copy.
  EXPECT_EQ(STRSET_TIMES(pool, one, 0, 1), one);
  EXPECT_EQ(pool->failed, 0);
}

TEST_F(StringSets, Interning) {
  // Equal sets are one pointer; weights within 2^-10 count as equal (the first stays).
  const KROStringSet* a = Set({{{1}, 1}, {{2}, 0.5}});
  EXPECT_EQ(Set({{{2}, 0.5}, {{1}, 1}}), a);
  // 2^-11 lies inside the 2^-10 tolerance, so this interns to a; the 2^-9 on the next line does
  // not.
  EXPECT_EQ(Set({{{1}, 1}, {{2}, 0.5f + 1.0f / 2048}}), a);
  EXPECT_NE(Set({{{1}, 1}, {{2}, 0.5f + 1.0f / 512}}), a);
  EXPECT_NE(Set({{{1}, 1}}), a);
  EXPECT_EQ(Set({{{}, 1}}), &pool->one);
  EXPECT_EQ(Str({3, 4}), Str({3, 4}));
  // Canonical sets: a string never appears twice, however the sets were made.
  const KROStringSet* s = Set({{{}, 1}, {{1}, 1}, {{1, 1}, 1}});
  // Each round appends 1 to every string and adds the old set back, so strings such as [1] arise
  // twice; the strictly increasing order checked below shows they were merged.
  for (int i = 0; i < 4; i++) s = STRSET_PLUS(pool, STRSET_TIMES(pool, s, 1, 1), s);
  for (int32_t i = 1; i < s->n; i++)
    EXPECT_LT(LabelStringOrder(s->strings[i - 1], s->strings[i]), 0) << Show(s);
}

TEST_F(StringSets, Strlex) {
  struct Row {
    std::vector<int32_t> a, b, want;
  };
  // Each want is the smaller of the two strings in label order, with a prefix before its
  // extensions and labels compared as signed values.
  const Row rows[] = {
      {{}, {1}, {}}, {{1}, {}, {}}, {{1, 2}, {1}, {1}}, {{1, 3}, {1, 2}, {1, 2}},
      {{-1}, {1}, {-1}}, {{2, 2}, {2, 2}, {2, 2}},
  };
  for (const Row& r : rows) EXPECT_EQ(STRLEX(Str(r.a), Str(r.b)), Str(r.want));
}

// The distance of every reached state from the explicit source.
std::vector<std::string> Distances(KRO* m, KROStringSetPool* pool, int32_t src,
                                   const KROStringSet* w, bool* ok) {
  SDOptions o;
  SDStringSetDefaultOptions(&o, m->smr);
  // Only epsilon-input arcs are followed, so the arc with input 5 in the first distance row adds
  // nothing.
  o.filter = KROIEpsArcFilt;
  SDStatePair pair{src, SDWeight{.ptr = w}};
  SDInitialStates init{&pair, 1};
  o.initial = &init;
  SDVec* vec = nullptr;
  SDQueue* q = nullptr;
  o.result = &vec;
  o.queueptr = &q;
  o.queue = 4;
  kroshorteststrset(m, pool, &o);
  *ok = pool->diverged < 0;
  std::vector<std::string> out;
  for (int32_t s = 0; s < m->cls->numstates(m); s++) {
    // A state with no node, or a run that made no vector, prints as -.
    SDPathNode* n = vec ? SDVecGet(vec, s) : nullptr;
    // Three digits: a run stops once a change falls within 2^-10.
    out.push_back(n ? Show(static_cast<const KROStringSet*>(n->d.ptr), "%.3g") : "-");
  }
  if (q) q->cls->free(q);
  SDVecFree(vec);
  return out;
}

TEST_F(StringSets, ShortestDistance) {
  struct Row {
    const char* name;
    SMR* smr;
    std::vector<ArcSpec> arcs;
    std::vector<std::string> want;  // empty: a cycle emitting output
  };
  // Arcs read as {from, input, output, weight, to}: in the first row [9] 1 along output 1 with
  // weight 2 gives [9 1] 2, and state 3 sums [9 1 3] 2 with [9 2] 3 times 0.5. The third row sums
  // the 0.25 loop to 1 / (1 - 0.25) = 1.33 at state 0.
  const Row rows[] = {
      {"two ways with outputs, the input arc not followed",
       SMRReal,
       {{0, 0, 1, 2, 1}, {0, 0, 2, 3, 2}, {1, 0, 3, 1, 3}, {2, 0, 0, 0.5, 3}, {0, 5, 5, 1, 3}},
       {"[9] 1", "[9 1] 2", "[9 2] 3", "[9 1 3] 2; [9 2] 1.5"}},
      {"tropical keeps the better weight of one string",
       SMRTropical,
       {{0, 0, 1, 2, 1}, {0, 0, 1, 3, 2}, {1, 0, 0, 1, 3}, {2, 0, 0, 1, 3}},
       {"[9] 1", "[9 1] 3", "[9 1] 4", "[9 1] 4"}},
      {"a cycle without output converges",
       SMRReal,
       {{0, 0, 0, 0.5, 1}, {1, 0, 0, 0.5, 0}},
       {"[9] 1.33", "[9] 0.666", "-", "-"}},
      {"a cycle emitting output stops", SMRReal, {{0, 0, 1, 1, 1}, {1, 0, 0, 1, 0}}, {}},
      {"a self-loop emitting output stops", SMRTropical, {{0, 0, 0, 1, 1}, {1, 0, 4, 1, 1}}, {}},
  };
  for (const Row& r : rows) {
    sdpool_free(pool);
    // The previous pool is freed first; TearDown frees the last one.
    pool = sdpool_init(h, r.smr);
    KROPtr m(MakeBasic(h, 1, r.smr, 4, 0, r.arcs, {{3, r.smr->one}}));
    bool ok = true;
    std::vector<std::string> got = Distances(m.get(), pool, 0, Set({{{9}, 1}}), &ok);
    if (r.want.empty()) {
      EXPECT_FALSE(ok) << r.name;
    } else {
      EXPECT_TRUE(ok) << r.name;
      EXPECT_EQ(got, r.want) << r.name;
    }
  }
}

TEST_F(StringSets, DistanceFromTheStartAndFinalList) {
  // Without sources the start gets the one set; the super-final list carries the sum
  // of the final sets.
  KROPtr m(MakeBasic(h, 1, smr, 3, 0, {{0, 0, 1, 0.5, 1}, {0, 0, 2, 0.5, 2}},
                     {{1, 2}, {2, 1}}));
  SDOptions o;
  SDStringSetDefaultOptions(&o, smr);
  // The head holds the super-final sum: 0.5 times final 2 gives [1] 1 and 0.5 times final 1 gives
  // [2] 0.5.
  SDPathNode* head = kroshorteststrset(m.get(), pool, &o);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(Show(static_cast<const KROStringSet*>(head->d.ptr)), "[1] 1; [2] 0.5");
}

}  // namespace
