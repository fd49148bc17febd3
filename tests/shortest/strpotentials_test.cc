#include "shortest/strpotentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// "-" for no string, else the labels.
std::string Str(const LabelString* s) {
  if (!s) return "-";
  std::string out = "[";
  for (int32_t i = 0; i < s->len; i++) out += (i ? " " : "") + std::to_string((*s)[i]);
  return out + "]";
}

std::vector<std::string> PotStrings(KRO* m, int kind) {
  SDStringPool* pool = nullptr;
  KRO* r = krostringpotentials(m, &pool, kind, 0);
  std::vector<std::string> out;
  if (!r) return out;
  for (int32_t s = 0; s < m->cls->numstates(m); s++) out.push_back(Str(sdpool_pot(pool, s)));
  sdpool_free(pool);
  KRORelease(r);
  return out;
}

TEST(StringPotentials, Kinds) {
  TestHandle h;
  // 0 -1:1-> 1 -2:2-> 3 (final), 1 -3:3-> 4 -0:1-> 3, 0 -4:1-> 2 -5:2-> 3; 5 unreached,
  // 6 reaches no final state.
  KROPtr in(MakeBasic(h, 1, SMRTropical, 7, 0,
                      {{0, 1, 1, 0, 1},
                       {1, 2, 2, 0, 3},
                       {1, 3, 3, 0, 4},
                       {4, 0, 1, 0, 3},
                       {0, 4, 1, 0, 2},
                       {2, 5, 2, 0, 3},
                       {5, 1, 1, 0, 3},
                       {0, 7, 7, 0, 6}},
                      {{3, 0}}));
  struct Row {
    int kind;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      // Longest common suffixes from the start, last label first.
      {1, {"[]", "[1]", "[1]", "[]", "[3 1]", "-", "[7]"}},
      // Longest common prefixes to the final states.
      {2, {"[1]", "[]", "[2]", "[]", "[1]", "[1]", "-"}},
      // Capped: final states 0 (toward the final states) or the start 0 (toward the
      // initial state), and no arc may emit two labels: every arc into 3 and the
      // arcs 0 -> 2 and 1 -> 4 carry a label of their own.
      {3, {"[]", "[]", "[]", "[]", "[]", "-", "[7]"}},
      {4, {"[]", "[]", "[]", "[]", "[]", "[1]", "-"}},
      {0, {"[]", "[]", "[]", "[]", "[]", "[]", "[]"}},
  };
  for (const Row& row : rows) EXPECT_EQ(PotStrings(in.get(), row.kind), row.want) << row.kind;

  // All output labels 0: every reached state gets the empty string.
  KROPtr eps(MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 1, 0, 0, 1}, {1, 2, 0, 0, 2}}, {{2, 0}}));
  EXPECT_EQ(PotStrings(eps.get(), 1), (std::vector<std::string>{"[]", "[]", "[]"}));
  EXPECT_EQ(PotStrings(eps.get(), 2), (std::vector<std::string>{"[]", "[]", "[]"}));
  // No start state: nothing is computed.
  KROPtr none(MakeBasic(h, 1, SMRTropical, 1, -1, {}, {{0, 0}}));
  SDStringPool* pool = nullptr;
  EXPECT_EQ(krostringpotentials(none.get(), &pool, 1, 1), nullptr);
  EXPECT_EQ(pool, nullptr);
}

// Kind 3 tells final states by the machine's own zero: under the real semiring a state
// of final weight 0 is not final and keeps its string.
TEST(StringPotentials, CapsReadFinalityInTheMachinesSemiring) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 1, SMRReal, 3, 0, {{0, 1, 4, 1, 1}, {1, 2, 0, 1, 2}}, {{2, 1}}));
  ASSERT_EQ(in->cls->final(in.get(), 1), 0.0f);
  EXPECT_EQ(PotStrings(in.get(), 3), (std::vector<std::string>{"[]", "[4]", "[]"}));
}

// A cyclic machine: the strings shrink around the cycle until they agree.
TEST(StringPotentials, Cycles) {
  TestHandle h;
  // 0 -1:1-> 1 -2:2-> 1, 1 -3:3-> 2 (final).
  KROPtr in(MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 1, 1, 0, 1}, {1, 2, 2, 0, 1}, {1, 3, 3, 0, 2}},
                      {{2, 0}}));
  EXPECT_EQ(PotStrings(in.get(), 1), (std::vector<std::string>{"[]", "[]", "[3]"}));
  EXPECT_EQ(PotStrings(in.get(), 2), (std::vector<std::string>{"[1]", "[]", "[]"}));
}

// The engine over label strings from explicit sources, under every queue discipline:
// the strings meet in their common prefix (most recent label first), and the
// super-final node holds what every complete path shares.
TEST(StringPotentials, EngineWithExplicitSources) {
  TestHandle h;
  // 0 -1:1-> 2, 1 -2:2-> 2, 2 -3:3-> 3 (final).
  KROPtr in(MakeBasic(h, 1, SMRTropical, 4, 0, {{0, 1, 1, 0, 2}, {1, 2, 2, 0, 2}, {2, 3, 3, 0, 3}},
                      {{3, 0}}));
  const size_t machine = h.live();
  for (int queue : {0, 1, 4}) {
    SDStringPool* p = sdpool_create(h);
    ASSERT_TRUE(p);
    int32_t raw[] = {2, 7, 8};
    const LabelString* s78 = new_string(p->strings, raw);
    SDStatePair pairs[] = {{0, SDWeight{.ptr = s78}}, {1, SDWeight{.ptr = s78}}};
    SDInitialStates init = {pairs, 2};
    SDOptions o;
    SDStringDefaultOptions(&o, SMRTropical);
    o.initial = &init;
    o.queue = queue;
    SDVec* vec = nullptr;
    o.result = &vec;
    SDPathNode* head = kroshorteststring(in.get(), p, &o);
    ASSERT_TRUE(head) << queue;
    EXPECT_EQ(Str(static_cast<const LabelString*>(head->d.ptr)), "[3]") << queue;
    EXPECT_EQ(Str(static_cast<const LabelString*>(SDVecGet(vec, 2)->d.ptr)), "[]") << queue;
    EXPECT_EQ(Str(static_cast<const LabelString*>(SDVecGet(vec, 0)->d.ptr)), "[7 8]") << queue;
    SDVecFree(vec);
    // The pool runs again after its nodes were given back.
    DSTPoolFree(p->nodes);
    p->nodes = nullptr;
    o.initial = nullptr;
    o.result = nullptr;
    head = kroshorteststring(in.get(), p, &o);
    ASSERT_TRUE(head);
    EXPECT_EQ(Str(static_cast<const LabelString*>(head->d.ptr)), "[3 1]") << queue;
    sdpool_free(p);
  }
  EXPECT_EQ(h.live(), machine);  // runs and pools leave nothing behind
}

}  // namespace
