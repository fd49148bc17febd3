/*
 * Tests the edit wrapper made by PYLEdit, which passes a wrapped machine's arcs through but can
 * replace its start state and the final cost of one chosen state. The cases check those overrides
 * and the three reference modes (0 copies the wrapped machine, 2 shares it and adds a reference, 1
 * takes over the caller's reference). They also check a written file against bytes built by hand,
 * reading in both byte orders, a shared wrapped machine written only once inside a grammar replace
 * file, conversion, and the error text for each kind of broken file.
 */
#include "grammar/pyledit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "grammar/pylio.h"
#include "grammar/pylreplace.h"
#include "grammar_support.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// INF is the tropical zero: a final cost of INF means the state is not final.
constexpr float INF = INFINITY;

// 0 -1/1-> 1 -2/2-> 2; finals 1 (3) and 2 (0).
KRO* wrapped(SYSHandle* h) {
  // Arc specs read {from, ilabel, olabel, cost, to} and finals read {state, cost}; the type is 0,
  // there are 3 states, and the start is 0.
  return MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}}, {{1, 3}, {2, 0}});
}

// The file of PYLEdit(wrapped, start, finalstate, cost), by hand.
Bytes edit_file(bool swap, int32_t start, int32_t finalstate, float cost) {
  Bytes b;
  b.swap = swap;
  // After the class name come a byte-order word (a 7 there fails with "wrong format"), then the
  // start, the chosen state and its cost.
  b.text("pyledit").i32(1).i32(start).i32(finalstate).f32(cost);
  // Id 0 introduces the wrapped machine, whose states are listed with their finals in order: INF
  // for state 0, 3 for state 1 and 0 for state 2.
  b.i32(0).bin(2).basic(0, 3, 0).state(INF, {{1, 1, 1, 1}}).state(3, {{2, 2, 2, 2}}).state(0);
  return b;
}

TEST(GrammarEdit, StartAndOneFinalCost) {
  TestHandle h;
  struct Row {
    const char* name;
    int32_t start, finalstate;
    float cost;
    std::vector<float> finals;
    int32_t want_start;
  };
  // A start of -1 keeps the wrapped start (0). Only the chosen state's final changes: row one
  // turns 3 into 7, an INF cost removes a final, and a state outside 0..2 changes nothing.
  const std::vector<Row> rows = {
      {"own start, state 1 changed", -1, 1, 7, {INF, 7, 0}, 0},
      {"start 2, state 0 made final", 2, 0, 0.5f, {0.5f, 3, 0}, 2},
      {"zero makes a state not final", -1, 2, INF, {INF, 3, INF}, 0},
      {"a state that does not exist", -1, 9, 1, {INF, 3, 0}, 0},
  };
  for (const Row& r : rows) {
    KROPtr w(wrapped(h));
    KROPtr e(PYLEdit(w.get(), r.start, r.finalstate, r.cost, 2));
    EXPECT_EQ(e->cls->start(e.get()), r.want_start) << r.name;
    for (int s = 0; s < 3; s++) EXPECT_EQ(e->cls->final(e.get(), s), r.finals[s]) << r.name << s;
    KROArc* a = nullptr;
    // State 1 must still show the wrapped machine's one arc, labeled 2: the edit changes no arcs.
    EXPECT_EQ(e->cls->arcs(e.get(), 1, &a), 1) << r.name;
    EXPECT_EQ(a->ilabel, 2) << r.name;
  }
}

TEST(GrammarEdit, ModesAndReferences) {
  TestHandle h;
  {
    KROPtr w(wrapped(h));
    {
      // In mode 0 the wrapper holds its own copy, so the wrapped machine gains no reference and
      // data->kro is another pointer.
      KROPtr e(PYLEdit(w.get(), -1, 0, 0, 0));
      EXPECT_EQ(w->refcount, 1);
      EXPECT_NE(static_cast<PYLEditData*>(e->data)->kro, w.get());
    }
    {
      // Mode 2 stores the same pointer and adds one reference, which is dropped again when the
      // wrapper is freed.
      KROPtr e(PYLEdit(w.get(), -1, 0, 0, 2));
      EXPECT_EQ(w->refcount, 2);
      EXPECT_EQ(static_cast<PYLEditData*>(e->data)->kro, w.get());
    }
    EXPECT_EQ(w->refcount, 1);
    // Mode 1 takes over the reference handed in by release(), so the wrapped machine ends at 1
    // reference, held only by the wrapper.
    KROPtr e(PYLEdit(w.release(), -1, 0, 0, 1));
    EXPECT_EQ(static_cast<PYLEditData*>(e->data)->kro->refcount, 1);
  }
  // A live count of zero shows that the wrapper freed what it held in each of the three modes.
  EXPECT_EQ(h.live(), 0u);
}

TEST(GrammarEdit, FilesInBothByteOrders) {
  TestHandle h;
  KROPtr e(PYLEdit(wrapped(h), 2, 1, 0.25f, 1));
  std::string bytes = MachineBytes(e.get());
  // The file written for start 2, state 1 and cost 0.25 must equal the hand-built host-order file
  // byte for byte.
  EXPECT_EQ(bytes, edit_file(false, 2, 1, 0.25f).s);
  for (bool swap : {false, true}) {
    KROPtr back(LoadBytes(edit_file(swap, 2, 1, 0.25f).s, h));
    ASSERT_EQ(back->cls, &kro_pyledit_class_rec);
    auto* d = static_cast<PYLEditData*>(back->data);
    EXPECT_EQ(d->start, 2) << swap;
    EXPECT_EQ(d->finalstate, 1) << swap;
    EXPECT_EQ(d->finalcost, 0.25f) << swap;
    EXPECT_EQ(Describe(back.get()), Describe(e.get())) << swap;
  }
}

// Edits sharing one machine, held by one array: one pass writes, reads and copies the
// machine once.
TEST(GrammarEdit, SharedMachineOncePerPass) {
  TestHandle h;
  {
    KROPtr w(wrapped(h));
    // The array is zeroed, so slot 0 stays empty; slots 1 and 2 each get an edit that shares w in
    // mode 2.
    auto** kros = DSTClrAlloc<KRO*>(h, 3);
    kros[1] = PYLEdit(w.get(), -1, 0, 1, 2);
    kros[2] = PYLEdit(w.get(), 1, 2, 2, 2);
    PYLKroArray* a = PYLCreateKroArray(kros, 3, h);
    // Both top arcs lead into state 1, one with label 1 and one with label 2, so each edit's slot
    // is entered.
    KROPtr top(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}, {0, 2, 2, 0, 1}}, {{1, 0}}));
    KROPtr g(PYLReplace(top.get(), a, 2));
    // PYLReplace in mode 2 added its own reference to the array, so the test drops its own here.
    pyl_release_array(a);
    std::string bytes = MachineBytes(g.get());
    std::string body = MachineBytes(w.get());
    // find equal to rfind, with the next check ruling out absence, proves the wrapped machine's
    // bytes occur exactly once in the file.
    EXPECT_EQ(bytes.find(body), bytes.rfind(body));
    EXPECT_NE(bytes.find(body), std::string::npos);
    auto wrapped_of = [](KRO* g, int slot) {
      KRO* e = PYLReplaceGetKroArray(g)->slots.kros[slot];
      return static_cast<PYLEditData*>(e->data)->kro;
    };
    KROPtr back(LoadBytes(bytes, h));
    EXPECT_EQ(wrapped_of(back.get(), 1), wrapped_of(back.get(), 2));
    EXPECT_EQ(wrapped_of(back.get(), 1)->refcount, 2);
    // A copy of the loaded grammar must keep the two edits pointing at one new wrapped machine
    // with two references, not at the loaded one.
    KROPtr copy(back->cls->copy(back.get(), back->cls, h));
    EXPECT_EQ(wrapped_of(copy.get(), 1), wrapped_of(copy.get(), 2));
    EXPECT_NE(wrapped_of(copy.get(), 1), wrapped_of(back.get(), 1));
    EXPECT_EQ(wrapped_of(copy.get(), 1)->refcount, 2);
    // PYLIO must be back to null after each write, read and copy.
    EXPECT_EQ(PYLIO, nullptr);
  }
  EXPECT_EQ(h.live(), 0u);
}

TEST(GrammarEdit, ConversionWrapsACopy) {
  TestHandle h;
  KROPtr w(wrapped(h));
  std::string want = Describe(w.get());
  KROPtr e(KROConvert(KRORetain(w.get()), &kro_pyledit_class_rec, SMRTropical));
  EXPECT_EQ(e->cls, &kro_pyledit_class_rec);
  EXPECT_EQ(w->refcount, 1);
  EXPECT_EQ(Describe(e.get()), want);
  KROPtr back(KROConvert(KRORetain(e.get()), KROBasicClass, SMRTropical));
  EXPECT_EQ(Describe(back.get()), want);
}

TEST(GrammarEdit, MalformedBodies) {
  TestHandle h;
  std::string good = edit_file(false, -1, 1, 0).s;
  // Offsets below count from the end of this header line: head+10 ends inside the chosen-state
  // field, head+16 is where the machine id starts, and head+20 is just past it.
  size_t head = std::string("KRO/pyledit\n").size();
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // A grammar replace whose slot 0 is an edit (id 2) of the machine given after it.
  auto in_slot = [](const std::string& rest) {
    Bytes b;
    b.text("pylreplace").i32(1).i32(0).bin(2).basic(0, 1, 0).state(0);
    b.i32(1).i32(1).i32(1).i32(0).i32(2).text("pyledit").i32(1).i32(-1).i32(0).f32(0);
    return b.raw(rest).s;
  };
  const std::vector<Row> rows = {
      {"well formed", good, ""},
      {"start beyond the machine", edit_file(false, 3, 1, 0).s,
       "bad start state 3, file=\"F\" -- pyledit_read"},
      {"start below -1", edit_file(false, -2, 1, 0).s,
       "bad start state -2, file=\"F\" -- pyledit_read"},
      {"byte-order word", Bytes().text("pyledit").i32(7).s, "wrong format, file=\"F\" -- rep_read"},
      {"no byte-order word", Bytes().text("pyledit").raw("ab").s,
       "read failed, file=\"F\" -- rep_read"},
      {"truncated fields", good.substr(0, head + 10), "read failed, file=\"F\" -- pyledit_read"},
      {"machine id skips ahead", good.substr(0, head + 16) + Bytes().i32(4).s,
       "bad grammar id 4, file=\"F\" -- PYLReadKro"},
      {"no machine header", good.substr(0, head + 20), "bad KRO header, file=\"F\" -- PYLReadKro"},
      {"truncated machine", good.substr(0, good.size() - 4),
       "read failed, file=\"F\" -- PYLReadKro"},
      {"an edit of itself", in_slot(Bytes().i32(2).s),
       "bad grammar machine reference 2, file=\"F\" -- PYLReadKro"},
      {"an edit of the array", in_slot(Bytes().i32(1).s),
       "bad grammar machine reference 1, file=\"F\" -- PYLReadKro"},
  };
  for (const Row& r : rows) {
    // A well-formed file yields an empty error; otherwise the message names the file as F and ends
    // with the reading function.
    EXPECT_EQ(LoadError(r.bytes, h), r.error) << r.name;
    // Even after a failed read, PYLIO must be null again.
    EXPECT_EQ(PYLIO, nullptr) << r.name;
  }
}

}  // namespace
