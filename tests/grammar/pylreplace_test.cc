/*
 * Tests the grammar replace machine made by PYLReplace from a top machine and an array of slot
 * machines, mostly by comparing it with the plain replace class KROReplace. The cases compare the
 * two on a worked example and on random machines, then check the reference modes, sharing through
 * files and copies, a grammar that contains itself, conversion, and the exact error for each
 * broken file. The last cases use PYLOptReplace with the optimize flag: a grammar slot is swapped
 * in its array for an optimized machine the first time it is entered, unless another holder's
 * expansion already names its states, and a transducer slot is never swapped.
 */
#include "grammar/pylreplace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "grammar/pyledit.h"
#include "grammar/pylio.h"
#include "grammar_support.h"
#include "lazy/replace.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// INF is the tropical zero: a final cost of INF means the state is not final.
constexpr float INF = INFINITY;

// Top 0 -5:7/1-> 1 (final 0); slot 5: 0 -1:2/2-> 1 (final 3).
KRO* example_top(SYSHandle* h) {
  // Type 1 with 2 states; the one arc reads {from 0, ilabel 5, olabel 7, cost 1, to 1}, and its
  // label 5 is the slot it calls.
  return MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 5, 7, 1, 1}}, {{1, 0}});
}
KRO* example_slot(SYSHandle* h) {
  return MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 2, 1}}, {{1, 3}});
}

// An array of count slots from the given (slot, machine) pairs; the machines gain a
// reference each.
PYLKroArray* array_of(SYSHandle* h, int count, std::vector<std::pair<int, KRO*>> slots) {
  // A count of 0 gives a null array. Each listed machine gets its own reference, so the caller
  // keeps its own.
  auto** kros = count > 0 ? DSTClrAlloc<KRO*>(h, static_cast<size_t>(count)) : nullptr;
  for (auto& [i, m] : slots) kros[i] = KRORetain(m);
  return PYLCreateKroArray(kros, count, h);
}

std::string arcs_of(KRO* m, int32_t s) {
  std::string out;
  KROArcs it = m->cls->arcsopen(m, s);
  // arcsopen/KROArcsNext walk the arcs until they return the &KRONoArc sentinel; the iterator is
  // closed after the walk.
  for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it))
    out += std::to_string(a->ilabel) + ":" + std::to_string(a->olabel) + "/" +
           std::to_string(static_cast<int>(a->cost)) + "->" + std::to_string(a->nextstate) + " ";
  KROArcsClose(it);
  return out;
}

// Expanded states are kept as (state, ret, sub) tuples. A grammar machine holds that table in
// PYLRepData and a replace machine in KRORep, so this helper reads either.
const KRORepExpand* expansion(KRO* m) {
  return m->cls == &kro_pylreplace_class_rec ? &static_cast<PYLRepData*>(m->data)->x
                                             : &static_cast<KRORep*>(m->data)->x;
}

// "none" means kro_rep_tuple returned null: no tuple has that id.
std::string tuple_of(KRO* m, int32_t id) {
  const KRORepTuple* t = kro_rep_tuple(expansion(m), id);
  return t ? std::to_string(t->state) + "," + std::to_string(t->ret) + "," + std::to_string(t->sub)
           : "none";
}

// The worked example's file: swap writes it as a host of the other byte order would.
Bytes example_file(bool swap) {
  Bytes b;
  b.swap = swap;
  b.text("pylreplace").i32(1);
  b.i32(0).bin(2).basic(1, 2, 0).state(INF, {{5, 7, 1, 1}}).state(0);  // top
  b.i32(1).i32(1).i32(6).i32(5);                                       // array
  // Id 2 introduces the slot machine. The word 0x7fffffff ends the slot list (a file without it
  // fails to read).
  b.i32(2).bin(2).basic(1, 2, 0).state(INF, {{1, 2, 2, 1}}).state(3).i32(0x7fffffff);
  // After the slots come the optimize flag (0) and the number of tuples stored for the expanded
  // states.
  b.i32(0).i32(4);  // optimize, n
  // The tuples are (state, ret, sub) for ids 0..3: top state 0; slot 5 state 0 returning to top
  // state 1; slot 5 state 1 returning to 1; top state 1. Sub is -1 for top states.
  for (int v : {0, 0, -1, 0, 1, 5, 1, 1, 5, 1, 0, -1}) b.i32(v);
  return b;
}

TEST(GrammarReplace, WorkedExampleExpandsAsTheReplaceClass) {
  TestHandle h;
  {
    KROPtr top(example_top(h)), slot(example_slot(h));
    PYLKroArray* a = array_of(h, 6, {{5, slot.get()}});
    KROPtr g(PYLReplace(top.get(), a, 2));
    pyl_release_array(a);
    KRORepPair pair = {5, slot.get()};
    // KRORepPair maps label 5 to the slot machine; the same mode 2 is used, so both machines share
    // the top.
    KROPtr r(KROReplace(top.get(), &pair, 1, 2));
    EXPECT_EQ(g->cls->start(g.get()), 0);
    EXPECT_EQ(r->cls->start(r.get()), 0);
    for (int s = 0; s < 4; s++) {
      // The grammar class must give the same state ids, arcs and finals as KROReplace, not just
      // the same language.
      EXPECT_EQ(arcs_of(g.get(), s), arcs_of(r.get(), s)) << s;
      EXPECT_EQ(tuple_of(g.get(), s), tuple_of(r.get(), s)) << s;
      EXPECT_EQ(g->cls->final(g.get(), s), r->cls->final(r.get(), s)) << s;
    }
    // Id 2 is slot state 1, returning to top state 1. Its final cost 3 turns into an epsilon arc
    // of cost 3 to id 3, which is top state 1.
    EXPECT_EQ(tuple_of(g.get(), 2), "1,1,5");
    EXPECT_EQ(arcs_of(g.get(), 2), "0:0/3->3 ");

    // The state loop has expanded all four ids, so the written file carries the full tuple table
    // of example_file.
    EXPECT_EQ(MachineBytes(g.get()), example_file(false).s);
    for (bool swap : {false, true}) {
      KROPtr back(LoadBytes(example_file(swap).s, h));
      ASSERT_EQ(back->cls, &kro_pylreplace_class_rec);
      // The machine type (1, a transducer) survives reading in both byte orders.
      EXPECT_EQ(back->type, 1);
      for (int s = 0; s < 4; s++) {
        EXPECT_EQ(tuple_of(back.get(), s), tuple_of(g.get(), s)) << swap << s;
        EXPECT_EQ(arcs_of(back.get(), s), arcs_of(g.get(), s)) << swap << s;
      }
    }
  }
  EXPECT_EQ(h.live(), 0u);
}

// Over random tops and slot machines, a grammar replace machine and a replace machine
// expand to the same machine.
TEST(GrammarReplace, SameExpansionAsTheReplaceClass) {
  TestHandle h;
  // Seeds alternate type 0 and 1. The slot machines have 3 states and fill slots 1 and 3, and the
  // same pairs are given to KROReplace.
  for (uint32_t seed = 0; seed < 60; seed++) {
    RandomOptions o;
    o.type = seed % 2;
    o.nlabels = 4;
    KROPtr top(RandomMachine(h, o, seed));
    o.nstates = 3;
    KROPtr s1(RandomMachine(h, o, seed + 1000)), s2(RandomMachine(h, o, seed + 2000));
    PYLKroArray* a = array_of(h, 4, {{1, s1.get()}, {3, s2.get()}});
    KROPtr g(PYLReplace(top.get(), a, 2));
    pyl_release_array(a);
    KRORepPair pairs[] = {{1, s1.get()}, {3, s2.get()}};
    KROPtr r(KROReplace(top.get(), pairs, 2, 2));
    // Converting both to the basic class expands them fully, so Describe compares every reachable
    // state and arc.
    KROPtr gb(KROConvert(KRORetain(g.get()), KROBasicClass, SMRTropical));
    KROPtr rb(KROConvert(KRORetain(r.get()), KROBasicClass, SMRTropical));
    EXPECT_EQ(Describe(gb.get()), Describe(rb.get())) << "seed " << seed;
  }
}

TEST(GrammarReplace, TopModes) {
  TestHandle h;
  {
    KROPtr top(example_top(h)), slot(example_slot(h));
    PYLKroArray* a = array_of(h, 6, {{5, slot.get()}});
    {
      // Mode 0 copies both the top and the array, so neither gains a reference and the stored
      // pointers differ.
      KROPtr g(PYLReplace(top.get(), a, 0));
      EXPECT_EQ(top->refcount, 1);
      EXPECT_EQ(a->refcount, 1);
      EXPECT_NE(PYLReplaceGetKroArray(g.get()), a);
      EXPECT_NE(PYLReplaceGetKro(g.get()), top.get());
      // The start's arc into slot 5 becomes an epsilon arc 0:0 that keeps the top arc's cost 1.
      EXPECT_EQ(arcs_of(g.get(), g->cls->start(g.get())), "0:0/1->1 ");
    }
    {
      KROPtr g(PYLReplace(top.get(), a, 2));
      EXPECT_EQ(top->refcount, 2);
      EXPECT_EQ(a->refcount, 2);
    }
    EXPECT_EQ(top->refcount, 1);
    EXPECT_EQ(a->refcount, 1);
    // Mode 1 takes over the top's reference (through release) and the test's one reference to the
    // array; the array is not released here because g now owns it.
    KROPtr g(PYLReplace(top.release(), a, 1));
    EXPECT_EQ(PYLReplaceGetKro(g.get())->refcount, 1);
    EXPECT_EQ(PYLReplaceGetKroArray(g.get())->refcount, 1);
    EXPECT_EQ(PYLReplaceGetOpt(g.get()), 0);
    // Each accessor and PYLFreeReplace, when given a machine of another class, must raise an error
    // that starts with this text.
    for (auto* fn :
         {+[](KRO* k) { PYLReplaceGetKro(k); }, +[](KRO* k) { PYLReplaceGetKroArray(k); },
          +[](KRO* k) { PYLReplaceGetOpt(k); }, +[](KRO* k) { PYLFreeReplace(k); }}) {
      std::string err = ErrorOf([&] { fn(slot.get()); });
      EXPECT_EQ(err.rfind("The format of the input Kro is not the Replace Class -- PYL", 0), 0u)
          << err;
    }
  }
  EXPECT_EQ(h.live(), 0u);
}

// One array shared by two grammar machines in slots of a third, one machine in two
// slots: files and copies keep every sharing, and the ids of every expansion.
TEST(GrammarReplace, SharingThroughFilesAndCopies) {
  TestHandle h;
  {
    KROPtr top(example_top(h)), slot(example_slot(h));
    // Slots 5 and 2 of the inner array hold one machine, which therefore has two references from
    // the array.
    PYLKroArray* inner = array_of(h, 6, {{5, slot.get()}, {2, slot.get()}});
    KROPtr g1(PYLReplace(top.get(), inner, 2)), g2(PYLReplace(top.get(), inner, 2));
    pyl_release_array(inner);
    // Expanding g1's start fills its tuple table, so the check below has ids to compare after the
    // file and the copy.
    arcs_of(g1.get(), g1->cls->start(g1.get()));
    PYLKroArray* outer = array_of(h, 8, {{5, g1.get()}, {7, g2.get()}});
    KROPtr g(PYLReplace(top.get(), outer, 2));
    pyl_release_array(outer);
    for (int s = 0; s < 4; s++) arcs_of(g.get(), s);

    // The check looks at a read or copied grammar. Its slots 5 and 7 must share one inner array
    // with two references, the inner array must keep one machine in two slots, the top must still
    // be shared, and the tuple tables of the outer machine and of slot 5 must match g's and g1's.
    auto check = [&](KRO* m, const char* what) {
      PYLKroArray* o = PYLReplaceGetKroArray(m);
      KRO* a = o->slots.kros[5];
      KRO* b = o->slots.kros[7];
      ASSERT_EQ(a->cls, &kro_pylreplace_class_rec) << what;
      PYLKroArray* ia = PYLReplaceGetKroArray(a);
      EXPECT_EQ(ia, PYLReplaceGetKroArray(b)) << what;
      EXPECT_EQ(ia->refcount, 2) << what;
      EXPECT_EQ(ia->slots.kros[5], ia->slots.kros[2]) << what;
      EXPECT_EQ(ia->slots.kros[5]->refcount, 2) << what;
      EXPECT_EQ(PYLReplaceGetKro(a), PYLReplaceGetKro(m)) << what;
      for (int s = 0; s < 4; s++) {
        EXPECT_EQ(tuple_of(m, s), tuple_of(g.get(), s)) << what << s;
        EXPECT_EQ(tuple_of(a, s), tuple_of(g1.get(), s)) << what << s;
      }
    };
    std::string bytes = MachineBytes(g.get());
    EXPECT_EQ(PYLIO, nullptr);
    KROPtr back(LoadBytes(bytes, h));
    check(back.get(), "read");
    KROPtr copy(g->cls->copy(g.get(), g->cls, h));
    check(copy.get(), "copied");
    // Writing the read machine and the copy again must reproduce the same bytes.
    EXPECT_EQ(MachineBytes(back.get()), bytes);
    EXPECT_EQ(MachineBytes(copy.get()), bytes);
    EXPECT_EQ(PYLIO, nullptr);
  }
  EXPECT_EQ(h.live(), 0u);
}

// A grammar that calls itself: slot 5 of its array holds the machine, which holds the
// array. It expands, goes through a file, and PYLFreeReplace frees the cycle.
TEST(GrammarReplace, RecursiveGrammar) {
  TestHandle h;
  {
    // 0 -1-> 1 -5-> 2 -2-> 3 (final), and 0 -3-> 3: the language 1^n 3 2^n.
    KROPtr top(MakeBasic(h, 0, SMRTropical, 4, 0,
                         {{0, 1, 1, 0, 1}, {1, 5, 5, 0, 2}, {2, 2, 2, 0, 3}, {0, 3, 3, 0, 3}},
                         {{3, 0}}));
    // The array has count 6 and no machine yet. Mode 1 hands both the top and the array to g, and
    // putting g into slot 5 with a new reference makes g hold the array that holds g.
    PYLKroArray* a = array_of(h, 6, {});
    KRO* g = PYLReplace(top.release(), a, 1);
    pyl_array_set(a, 5, KRORetain(g));
    // 1 1 3 2 2 is accepted: walk it through the expansion.
    int32_t s = g->cls->start(g);
    // For each label, look for an arc with that label. If there is none, follow the first epsilon
    // arc, which is a call or return, at most 8 times before the walk is given up.
    for (int label : {1, 1, 3, 2, 2}) {
      int32_t next = -1;
      for (int eps = 0; eps < 8 && next < 0; eps++) {
        KROArcs it = g->cls->arcsopen(g, s);
        int32_t via_eps = -1;
        for (KROArc* arc = KROArcsNext(it); arc != &KRONoArc; arc = KROArcsNext(it)) {
          if (arc->ilabel == label) next = arc->nextstate;
          if (arc->ilabel == 0 && via_eps < 0) via_eps = arc->nextstate;
        }
        KROArcsClose(it);
        if (next < 0) s = via_eps;
        ASSERT_GE(s, 0) << label;
      }
      ASSERT_GE(next, 0) << label;
      s = next;
    }
    // After the last label, epsilon arcs unwind the pending returns until a final state is
    // reached.
    for (int eps = 0; eps < 8 && g->cls->final(g, s) == INF; eps++) {
      KROArcs it = g->cls->arcsopen(g, s);
      KROArc* arc = KROArcsNext(it);
      KROArcsClose(it);
      ASSERT_NE(arc, &KRONoArc);
      s = arc->nextstate;
    }
    EXPECT_EQ(g->cls->final(g, s), 0);

    std::string bytes = MachineBytes(g);
    KRO* back = LoadBytes(bytes, h);
    // In the loaded machine, slot 5 must lead back to the same array, so the cycle is rebuilt
    // rather than unrolled.
    KRO* inner = PYLReplaceGetKroArray(back)->slots.kros[5];
    EXPECT_EQ(PYLReplaceGetKroArray(inner), PYLReplaceGetKroArray(back));
    EXPECT_EQ(PYLReplaceGetKroArray(inner)->slots.kros[5], inner);
    EXPECT_EQ(MachineBytes(back), bytes);
    KRO* copy = back->cls->copy(back, back->cls, h);
    EXPECT_EQ(MachineBytes(copy), bytes);
    // All three cyclic machines are freed through PYLFreeReplace; the live count of zero
    // afterwards shows the cycles were freed.
    PYLFreeReplace(copy);
    PYLFreeReplace(back);
    PYLFreeReplace(g);
  }
  EXPECT_EQ(h.live(), 0u);
}

TEST(GrammarReplace, ConversionWrapsACopy) {
  TestHandle h;
  KROPtr m(example_top(h));
  // KROConvert consumes the reference added by KRORetain. m is back at 1 reference, so the grammar
  // holds a copy of m, not m itself.
  KROPtr g(KROConvert(KRORetain(m.get()), &kro_pylreplace_class_rec, SMRTropical));
  EXPECT_EQ(g->cls, &kro_pylreplace_class_rec);
  EXPECT_EQ(m->refcount, 1);
  KROPtr back(KROConvert(KRORetain(g.get()), KROBasicClass, SMRTropical));
  EXPECT_EQ(Describe(back.get()), Describe(m.get()));
}

TEST(GrammarReplace, MalformedBodies) {
  TestHandle h;
  // The head: top (id 0, one state, final) and an array of count 4 (id 1).
  auto head = [] {
    Bytes b;
    b.text("pylreplace").i32(1).i32(0).bin(2).basic(0, 1, 0).state(0).i32(1).i32(1);
    return b;
  };
  auto with_slot = [&] {  // slot 3: a two-state machine (id 2)
    return head().i32(4).i32(3).i32(2).bin(2).basic(0, 2, 0).state(INF, {{1, 1, 0, 1}}).state(0);
  };
  auto tuples = [&](std::vector<int> t) {
    Bytes b = with_slot();
    // 0x7fffffff ends the slot list. It is followed by optimize 0 and a tuple count of t.size()/3.
    b.i32(0x7fffffff).i32(0).i32(static_cast<int32_t>(t.size() / 3));
    for (int v : t) b.i32(v);
    return b.s;
  };
  const std::string rk = "PYLReadKroArray";
  auto bad_state = [](int i) {
    return "bad grammar replace state " + std::to_string(i) + ", file=\"F\" -- pylrep_read";
  };
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The valid table is (0,0,-1), (0,0,3), (1,0,3). Tuples must use a top state below 1, a return
  // of 0 (a top state, and 0 whenever sub is -1), a slot that holds a machine, a state that exists
  // in that slot's machine, and no tuple twice. The error names the index of the first bad tuple.
  const std::vector<Row> rows = {
      {"well formed", tuples({0, 0, -1, 0, 0, 3, 1, 0, 3}), ""},
      {"top id skips ahead", Bytes().text("pylreplace").i32(1).i32(3).s,
       "bad grammar id 3, file=\"F\" -- PYLReadKro"},
      {"no top header", Bytes().text("pylreplace").i32(1).i32(0).raw("XY").s,
       "bad KRO header, file=\"F\" -- PYLReadKro"},
      {"array section without its word", head().s.substr(0, head().s.size() - 8) + Bytes().i32(5).s,
       "wrong format, file=\"F\" -- rep_read"},
      {"array id names the top",
       Bytes(head()).raw("").s.substr(0, head().s.size() - 4) + Bytes().i32(0).s,
       "bad grammar array reference 0, file=\"F\" -- " + rk},
      {"negative count", head().i32(-1).s, "bad grammar array count -1, file=\"F\" -- " + rk},
      {"slot at the count", head().i32(4).i32(4).s,
       "bad grammar array slot 4, file=\"F\" -- " + rk},
      {"negative slot", head().i32(4).i32(-1).s, "bad grammar array slot -1, file=\"F\" -- " + rk},
      {"slot far beyond the file", head().i32(0x7ffffffe).i32(0x1000000).s,
       "bad grammar array slot 16777216, file=\"F\" -- " + rk},
      {"slot twice", with_slot().i32(3).s, "bad grammar array slot 3, file=\"F\" -- " + rk},
      {"no terminator", with_slot().s, "read failed, file=\"F\" -- " + rk},
      {"slot names the array", head().i32(4).i32(0).i32(1).s,
       "bad grammar machine reference 1, file=\"F\" -- PYLReadKro"},
      {"no optimize flag", with_slot().i32(0x7fffffff).s, "read failed, file=\"F\" -- pylrep_read"},
      {"no state count", with_slot().i32(0x7fffffff).i32(0).s,
       "read failed, file=\"F\" -- pylrep_read"},
      {"state count beyond the file", with_slot().i32(0x7fffffff).i32(0).i32(100).s,
       "bad grammar replace state count 100, file=\"F\" -- pylrep_read"},
      {"negative state count", with_slot().i32(0x7fffffff).i32(0).i32(-1).s,
       "bad grammar replace state count -1, file=\"F\" -- pylrep_read"},
      {"short tuples", with_slot().i32(0x7fffffff).i32(0).i32(2).i32(0).i32(0).i32(-1).i32(0).s,
       "bad grammar replace state count 2, file=\"F\" -- pylrep_read"},
      {"slot below -1", tuples({0, 0, -2}), bad_state(0)},
      {"slot far beyond the file",
       head().i32(0x7ffffff0).i32(0x7fffffff).i32(0).i32(1).i32(0).i32(0).i32(0x7fffff00).s,
       bad_state(0)},
      {"slot at the count", tuples({0, 0, 4}), bad_state(0)},
      {"negative state", tuples({-1, 0, 3}), bad_state(0)},
      {"negative return", tuples({0, -1, 3}), bad_state(0)},
      {"top state with a return", tuples({0, 1, -1}), bad_state(0)},
      {"top state beyond the top", tuples({1, 0, -1}), bad_state(0)},
      {"return beyond the top", tuples({0, 1, 3}), bad_state(0)},
      {"slot state beyond its machine", tuples({2, 0, 3}), bad_state(0)},
      {"tuple twice", tuples({0, 0, -1, 0, 0, -1}), bad_state(1)},
  };
  // Each row's bytes must fail with exactly its message, and PYLIO must be null again afterwards.
  for (const Row& r : rows) {
    EXPECT_EQ(LoadError(r.bytes, h), r.error) << r.name;
    EXPECT_EQ(PYLIO, nullptr) << r.name;
  }
}

// Machines nested as deep as a file can make them stop at the cap with a clean error.
TEST(GrammarReplace, NestingIsCapped) {
  TestHandle h;
  Bytes b;
  // Each header starts a replace whose top is another replace header, so the nesting goes 400
  // deep; the error must begin with the cap's message.
  for (int i = 0; i < 400; i++) b.text("pylreplace").i32(1).i32(i);
  EXPECT_EQ(LoadError(b.s, h).rfind("machines nested too deeply", 0), 0u);
  EXPECT_EQ(PYLIO, nullptr);
}

// A nested grammar slot under the optimize flag: replaced once by its optimized form,
// which numbers its states anew (the start included), with the relation unchanged.
KRO* nested_grammar(SYSHandle* h) {
  // Epsilons into two equal branches, then a shared tail: 0 -e-> 1, 0 -e-> 2,
  // 1 -1-> 3, 2 -1-> 4, 3 -2-> 5, 4 -2-> 5, 5 final.
  KRO* top = MakeBasic(h, 0, SMRTropical, 6, 0,
                       {{0, 0, 0, 0, 1},
                        {0, 0, 0, 0, 2},
                        {1, 1, 1, 1, 3},
                        {2, 1, 1, 1, 4},
                        {3, 2, 2, 0, 5},
                        {4, 2, 2, 0, 5}},
                       {{5, 0}});
  return PYLReplace(top, array_of(h, 0, {}), 1);
}

// The outer top: 0 -3-> 1 -7-> 2 -4-> 3 (final), slot 7 the nested grammar.
KRO* outer_top(SYSHandle* h) {
  return MakeBasic(h, 0, SMRTropical, 4, 0, {{0, 3, 3, 0, 1}, {1, 7, 7, 0, 2}, {2, 4, 4, 0, 3}},
                   {{3, 0}});
}

TEST(GrammarReplace, OptimizedSlots) {
  TestHandle h;
  KROPtr plain_top(outer_top(h));
  KROPtr nested(nested_grammar(h));
  // Top state 1 of the nested grammar is named first, so that its start is id 1: the
  // optimized machine starts at 0, and a call must enter it there.
  repstate(&static_cast<PYLRepData*>(nested->data)->x, 1, 0, -1);
  ASSERT_EQ(nested->cls->start(nested.get()), 1);
  PYLKroArray* pa = array_of(h, 8, {{7, nested.get()}});
  KROPtr plain(PYLReplace(plain_top.get(), pa, 2));
  pyl_release_array(pa);
  // The plain grammar, made without the optimize flag, gives the reference relation: one path.
  Relation want = Enumerate(plain.get());
  ASSERT_EQ(want.size(), 1u);

  PYLKroArray* a = array_of(h, 8, {{7, nested.get()}});
  // The options carry the optimize flag 1, the array and mode 2.
  PYLReplaceOptions o = {1, a, 2};
  KROPtr g(PYLOptReplace(plain_top.get(), &o));
  pyl_release_array(a);
  // The first call into the slot optimizes it and enters the optimized machine at its
  // own start.
  KROArc* arc = nullptr;
  // The start has one arc (label 3), and its target has one arc, the call into slot 7. The call
  // must land on optimized state 0 with return to top state 2.
  ASSERT_EQ(g->cls->arcs(g.get(), g->cls->start(g.get()), &arc), 1);
  ASSERT_EQ(g->cls->arcs(g.get(), arc->nextstate, &arc), 1);
  EXPECT_EQ(tuple_of(g.get(), arc->nextstate), "0,2,7");
  EXPECT_TRUE(SameRelation(want, Enumerate(g.get()), SMRTropical));
  // The array slot now holds a machine of another class that starts at 0; the grammar machine it
  // replaced stays alive.
  KRO* slot = a->slots.kros[7];
  EXPECT_NE(slot->cls, &kro_pylreplace_class_rec);
  EXPECT_EQ(slot->cls->start(slot), 0);
  EXPECT_EQ(nested->refcount, 2);  // the plain machine's array still holds it
  EXPECT_EQ(PYLReplaceGetOpt(nested.get()), 1);
  // Later passes find the replaced machine.
  EXPECT_TRUE(SameRelation(want, Enumerate(g.get()), SMRTropical));
  // A second enumeration finds the same machine in slot 7 and replaces nothing again.
  EXPECT_EQ(a->slots.kros[7], slot);
}

// Two machines share an array: one without the flag expands through the slot first, so
// its states name the slot machine's; the optimizing one then leaves the slot alone.
// The other order replaces the slot before any state names it.
TEST(GrammarReplace, OptimizingKeepsOtherHoldersStates) {
  TestHandle h;
  KROPtr top(outer_top(h));
  for (bool plain_first : {true, false}) {
    SCOPED_TRACE(plain_first ? "plain first" : "optimizing first");
    KROPtr nested(nested_grammar(h));
    PYLKroArray* a = array_of(h, 8, {{7, nested.get()}});
    KROPtr plain(PYLReplace(top.get(), a, 2));
    PYLReplaceOptions o = {1, a, 2};
    KROPtr g(PYLOptReplace(top.get(), &o));
    pyl_release_array(a);
    // One path, 3 1 2 4 on both tapes, with cost 1.0 from the tropical sum of the branch arc's
    // cost 1.
    Relation want = {{{{3, 1, 2, 4}, {3, 1, 2, 4}}, 1.0f}};
    KRO* first = plain_first ? plain.get() : g.get();
    KRO* second = plain_first ? g.get() : plain.get();
    EXPECT_TRUE(SameRelation(want, Enumerate(first), SMRTropical));
    EXPECT_TRUE(SameRelation(want, Enumerate(second), SMRTropical));
    EXPECT_TRUE(SameRelation(want, Enumerate(first), SMRTropical));
    // The slot keeps the nested grammar only when the plain machine expanded first. Its tuples
    // already name that machine's states, so the optimizing machine must leave the slot alone.
    EXPECT_EQ(a->slots.kros[7] == nested.get(), plain_first);
  }
}

// Minimization takes acceptors: a transducer slot is entered as it is.
TEST(GrammarReplace, TransducerSlotsStayUnoptimized) {
  TestHandle h;
  {
    KROPtr top(outer_top(h));
    // Inner arcs 0 -0:5-> 1 -1:6-> 2 make a transducer, so the expected output tape carries 5 6
    // where the input has only 1.
    KRO* inner = MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 0, 5, 0, 1}, {1, 1, 6, 1, 2}}, {{2, 0}});
    KROPtr nested(PYLReplace(inner, array_of(h, 0, {}), 1));
    PYLKroArray* a = array_of(h, 8, {{7, nested.get()}});
    PYLReplaceOptions o = {1, a, 2};
    KROPtr g(PYLOptReplace(top.get(), &o));
    pyl_release_array(a);
    Relation want = {{{{3, 1, 4}, {3, 5, 6, 4}}, 1.0f}};
    EXPECT_TRUE(SameRelation(want, Enumerate(g.get()), SMRTropical));
    EXPECT_EQ(a->slots.kros[7], nested.get());
  }
  EXPECT_EQ(h.live(), 0u);
}

}  // namespace
