#include "shortest/potentials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "support/lazy_view.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kPotBits = KRO_PROP_INITIAL_POTENTIAL | KRO_PROP_FINAL_POTENTIAL;

std::vector<float> Potentials(KRO* m) {
  std::vector<float> p;
  int32_t n = m->cls->numstates(m);
  for (int32_t s = 0; s < n; s++) p.push_back(m->cls->potential(m, s));
  return p;
}

// Cyclic (1 -> 2 -> 3 -> 1), with a state the start does not reach (4, final) and one
// that reaches no final state (5).
KRO* Cyclic(SYSHandle* h, SMR* smr) {
  return MakeBasic(h, 0, smr, 6, 0,
                   {{0, 1, 1, 1, 1},
                    {0, 2, 2, 4, 2},
                    {1, 3, 3, 2, 2},
                    {2, 4, 4, 1, 3},
                    {3, 5, 5, 0.5f, 1},
                    {4, 6, 6, 3, 3},
                    {0, 7, 7, 0.25f, 5}},
                   {{3, 2}, {4, 1}});
}

KROPotentialsOptions Options(SMR* smr, int direction, int mode, int queue = 0) {
  KROPotentialsOptions o;
  KRODefaultPotentialsOptions(&o, smr);
  o.direction = direction;
  o.mode = mode;
  o.queue = queue;
  return o;
}

// Distances worked out by hand, under every queue discipline that takes a cyclic
// machine; the wrapper answers them and marks the one potential bit it computed.
TEST(Potentials, HandValuesByQueue) {
  TestHandle h;
  const std::vector<float> forward = {0, 1, 3, 4, kInf, 0.25f};
  const std::vector<float> final = {6, 5, 3, 2, 1, kInf};
  for (int queue : {0, 1, 4}) {
    for (int generic : {0, 1}) {
      SCOPED_TRACE("queue " + std::to_string(queue) + " generic " + std::to_string(generic));
      KROPtr m(Cyclic(h, SMRTropical));
      for (int direction : {1, 2}) {
        KROPotentialsOptions o = Options(SMRTropical, direction, 2, queue);
        o.generic = generic;
        KROPtr p(KROOptPotentials(m.get(), &o));
        ASSERT_STREQ(p->cls->name, "potentials");
        EXPECT_EQ(p->cls->numstates(p.get()), 6);
        EXPECT_EQ(Potentials(p.get()), direction == 1 ? forward : final);
        uint32_t known = 0;
        uint32_t props = p->cls->props(p.get(), &known);
        EXPECT_EQ(known & kPotBits, kPotBits);
        EXPECT_EQ(props & kPotBits,
                  direction == 1 ? KRO_PROP_INITIAL_POTENTIAL : KRO_PROP_FINAL_POTENTIAL);
        // Start, finals and arcs come from the wrapped machine.
        KROPtr b(KROBasicClass->copy(p.get(), KROBasicClass, h));
        KRO* mm = m.get();
        for (int s = 0; s < 6; s++) mm->cls->setpotential(mm, s, p->cls->potential(p.get(), s));
        EXPECT_EQ(Describe(b.get()), Describe(mm));
        for (int s = 0; s < 6; s++) mm->cls->setpotential(mm, s, 0);
      }
    }
  }
}

TEST(Potentials, LogAndRealHandValues) {
  TestHandle h;
  // Two paths 0 -> 1 (weights a and b), then 1 -> 2 with c; 2 final with f.
  struct Row {
    SMR* smr;
    float a, b, c, f;
    std::vector<float> forward, final;
  };
  const float l = -std::log(std::exp(-1.f) + std::exp(-2.f));  // log sum of 1 and 2
  const Row rows[] = {
      {SMRLog, 1, 2, 0.5f, 0.25f, {0, l, l + 0.5f}, {l + 0.75f, 0.75f, 0.25f}},
      {SMRReal, 2, 3, 0.5f, 4, {1, 5, 2.5f}, {10, 2, 4}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.smr->name);
    KROPtr m(MakeBasic(h, 0, r.smr, 3, 0, {{0, 1, 1, r.a, 1}, {0, 2, 2, r.b, 1}, {1, 3, 3, r.c, 2}},
                       {{2, r.f}}));
    for (int direction : {1, 2}) {
      KROPotentialsOptions o = Options(r.smr, direction, 2);
      KROPtr p(KROOptPotentials(m.get(), &o));
      std::vector<float> got = Potentials(p.get());
      const std::vector<float>& want = direction == 1 ? r.forward : r.final;
      ASSERT_EQ(got.size(), want.size());
      for (size_t s = 0; s < want.size(); s++) EXPECT_NEAR(got[s], want[s], 1e-5) << "state " << s;
    }
  }
}

// The sum of the weights of a relation by the semiring's plus.
float Total(const Relation& r, SMR* smr) {
  float t = smr->zero;
  for (const auto& [key, w] : r) t = smr->plus(smr, t, w);
  return t;
}

// Random acyclic machines in every semiring: the forward potential of s is the total
// weight of the paths from the start to s (the machine with s as its only final state,
// weight one), the final potential of s the total of the successful paths from s (the
// machine started at s).
TEST(Potentials, AgainstTheOracle) {
  TestHandle h;
  for (SMR* smr : AllSemirings()) {
    for (uint32_t seed = 0; seed < 60; seed++) {
      RandomOptions ro;
      ro.smr = smr;
      ro.nstates = 6;
      ro.narcs = 10;
      ro.type = seed % 2;
      ro.negative = seed % 3 == 0;
      KROPtr m(RandomMachine(h, ro, seed));
      KROPtr fwd(KROPotentials(m.get(), 1, 0));
      KROPtr fin(KROPotentials(m.get(), 2, 0));
      KRO* mm = m.get();
      for (int s = 0; s < ro.nstates; s++) {
        KROPtr to_s(KROBasicClass->copy(mm, KROBasicClass, h));
        for (int t = 0; t < ro.nstates; t++)
          to_s->cls->setfinal(to_s.get(), t, t == s ? smr->one : smr->zero);
        KROPtr from_s(KROBasicClass->copy(mm, KROBasicClass, h));
        from_s->cls->setstart(from_s.get(), s);
        float want_fwd = Total(Enumerate(to_s.get()), smr);
        float want_fin = Total(Enumerate(from_s.get()), smr);
        float got_fwd = fwd->cls->potential(fwd.get(), s);
        float got_fin = fin->cls->potential(fin.get(), s);
        auto close = [](float a, float b) {
          return a == b || std::fabs(a - b) <= 1e-3f * std::max(1.f, std::fabs(a));
        };
        EXPECT_TRUE(close(want_fwd, got_fwd))
            << smr->name << " seed " << seed << " state " << s << ": " << got_fwd << " want "
            << want_fwd;
        EXPECT_TRUE(close(want_fin, got_fin))
            << smr->name << " seed " << seed << " state " << s << ": " << got_fin << " want "
            << want_fin;
      }
    }
  }
}

TEST(Potentials, ExplicitSourcesAndDirectionOne) {
  TestHandle h;
  KROPtr m(Cyclic(h, SMRTropical));
  SDStatePair pairs[] = {{4, SDWeight{.cost = 0.5f}}, {2, SDWeight{.cost = 10}}};
  SDInitialStates init = {pairs, 2};
  KROPotentialsOptions o = Options(SMRTropical, 1, 2);
  o.initial = &init;
  KROPtr p(KROOptPotentials(m.get(), &o));
  EXPECT_EQ(Potentials(p.get()), (std::vector<float>{kInf, 4, 6, 3.5f, 0.5f, kInf}));

  // Direction 0 (and anything but 1 and 2): one everywhere, neither bit, both known.
  for (int direction : {0, 3, -1}) {
    KROPtr q(KROPotentials(m.get(), direction, 2));
    EXPECT_EQ(Potentials(q.get()), std::vector<float>(6, 0.f)) << direction;
    uint32_t known = 0;
    EXPECT_EQ(q->cls->props(q.get(), &known) & kPotBits, 0u);
    EXPECT_EQ(known & kPotBits, kPotBits);
  }
}

// The wrapper clears the potential bits of the wrapped machine and keeps the rest.
TEST(Potentials, WrapperProperties) {
  TestHandle h;
  KROPtr m(Cyclic(h, SMRTropical));
  m->cls->setprops(m.get(), kPotBits | KRO_PROP_NO_EPS, kPotBits | KRO_PROP_NO_EPS | KRO_PROP_ACYCLIC);
  KROPtr p(KROPotentials(m.get(), 2, 2));
  uint32_t known = 0;
  uint32_t props = p->cls->props(p.get(), &known);
  EXPECT_EQ(known, kPotBits | KRO_PROP_NO_EPS | KRO_PROP_ACYCLIC);
  EXPECT_EQ(props & known, KRO_PROP_FINAL_POTENTIAL | KRO_PROP_NO_EPS);
}

TEST(Potentials, Modes) {
  TestHandle h;
  const std::vector<float> final = {6, 5, 3, 2, 1, kInf};
  {
    SCOPED_TRACE("mode 0: a new basic machine, the input untouched");
    KROPtr m(Cyclic(h, SMRTropical));
    std::string before = Describe(m.get());
    KROPtr r(KROPotentials(m.get(), 2, 0));
    EXPECT_EQ(r->cls, KROBasicClass);
    EXPECT_EQ(Potentials(r.get()), final);
    EXPECT_EQ(Describe(m.get()), before);
    EXPECT_EQ(m->refcount, 1);
    EXPECT_EQ(KROTest(r.get(), KRO_PROP_FINAL_POTENTIAL), KRO_PROP_FINAL_POTENTIAL);
  }
  {
    SCOPED_TRACE("mode 1 on basic: written in place, known as final potentials");
    KRO* m = Cyclic(h, SMRTropical);
    m->cls->setprops(m, 0, KRO_PROP_ACYCLIC);
    KROPtr r(KROPotentials(m, 2, 1));
    ASSERT_EQ(r.get(), m);
    EXPECT_EQ(r->refcount, 1);
    EXPECT_EQ(Potentials(m), final);
    uint32_t known = 0;
    uint32_t props = m->cls->props(m, &known);
    EXPECT_EQ(known, kPotBits | KRO_PROP_ACYCLIC);
    EXPECT_EQ(props & known, KRO_PROP_FINAL_POTENTIAL);
  }
  {
    SCOPED_TRACE("mode 1 on const: a new basic machine, the input released");
    KROPtr b(Cyclic(h, SMRTropical));
    KRO* c = KROConvert(KRORetain(b.get()), KROConstClass, SMRTropical);
    KRORetain(c);
    KROPtr r(KROPotentials(c, 2, 1));
    EXPECT_EQ(r->cls, KROBasicClass);
    EXPECT_EQ(Potentials(r.get()), final);
    EXPECT_EQ(c->refcount, 1);
    KRORelease(c);
  }
}

// No start state: an empty basic machine, and in mode 1 the input as it was, its
// potentials and what it knows of its properties unchanged.
TEST(Potentials, NoStartState) {
  TestHandle h;
  for (int mode : {0, 2}) {
    KROPtr m(MakeBasic(h, 1, SMRTropical, 3, -1, {{0, 1, 2, 1, 1}}, {{1, 0}}));
    KROPtr r(KROPotentials(m.get(), 2, mode));
    EXPECT_EQ(r->cls, KROBasicClass);
    EXPECT_EQ(r->cls->numstates(r.get()), 0);
    EXPECT_EQ(r->type, 1);
    EXPECT_EQ(m->refcount, 1);
  }
  KRO* m = MakeBasic(h, 1, SMRTropical, 3, -1, {{0, 1, 2, 1, 1}}, {{1, 0}});
  m->cls->setpotential(m, 1, 7);
  m->cls->setprops(m, KRO_PROP_ACYCLIC, KRO_PROP_ACYCLIC);
  std::string before = Describe(m);
  KROPtr r(KROPotentials(m, 2, 1));
  ASSERT_EQ(r.get(), m);
  EXPECT_EQ(Describe(m), before);
  uint32_t known = 0;
  m->cls->props(m, &known);
  EXPECT_EQ(known, KRO_PROP_ACYCLIC);
}

// A lazy machine (no state count): its states are walked from the start, and the
// wrapper over it expands like any machine.
TEST(Potentials, LazyInput) {
  TestHandle h;
  KROPtr base(MakeBasic(h, 0, SMRTropical, 4, 0, {{0, 1, 1, 1, 3}, {1, 2, 2, 5, 3}, {3, 3, 3, 2, 2}},
                        {{2, 0.5f}}));
  KROPtr view(MakeLazyView(base.get(), nullptr));
  KROPtr r(KROPotentials(view.get(), 2, 0));
  EXPECT_EQ(Describe(r.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=3.5\n"
            "  1:1/1 -> 3\n"
            "1 final=Infinity pot=7.5\n"
            "  2:2/5 -> 3\n"
            "2 final=0.5 pot=0.5\n"
            "3 final=Infinity pot=2.5\n"
            "  3:3/2 -> 2\n");
}

// Output epsilons counted from every state's own potential.
TEST(Potentials, EpsilonPotentials) {
  TestHandle h;
  KROPtr m(MakeBasic(h, 1, SMRTropical, 4, 0,
                     {{0, 1, 0, 7, 1}, {1, 1, 2, 7, 2}, {2, 0, 0, 7, 3}}, {{3, 7}}));
  const float fwd_in[] = {0, 5, 5, 5}, fin_in[] = {9, 9, 9, 0};
  KRO* mm = m.get();
  for (int s = 0; s < 4; s++) mm->cls->setpotential(mm, s, fwd_in[s]);
  KROPtr f(kroepspotentials(mm, 1, 0));
  EXPECT_EQ(Potentials(f.get()), (std::vector<float>{0, 1, 1, 2}));
  for (int s = 0; s < 4; s++) mm->cls->setpotential(mm, s, fin_in[s]);
  KROPtr b(kroepspotentials(mm, 2, 0));
  EXPECT_EQ(Potentials(b.get()), (std::vector<float>{2, 1, 1, 0}));
}

TEST(Potentials, BadDeltaIsReported) {
  TestHandle h;
  KROPtr m(Cyclic(h, SMRTropical));
  for (float delta : {-1.f, std::nanf("")}) {
    KROPotentialsOptions o = Options(SMRTropical, 1, 2);
    o.delta = delta;
    std::string err = ErrorOf([&] { KROPtr p(KROOptPotentials(m.get(), &o)); });
    EXPECT_NE(err.find("bad delta"), std::string::npos) << err;
  }
}

}  // namespace

// A zero times an infinity is no number; a cycle through such a distance used to be
// relaxed for ever. Every queue now ends, and the distances that are numbers are kept.
TEST(Potentials, NoNumberDistancesEndTheRun) {
  TestHandle h;
  const float inf = std::numeric_limits<float>::infinity();
  for (int queue : {0, 1, 4}) {
    SCOPED_TRACE(queue);
    // 0 -(0)-> 1 -(1)-> 0, state 1 final with weight infinity, in the real semiring.
    KROPtr m(MakeBasic(h, 0, SMRReal, 2, 0, {{0, 1, 1, 0.0f, 1}, {1, 2, 2, 1.0f, 0}}, {{1, inf}}));
    KROPotentialsOptions o;
    KRODefaultPotentialsOptions(&o, SMRReal);
    o.direction = 2;
    o.queue = queue;
    KROPtr p(KROOptPotentials(m.get(), &o));
    ASSERT_NE(p.get(), nullptr);
    EXPECT_EQ(p->cls->potential(p.get(), 1), inf);
  }
}
