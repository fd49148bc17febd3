/*
 * Tests KROUnion, KROConcat and KROClosure in their three modes: 0 builds a new machine, 1 changes
 * the first operand and returns it, and 2 starts a delayed replace instance that later mode 1
 * calls extend. Delayed chains are expanded with a basic copy and compared with immediate chains,
 * through the oracle or through a bounded path enumeration. Other tests fix the top machine and
 * operand slots of a delayed union, its reference counts, chains continued after a dump/load or a
 * copy, exact results for empty operands, and the error messages. Most tests end by checking that
 * the handle holds no live machines.
 */
#include "ops/rational.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "lazy/replace.h"
#include "support/files.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// A copy into the basic class; the tests use it to turn a delayed instance into a plain machine
// for comparison.
KRO* expand(KRO* m) { return KROBasicClass->copy(m, KROBasicClass, m->handle); }

using Op = std::function<KRO*(KRO* acc, KRO* b, int mode)>;

struct NamedOp {
  const char* name;
  Op op;
};

// Built once; the nested loops walk it twice, giving the four mixes union-union, union-concat,
// concat-union and concat-concat.
const std::vector<NamedOp>& binary_ops() {
  static const std::vector<NamedOp> ops = {
      {"union", [](KRO* a, KRO* b, int mode) { return KROUnion(a, b, mode); }},
      {"concat", [](KRO* a, KRO* b, int mode) { return KROConcat(a, b, mode); }},
  };
  return ops;
}

// Folds of two and three operands: every mix of union and concatenation, delayed (an
// instance, then mode 1 on it) against immediate (mode 0, then mode 1 on the copy).
TEST(Rational, DelayedChainsEqualImmediate) {
  TestHandle h;
  for (uint32_t seed = 0; seed < 120; seed++) {
    RandomOptions o;
    o.type = seed % 3 == 0 ? 1 : 0;
    o.smr = AllSemirings()[1 + seed % 4];  // boolean, tropical, real, log
    o.nstates = 1 + static_cast<int>(seed % 4);
    // When seed % 11 == 5 (seeds 5, 16, 27 and so on), the machines are built without a start
    // state.
    o.start = seed % 11 != 5;
    KROPtr a(RandomMachine(h, o, seed)), b(RandomMachine(h, o, seed + 1000)),
        c(RandomMachine(h, o, seed + 2000));
    for (const NamedOp& f : binary_ops())
      for (const NamedOp& g : binary_ops()) {
        KROPtr now(f.op(a.get(), b.get(), 0));
        KROPtr lazy(f.op(a.get(), b.get(), 2));
        // Mode 2 must return a replace instance, not a plain machine.
        ASSERT_EQ(kro_replace_kind(lazy.get()), 2);
        EXPECT_TRUE(SameRelation(Enumerate(now.get()), Enumerate(lazy.get()), o.smr))
            << f.name << " seed " << seed;
        // Mode 1 takes over the reference it is given, so now gives up ownership and then takes
        // back whatever comes out.
        now.reset(g.op(now.release(), c.get(), 1));
        KRO* inst = lazy.get();
        // Extending a delayed instance with mode 1 returns that same instance, so lazy is released
        // and then reset to the same pointer, leaving a single owner.
        EXPECT_EQ(g.op(lazy.release(), c.get(), 1), inst);
        lazy.reset(inst);
        EXPECT_EQ(now->type, lazy->type);
        KROPtr flat(expand(lazy.get()));
        EXPECT_TRUE(SameRelation(Enumerate(now.get()), Enumerate(flat.get()), o.smr))
            << f.name << "+" << g.name << " seed " << seed;
        // A non-empty result must have a start state.
        if (now->cls->numstates(now.get()) > 0) {
          EXPECT_NE(now->cls->start(now.get()), -1);
        }
      }
  }
  // Every machine, instance and operand reference has been dropped by now; a leak would leave the
  // count above zero.
  EXPECT_EQ(h.live(), 0u);
}

// Successful paths of at most k input labels, summed by strings; for machines whose
// epsilon arcs form no cycle.
Relation bounded(KRO* m, size_t k) {
  Relation r;
  SMR* smr = m->smr;
  Labels in, out;
  std::function<void(int32_t, float, int)> walk = [&](int32_t s, float w, int depth) {
    // Guards against an epsilon cycle, which would let the walk recurse without bound.
    ASSERT_LT(depth, 200);
    float f = m->cls->final(m, s);
    if (!smr->equal(smr, f, smr->zero)) {
      auto key = std::make_pair(in, out);
      float v = smr->times(smr, w, f);
      auto it = r.find(key);
      if (it == r.end())
        r[key] = v;
      else
        it->second = smr->plus(smr, it->second, v);
    }
    // The arcs are copied out and the iterator closed before recursing, so that only one iterator
    // per walk level is open at a time.
    KROArcs it = m->cls->arcsopen(m, s);
    std::vector<KROArc> arcs;
    for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it)) arcs.push_back(*a);
    KROArcsClose(it);
    for (const KROArc& a : arcs) {
      // Once k input labels are taken, only arcs with an epsilon input label are followed.
      if (a.ilabel && in.size() == k) continue;
      if (a.ilabel) in.push_back(a.ilabel);
      if (a.olabel) out.push_back(a.olabel);
      walk(a.nextstate, smr->times(smr, w, a.cost), depth + 1);
      if (a.ilabel) in.pop_back();
      if (a.olabel) out.pop_back();
    }
  };
  int32_t s0 = m->cls->start(m);
  if (s0 >= 0) walk(s0, smr->one, 0);
  // Entries whose sum is the semiring zero are dropped, so they do not make two relations look
  // different.
  for (auto it = r.begin(); it != r.end();)
    it = smr->equal(smr, it->second, smr->zero) ? r.erase(it) : std::next(it);
  return r;
}

// Closures of machines without epsilon labels whose start is not final: no epsilon
// cycle arises, so strings up to a length have finitely many paths.
TEST(Rational, DelayedClosureEqualsImmediate) {
  TestHandle h;
  for (uint32_t seed = 0; seed < 60; seed++) {
    RandomOptions o;
    o.type = seed % 2;
    o.smr = seed % 3 == 0 ? SMRLog : SMRTropical;
    o.nstates = 2 + static_cast<int>(seed % 3);
    o.eps = 0;
    o.final_prob = 0;
    o.acyclic = seed % 4 != 3;
    KROPtr a(RandomMachine(h, o, seed)), b(RandomMachine(h, o, seed + 77));
    auto accepts_empty = [](KRO* m) {
      int32_t s = m->cls->start(m);
      return s >= 0 && !m->smr->equal(m->smr, m->cls->final(m, s), m->smr->zero);
    };
    // Skips seeds whose operands accept the empty string, so closure adds no epsilon cycle.
    if (accepts_empty(a.get()) || accepts_empty(b.get())) continue;
    for (int plus : {0, 1}) {
      KROPtr now(KROClosure(a.get(), plus, 0));
      KROPtr lazy(KROClosure(a.get(), plus, 2));
      EXPECT_TRUE(SameRelation(bounded(now.get(), 3), bounded(lazy.get(), 3), o.smr))
          << plus << " seed " << seed;
      // A closure in a chain: (a* . b)+ both ways.
      now.reset(KROClosure(KROConcat(now.release(), b.get(), 1), 1, 1));
      KRO* inst = lazy.release();
      lazy.reset(KROClosure(KROConcat(inst, b.get(), 1), 1, 1));
      // The delayed chain must still be the original instance after both extensions.
      EXPECT_EQ(lazy.get(), inst);
      KROPtr flat(expand(lazy.get()));
      EXPECT_TRUE(SameRelation(bounded(now.get(), 3), bounded(flat.get(), 3), o.smr))
          << plus << " chain seed " << seed;
    }
  }
  EXPECT_EQ(h.live(), 0u);
}

TEST(Rational, DelayedUnionTop) {
  TestHandle h;
  KROPtr a(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 5, 5, 1, 1}}, {{1, 0}}));
  KROPtr b(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 6, 6, 2, 1}}, {{1, 0}}));
  KROPtr u(KROUnion(a.get(), b.get(), 2));
  // The top machine's arcs carry the slot numbers 1 and 2, under which arr holds a and b; the
  // epsilon arc to state 2 puts b's branch beside a's.
  EXPECT_EQ(Describe(KROReplaceGetKro(u.get())),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n  1:1/0 -> 1\n  0:0/0 -> 2\n"
            "1 final=0 pot=0\n"
            "2 final=Infinity pot=0\n  2:2/0 -> 3\n"
            "3 final=0 pot=0\n");
  KRORepArray* arr = KROReplaceGetKroArray(u.get());
  EXPECT_EQ(arr->slots.count, 3);
  EXPECT_EQ(arr->slots.kros[1], a.get());
  EXPECT_EQ(arr->slots.kros[2], b.get());
  // The instance holds one reference to each operand, in addition to the test's own.
  EXPECT_EQ(a->refcount, 2);
  EXPECT_EQ(b->refcount, 2);
  // Adding a again fills a new slot 3 and takes a further reference instead of reusing slot 1.
  KROUnion(u.get(), a.get(), 1);
  EXPECT_EQ(arr->slots.count, 4);
  EXPECT_EQ(arr->slots.kros[3], a.get());
  EXPECT_EQ(a->refcount, 3);
  u.reset(nullptr);
  // Destroying the instance gives back every operand reference it held.
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(b->refcount, 1);
}

// A delayed chain read back from a file, or copied, is continued the slow way and still
// gives the same machine as the chain continued on the original.
TEST(Rational, ChainsContinueAfterFilesAndCopies) {
  TestHandle h;
  TempPath f;
  {
    KROPtr a(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 5, 5, 1, 1}}, {{1, 0}}));
    KROPtr b(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 6, 6, 2, 1}, {1, 7, 7, 0, 0}}, {{1, 0.5f}}));
    // A delayed union extended in place by a star closure.
    KROPtr u(KROClosure(KROUnion(a.get(), b.get(), 2), 0, 1));
    // KRODump returns 0 on success.
    ASSERT_EQ(KRODump(f.path.c_str(), u.get()), 0);
    KROPtr back(KROOptLoad(f.path.c_str(), h));
    KROPtr copy(u->cls->copy(u.get(), u->cls, h));
    // The same three extensions on the original, the reloaded machine and the copy must give
    // identical top machines and identical expanded machines.
    for (KRO* m : {u.get(), back.get(), copy.get()}) {
      KROConcat(m, a.get(), 1);
      KROUnion(m, b.get(), 1);
      KROClosure(m, 1, 1);
    }
    std::string want = Describe(KROReplaceGetKro(u.get()));
    EXPECT_EQ(Describe(KROReplaceGetKro(back.get())), want);
    EXPECT_EQ(Describe(KROReplaceGetKro(copy.get())), want);
    KROPtr e1(expand(u.get())), e2(expand(back.get())), e3(expand(copy.get()));
    EXPECT_EQ(Describe(e2.get()), Describe(e1.get()));
    EXPECT_EQ(Describe(e3.get()), Describe(e1.get()));
  }
  EXPECT_EQ(h.live(), 0u);
}

// An instance that a transducer operand made a transducer is one after a file too.
TEST(Rational, InstanceTypeThroughFiles) {
  TestHandle h;
  TempPath f;
  KROPtr a(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 5, 5, 1, 1}}, {{1, 0}}));
  KROPtr t(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 6, 7, 2, 1}}, {{1, 0}}));
  for (bool concat : {false, true}) {
    KROPtr u(concat ? KROConcat(a.get(), t.get(), 2) : KROUnion(a.get(), t.get(), 2));
    EXPECT_EQ(u->type, 1);
    ASSERT_EQ(KRODump(f.path.c_str(), u.get()), 0);
    KROPtr back(KROOptLoad(f.path.c_str(), h));
    // The transducer type must survive dump and load, for both union and concat.
    EXPECT_EQ(back->type, 1) << concat;
    EXPECT_EQ(Describe(back.get()), Describe(u.get())) << concat;
  }
}

TEST(Rational, EmptyOperands) {
  TestHandle h;
  // Factories rather than values, because each case runs twice and mode 1 uses up its first
  // operand.
  auto nostates = [&] { return MakeBasic(h, 1, SMRTropical, 0, -1, {}, {}); };
  auto nostart = [&] { return MakeBasic(h, 0, SMRTropical, 2, -1, {{0, 3, 3, 0, 1}}, {{1, 0}}); };
  auto line = [&] { return MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 4, 4, 1, 1}}, {{1, 0}}); };
  auto loop = [&] {
    return MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 4, 4, 1, 1}, {1, 5, 5, 0, 0}}, {{1, 0}});
  };
  struct Case {
    const char* name;
    std::function<KRO*()> a, b;
    int op;  // 0 union, 1 concat, 2 star, 3 plus
    std::string want;
  };
  const std::string empty0 = "type 0 start -1\n", empty1 = "type 1 start -1\n";
  const std::string line1 = "type 1 start 0\n0 final=Infinity pot=0\n  4:4/1 -> 1\n1 final=0 pot=0\n";
  std::vector<Case> cases = {
      {"union: first without states", nostates, line, 0, line1},
      {"union: first without start", nostart, line,  0,
       "type 0 start 0\n0 final=Infinity pot=0\n  4:4/1 -> 1\n1 final=0 pot=0\n"},
      {"union: neither has a start", nostart, nostart, 0, empty0},
      {"union: second without start", line, nostates, 0, line1},
      {"union: start on a cycle", loop, line, 0,
       "type 0 start 4\n0 final=Infinity pot=0\n  4:4/1 -> 1\n1 final=0 pot=0\n  5:5/0 -> 0\n"
       "2 final=Infinity pot=0\n  4:4/1 -> 3\n3 final=0 pot=0\n"
       "4 final=Infinity pot=0\n  0:0/0 -> 0\n  0:0/0 -> 2\n"},
      {"union: start reused", line, line, 0,
       "type 0 start 0\n0 final=Infinity pot=0\n  4:4/1 -> 1\n  0:0/0 -> 2\n1 final=0 pot=0\n"
       "2 final=Infinity pot=0\n  4:4/1 -> 3\n3 final=0 pot=0\n"},
      {"concat: first without states", nostates, line, 1, empty1},
      {"concat: first without start", nostart, line, 1, empty0},
      {"concat: second without start", line, nostart, 1, empty0},
      {"concat", line, line, 1,
       "type 0 start 0\n0 final=Infinity pot=0\n  4:4/1 -> 1\n1 final=Infinity pot=0\n  0:0/0 -> 2\n"
       "2 final=Infinity pot=0\n  4:4/1 -> 3\n3 final=0 pot=0\n"},
      {"star: no states", nostates, nullptr, 2, "type 1 start 0\n0 final=0 pot=0\n"},
      {"plus: no states", nostates, nullptr, 3, empty1},
      {"star: no start", nostart, nullptr, 2,
       "type 0 start 2\n0 final=Infinity pot=0\n  3:3/0 -> 1\n1 final=0 pot=0\n2 final=0 pot=0\n"},
      {"plus: no start", nostart, nullptr, 3,
       "type 0 start -1\n0 final=Infinity pot=0\n  3:3/0 -> 1\n1 final=0 pot=0\n"},
      {"star", line, nullptr, 2,
       "type 0 start 2\n0 final=Infinity pot=0\n  4:4/1 -> 1\n1 final=0 pot=0\n  0:0/0 -> 0\n"
       "2 final=0 pot=0\n  0:0/0 -> 0\n"},
      {"plus", line, nullptr, 3,
       "type 0 start 0\n0 final=Infinity pot=0\n  4:4/1 -> 1\n1 final=0 pot=0\n  0:0/0 -> 0\n"},
  };
  for (const Case& c : cases)
    for (int mode : {0, 1}) {
      KROPtr a(c.a());
      KROPtr b(c.b ? c.b() : nullptr);
      // In mode 1 ownership of a moves into the call, and r becomes the owner of whatever comes
      // back.
      KRO* in = mode == 1 ? a.release() : a.get();
      KROPtr r(c.op == 0   ? KROUnion(in, b.get(), mode)
               : c.op == 1 ? KROConcat(in, b.get(), mode)
                           : KROClosure(in, c.op == 3, mode));
      EXPECT_EQ(Describe(r.get()), c.want) << c.name << " mode " << mode;
      // In both modes, and for every case, the result is a basic machine.
      EXPECT_EQ(r->cls, KROBasicClass) << c.name;
    }
  EXPECT_EQ(h.live(), 0u);
}

TEST(Rational, ModesAndErrors) {
  TestHandle h;
  KROPtr a(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 4, 4, 1, 1}}, {{1, 0}}));
  KROPtr t(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 4, 5, 1, 1}}, {{1, 0}}));
  // Mode 0 leaves the operand; mode 1 on a basic machine changes it in place.
  std::string before = Describe(a.get());
  KROPtr r0(KROUnion(a.get(), t.get(), 0));
  EXPECT_EQ(Describe(a.get()), before);
  EXPECT_EQ(r0->type, 1);
  // Retained first, because mode 1 takes over the reference it is handed; the result is a itself,
  // now a transducer because t is one.
  KRO* same = KROConcat(KRORetain(a.get()), t.get(), 1);
  EXPECT_EQ(same, a.get());
  KRORelease(same);
  EXPECT_EQ(a->type, 1);
  // An immutable class is converted first.
  KRO* c = KROConvert(KRORetain(t.get()), &kro_const_class_rec, SMRTropical);
  KROPtr rc(KROClosure(c, 0, 1));
  EXPECT_EQ(rc->cls, KROBasicClass);
  // Other mode values act as 0.
  KROPtr r7(KROClosure(t.get(), 0, 7));
  EXPECT_EQ(r7->cls, KROBasicClass);
  EXPECT_NE(r7.get(), t.get());

  KROPtr l(MakeBasic(h, 0, SMRLog, 1, 0, {}, {{0, 0}}));
  EXPECT_EQ(ErrorOf([&] { KROUnion(a.get(), l.get(), 0); }),
            "Input KROs have different semirings -- KROUnion");
  // The semiring check also runs in delayed mode 2.
  EXPECT_EQ(ErrorOf([&] { KROConcat(a.get(), l.get(), 2); }),
            "Input KROs have different semirings -- KROConcat");
  TestHandle other;
  KROPtr o(MakeBasic(other, 0, SMRTropical, 1, 0, {}, {{0, 0}}));
  // Machines on different handles are rejected, even in mode 1.
  EXPECT_EQ(ErrorOf([&] { KROUnion(a.get(), o.get(), 1); }),
            "Input KROs have different system handlers -- KROUnion");
  EXPECT_EQ(ErrorOf([&] { KROConcat(a.get(), o.get(), 1); }),
            "Input KROs have different system handlers -- KROConcat");
}

}  // namespace
