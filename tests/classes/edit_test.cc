/*
 * Exercises the edit class, which lays an overlay machine over a base machine. Setting finals,
 * potentials or arcs, adding arcs and adding states record edit entries that tie a state to an
 * overlay state, while unedited states read from the base. The tests check that the base is never
 * changed, even when it is a read-only mapping, and that capability words combine base and
 * overlay. They also check that a written body holds a shared base once, and that reading, copying
 * and converting keep start, type and properties. Malformed bodies are checked row by row for
 * their error text.
 */
#include "classes/edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "classes/const.h"
#include "classes/string.h"
#include "core/basic.h"
#include "core/delayed.h"
#include "core/dfs.h"
#include "core/file.h"
#include "core/semiring.h"
#include "det/arcsum.h"
#include "lazy/arcsort.h"
#include "lazy/project.h"
#include "lazy/quantize.h"
#include "support/bytes.h"
#include "support/cli.h"
#include "support/files.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

KROEditData* Data(KRO* kro) { return static_cast<KROEditData*>(kro->data); }

// Five states, start 0, state 4 final; state 3 has two arcs.
KRO* Base(SYSHandle* h) {
  return MakeBasic(h, 0, SMRTropical, 5, 0,
                   {{0, 1, 1, 0.5f, 1}, {1, 2, 2, 1.f, 3}, {3, 3, 3, 0.f, 4}, {3, 4, 4, 2.f, 2},
                    {2, 5, 5, 0.25f, 4}},
                   {{4, 0.f}});
}

// Copies the slice out at once: the edit class hands out a scratch array that the next arcs call
// reuses.
std::vector<KROArc> ArcsOf(KRO* kro, int32_t s) {
  KROArc* a = nullptr;
  int32_t n = kro->cls->arcs(kro, s, &a);
  return std::vector<KROArc>(a, a + n);
}

// Lists each arc as input:output->destination followed by a space.
std::string ArcText(const std::vector<KROArc>& arcs) {
  std::string out;
  for (const KROArc& a : arcs)
    out += std::to_string(a.ilabel) + ":" + std::to_string(a.olabel) + "->" +
           std::to_string(a.nextstate) + " ";
  return out;
}

TEST(EditClass, SetFinalOverABase) {
  TestHandle h;
  KROPtr base(Base(h));
  const std::string before = Describe(base.get());
  KROPtr e(KROEdit(base.get(), KROBasicClass));
  // Setting a final cost gives base state 3 one overlay state, while its potential and arcs still
  // read as the base's.
  e->cls->setfinal(e.get(), 3, 1.5f);
  KROEditData* d = Data(e.get());
  EXPECT_EQ(d->overlay->cls->numstates(d->overlay), 1);
  EXPECT_EQ(e->cls->final(e.get(), 3), 1.5f);
  EXPECT_EQ(e->cls->potential(e.get(), 3), 0.f);
  EXPECT_EQ(ArcText(ArcsOf(e.get(), 3)), "3:3->4 4:4->2 ");
  e->cls->setpotential(e.get(), 3, 4.f);
  EXPECT_EQ(d->overlay->cls->numstates(d->overlay), 1);  // one entry per state
  EXPECT_EQ(e->cls->potential(e.get(), 3), 4.f);
  EXPECT_EQ(Describe(base.get()), before);
  // known starts at 1, so the test sees it overwritten: the edit machine knows no properties until
  // they are set.
  uint32_t known = 1;
  EXPECT_EQ(e->cls->props(e.get(), &known), 0u);
  EXPECT_EQ(known, 0u);
  // setprops takes the values and then the mask of the bits it makes known.
  e->cls->setprops(e.get(), 0x10, 0x30);
  EXPECT_EQ(e->cls->props(e.get(), &known), 0x10u);
  EXPECT_EQ(known, 0x30u);
}

TEST(EditClass, AddArcsAndAddStates) {
  TestHandle h;
  KROPtr base(Base(h));
  KROPtr e(KROEdit(base.get(), KROBasicClass));
  KROArc a = {7, 7, 0.f, 0}, b = {8, 8, 1.f, 1};
  e->cls->addarcs(e.get(), 3, &a, 1);
  // Added arcs follow the base's arcs in the order added, and the base itself keeps its two.
  EXPECT_EQ(ArcText(ArcsOf(e.get(), 3)), "3:3->4 4:4->2 7:7->0 ");
  e->cls->addarcs(e.get(), 3, &b, 1);
  EXPECT_EQ(ArcText(ArcsOf(e.get(), 3)), "3:3->4 4:4->2 7:7->0 8:8->1 ");
  EXPECT_EQ(e->cls->numarcs(e.get(), 3), 4);
  EXPECT_EQ(ArcText(ArcsOf(base.get(), 3)), "3:3->4 4:4->2 ");

  // addstates returns the first new id, 5, which follows the base's five states.
  EXPECT_EQ(e->cls->addstates(e.get(), 2), 5);
  EXPECT_EQ(e->cls->numstates(e.get()), 7);
  for (int32_t s : {5, 6}) {
    // New states are not final (the semiring zero), have the semiring one as potential and have no
    // arcs.
    EXPECT_EQ(e->cls->final(e.get(), s), SMRTropical->zero);
    EXPECT_EQ(e->cls->potential(e.get(), s), SMRTropical->one);
    EXPECT_EQ(e->cls->numarcs(e.get(), s), 0);
  }
  KROArc c = {9, 9, 0.f, 6};
  e->cls->setarcs(e.get(), 5, &c, 1);
  e->cls->setfinal(e.get(), 6, 0.f);
  e->cls->setstart(e.get(), 5);
  // Expanding to basic merges edited and untouched states and applies the start override.
  KROPtr expanded(KROConvert(KRORetain(e.get()), KROBasicClass, SMRTropical));
  EXPECT_EQ(Describe(expanded.get()),
            "type 0 start 5\n"
            "0 final=Infinity pot=0\n  1:1/0.5 -> 1\n"
            "1 final=Infinity pot=0\n  2:2/1 -> 3\n"
            "2 final=Infinity pot=0\n  5:5/0.25 -> 4\n"
            "3 final=Infinity pot=0\n  3:3/0 -> 4\n  4:4/2 -> 2\n  7:7/0 -> 0\n  8:8/1 -> 1\n"
            "4 final=0 pot=0\n"
            "5 final=Infinity pot=0\n  9:9/0 -> 6\n"
            "6 final=0 pot=0\n");
}

// The word combines base and overlay; it never claims setsmr or deletestates (error
// fillers here), persistent arcs (the arcs slot reuses a scratch array), nor adding
// states over a base that cannot count its states.
TEST(EditClass, CapabilityWords) {
  TestHandle h;
  const uint32_t never = KRO_CAN_SETSMR | KRO_CAN_DELETESTATES | KRO_CAN_ARCSPERSISTENT;
  KROPtr basic(Base(h));
  KROPtr on_basic(KROEdit(basic.get(), KROBasicClass));
  // Over a basic base the word is the basic class's word without the bits the edit class never
  // claims.
  EXPECT_EQ(on_basic->cls->cprops,
            (KROTestClass(KROBasicClass, 0x3FFFFFF) & ~never) | KRO_CPROPS_COMPUTED);
  KROPtr cst(KROConvert(Base(h), KROConstClass, SMRTropical));
  KROPtr on_const(KROEdit(cst.get(), KROBasicClass));
  uint32_t w = on_const->cls->cprops;
  // Over a const base the overlay provides setarcs and addstates, which const itself lacks.
  EXPECT_EQ(w & (KRO_CAN_SETARCS | KRO_CAN_ADDSTATES | KRO_CAN_NUMSTATES | KRO_CAN_SEEKPOS),
            KRO_CAN_SETARCS | KRO_CAN_ADDSTATES | KRO_CAN_NUMSTATES | KRO_CAN_SEEKPOS);
  EXPECT_EQ(w & never, 0u);
  int32_t labels[] = {4, 5};
  KROPtr str(KROString(labels, 2, KROIntStringClass, SMRTropical, h));
  KROPtr on_string(KROEdit(str.get(), KROBasicClass));
  // A string base counts neither states nor arcs, so those and adding states are not claimed;
  // setarcs still is.
  EXPECT_EQ(on_string->cls->cprops & (KRO_CAN_NUMSTATES | KRO_CAN_ADDSTATES | KRO_CAN_NUMARCS), 0u);
  EXPECT_EQ(on_string->cls->cprops & KRO_CAN_SETARCS, KRO_CAN_SETARCS);
  EXPECT_EQ(ErrorOf([&] { on_string->cls->addstates(on_string.get(), 1); }),
            "Method not available in this edit class instance -- KROAddStates");
  EXPECT_EQ(ErrorOf([&] { on_string->cls->numstates(on_string.get()); }),
            "Method not available in this edit class instance -- KRONumStates");
  EXPECT_EQ(ErrorOf([&] { on_basic->cls->numinputeps(on_basic.get(), 0); }),
            "Method not available in this edit class instance -- KRONumInputEps");
  // Edits over a base that cannot count its states still work state by state.
  on_string->cls->setfinal(on_string.get(), 1, 3.f);
  EXPECT_EQ(Describe(on_string.get()),
            "type 0 start 0\n0 final=Infinity pot=0\n  4:4/0 -> 1\n1 final=3 pot=0\n"
            "  5:5/0 -> 2\n2 final=0 pot=0\n");
  // An empty base that can count claims whatever the overlay claims.
  KROPtr empty(KROOptCreate(0, KROConstClass, SMRTropical, h));
  KROPtr on_empty(KROEdit(empty.get(), KROBasicClass));
  EXPECT_EQ(on_empty->cls->cprops,
            (KROTestClass(KROBasicClass, 0x3FFFFFF) & ~never) | KRO_CPROPS_COMPUTED);
  // The overlay class must be able to add states.
  EXPECT_EQ(ErrorOf([&] { KROEdit(basic.get(), KROConstClass); }),
            "Class const does not allow adding states -- edit_create");
  EXPECT_EQ(ErrorOf([&] { on_basic->cls->setsmr(on_basic.get(), SMRLog); }),
            "no \"setsmr\" method specified for KRO class \"edit\"");
}

// In-place operations on an edit machine over a mapped const base go to the overlay:
// nothing writes into the base's read-only block, and its bytes stay as they were.
TEST(EditClass, InPlaceOperationsLeaveAMappedBaseAlone) {
  TestHandle h;
  // A transducer whose first and last arcs share labels and destination, so arcsum has arcs to
  // merge.
  KROPtr t(MakeBasic(h, 1, SMRTropical, 3, 0,
                     {{0, 3, 1, 0.3f, 1}, {0, 1, 2, 0.7f, 1}, {1, 2, 0, 1.1f, 2}, {0, 3, 1, 0.2f, 1}},
                     {{2, 0.6f}}));
  KROPtr as_const(KROConvert(KRORetain(t.get()), KROConstClass, SMRTropical));
  TempPath f;
  f.write(MachineBytes(as_const.get()));
  const std::string file = f.bytes();
  struct Row {
    const char* name;
    std::function<KRO*(KRO*)> op;  // takes over its argument
  } rows[] = {
      {"project", [](KRO* m) { return KROProject(m, 2, 1); }},
      {"invert", [](KRO* m) { return KROInvert(m, 1); }},
      {"arcsort", [](KRO* m) { return KROArcSort(m, KROILabelCmp, nullptr, 1); }},
      {"quantize", [](KRO* m) { return KROQuantize(m, 0.5f, 1); }},
      {"arcsum", [](KRO* m) { return KROArcSum(m, 1); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row loads the file afresh so every operation starts from an unedited mapped base.
    KROPtr base(KROOptLoad(f.path.c_str(), h));
    auto* cd = static_cast<KROConstData*>(base->data);
    ASSERT_TRUE(cd->mapped && cd->map->map != DST_MEMMAP_READ) << "the base is mapped";
    const std::string before = Describe(base.get());
    KROPtr out(r.op(KROEdit(base.get(), KROBasicClass)));
    EXPECT_STREQ(out->cls->name, "edit") << "the operation ran in place";
    // The same operation on a basic copy of t gives the machine to compare against.
    KROPtr want(r.op(KROBasicClass->copy(t.get(), KROBasicClass, h)));
    EXPECT_EQ(Describe(out.get()), Describe(want.get()));
    EXPECT_EQ(Describe(base.get()), before);
    // The file's bytes are compared too, so a write through the mapping would show up here.
    EXPECT_EQ(f.bytes(), file);
  }
}

// The body restores the start override, the property words and every entry, and
// writes the same bytes again; a file of the other byte order reads the same.
TEST(EditClass, RoundTripsInBothByteOrders) {
  TestHandle h;
  KROPtr base(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.5f, 1}}, {{1, 0.f}}));
  KROPtr e(KROEdit(base.get(), KROBasicClass));
  e->cls->setfinal(e.get(), 0, 2.f);
  e->cls->setstart(e.get(), 1);
  e->cls->setprops(e.get(), 0x8000, 0x8000);
  // Edit header, start 1, then the property and known words 0x8000. Next comes each machine as its
  // id and body. Last come entries of state, overlay state and flags, ended by -1.
  auto file = [](Bytes b) {
    b.header(20).i32(1).u32(0x8000).u32(0x8000);
    b.i32(1).header(2).i32(0).i32(2).i32(0);  // the base
    b.f32(0).f32(INFINITY).i32(1).arc(1, 1, 0.5f, 1).f32(0).f32(0).i32(0);
    b.i32(2).header(2).i32(0).i32(1).i32(0);  // the overlay
    b.f32(0).f32(2.f).i32(0);
    b.i32(0).i32(0).u32(1).i32(-1);  // the entry of state 0, and the end
    return b.s;
  };
  const std::string bytes = MachineBytes(e.get());
  EXPECT_EQ(bytes, file(Bytes()));
  // SwappedBytes writes the same layout in the other byte order, and each form is loaded both from
  // a file and through a pipe.
  for (const std::string& f : {bytes, file(SwappedBytes())}) {
    for (bool pipe : {false, true}) {
      KROPtr back(LoadThrough(f, pipe, h));
      EXPECT_STREQ(back->cls->name, "edit");
      EXPECT_EQ(Describe(back.get()), Describe(e.get()));
      // Written again, the swapped form gives the host-order bytes.
      EXPECT_EQ(MachineBytes(back.get()), bytes);
      uint32_t known = 0;
      EXPECT_EQ(back->cls->props(back.get(), &known), 0x8000u);
      EXPECT_EQ(known, 0x8000u);
    }
  }
}

// Starts each search one past the last match, so overlapping matches count too.
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

// Two edit machines over one base, held by a third: the base is written, read and
// copied once, and every holder shares the one result.
TEST(EditClass, SharedBaseWrittenOnce) {
  TestHandle h;
  KROPtr base(Base(h));
  base->cls->setfinal(base.get(), 2, 0.125f);  // a weight that marks the base's body
  KRO* left = KROEdit(base.get(), KROBasicClass);
  KRO* right = KROEdit(base.get(), KROBasicClass);
  left->cls->setfinal(left, 0, 1.f);
  right->cls->setfinal(right, 1, 1.f);
  // top takes left as its base and right as its overlay, so the base is reached through two
  // holders.
  KROPtr top(edit_create(left, right));
  std::string bytes = MachineBytes(top.get());
  float marker = 0.125f;
  // The marker weight appears once, so the shared base's body is written a single time.
  EXPECT_EQ(Count(bytes, std::string(reinterpret_cast<char*>(&marker), 4)), 1u);
  EXPECT_EQ(Count(bytes, "KRO\n"), 6u);  // top, left, base, overlay, right, overlay

  KROPtr back(LoadThrough(bytes, false, h));
  KRO* l = Data(back.get())->base;
  KRO* r = Data(back.get())->overlay;
  EXPECT_EQ(Data(l)->base, Data(r)->base);
  // After reading, both inner edit machines hold one base, with a count of two.
  EXPECT_EQ(Data(l)->base->refcount, 2);
  EXPECT_EQ(MachineBytes(back.get()), bytes);

  // Copying makes a fresh base, and the two copied edit machines share it.
  KROPtr copy(KROConvert(KRORetain(top.get()), KROEditClass, SMRTropical));
  KRO* cl = Data(copy.get())->base;
  KRO* cr = Data(copy.get())->overlay;
  EXPECT_NE(cl, Data(top.get())->base);
  EXPECT_NE(Data(cl)->base, base.get());
  EXPECT_EQ(Data(cl)->base, Data(cr)->base);
  EXPECT_EQ(Describe(copy.get()), Describe(top.get()));
  // The table that matches shared machines during the copy is cleared once the copy ends.
  EXPECT_EQ(KROCopyTable, nullptr);
}

TEST(EditClass, ConversionsAndCopies) {
  TestHandle h;
  KROPtr base(Base(h));
  // Converting a basic machine wraps it without copying: the base is the very machine passed in.
  KROPtr e(KROConvert(KRORetain(base.get()), KROEditClass, SMRTropical));
  EXPECT_EQ(Data(e.get())->base, base.get());
  e->cls->setfinal(e.get(), 1, 3.f);
  // Converting an edit machine into the edit class copies both its base and its overlay.
  KROPtr copy(KROConvert(KRORetain(e.get()), KROEditClass, SMRTropical));
  EXPECT_NE(copy.get(), e.get());
  EXPECT_NE(Data(copy.get())->base, base.get());
  EXPECT_NE(Data(copy.get())->overlay, Data(e.get())->overlay);
  EXPECT_EQ(Describe(copy.get()), Describe(e.get()));
  // An empty edit machine has no start, and its first added state gets id 0.
  KROPtr empty(KROOptCreate(1, KROEditClass, SMRLog, h));
  EXPECT_EQ(empty->type, 1);
  EXPECT_EQ(empty->cls->start(empty.get()), -1);
  EXPECT_EQ(empty->cls->addstates(empty.get(), 1), 0);
  TestHandle other;
  EXPECT_EQ(ErrorOf([&] { e->cls->copy(e.get(), e->cls, other); }),
            "can't copy using a different system handle -- edit_copy");
}

// The body has no type word: a transducer made an acceptor in place keeps its type
// through the overlay when it is written and read back.
TEST(EditClass, TypeSurvivesWritingAndReading) {
  TestHandle h;
  KROPtr base(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 0.5f, 1}}, {{1, 0.f}}));
  // Projecting in place turns the edit machine into an acceptor while the base stays a transducer.
  KROPtr e(KROProject(KROEdit(base.get(), KROBasicClass), 1, 1));
  ASSERT_STREQ(e->cls->name, "edit");
  EXPECT_EQ(e->type, 0);
  EXPECT_EQ(base->type, 1);
  KROPtr back(LoadThrough(MachineBytes(e.get()), false, h));
  EXPECT_EQ(back->type, 0);
  EXPECT_EQ(Describe(back.get()), Describe(e.get()));
  KROPtr copy(KROConvert(KRORetain(e.get()), KROEditClass, SMRTropical));
  EXPECT_EQ(copy->type, 0);
}

// A source that cannot be written (a lazy machine) is copied into a basic base, so the
// edit machine is written as one and holds nothing that lives only for the call.
TEST(EditClass, SourcesThatCannotBeWrittenAreCopied) {
  TestHandle h;
  KROPtr t(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 0.5f, 1}}, {{1, 0.f}}));
  // The lazy projection of t lacks a write method.
  KRO* lazy = KROProject(KRORetain(t.get()), 2, 2);
  ASSERT_EQ(KROTestClass(lazy->cls, KRO_CAN_WRITE), 0u);
  KROPtr e(KROConvert(lazy, KROEditClass, SMRTropical));
  EXPECT_EQ(Data(e.get())->base->cls, KROBasicClass);
  // The copy is held only by the edit machine.
  EXPECT_EQ(Data(e.get())->base->refcount, 1);
  std::string bytes = MachineBytes(e.get());
  // The written bytes start with the edit header, so the whole machine is stored as one edit
  // machine.
  EXPECT_EQ(bytes.substr(0, 8), Bytes().header(20).s);
  EXPECT_EQ(Describe(e.get()), "type 0 start 0\n0 final=Infinity pot=0\n  2:2/0.5 -> 1\n"
                               "1 final=0 pot=0\n");
}

// The body behind a text header: start, one final state and its cost, and the base.
TEST(EditClass, TextHeaderForm) {
  TestHandle h;
  auto file = [](int32_t start, int32_t fs) {
    // Text magic, a word 1, the start, one final state and its cost, and then the base.
    Bytes b = Bytes().text("KRO/edit\n").i32(1).i32(start).i32(fs).f32(0.75f);
    b.i32(0).header(2).i32(0).i32(2).i32(0);
    b.f32(0).f32(INFINITY).i32(1).arc(1, 1, 0.5f, 1).f32(0).f32(0).i32(0);
    return b.s;
  };
  {
    // Start 1 and a final cost of 0.75 at state 0 override the base.
    KROPtr e(LoadThrough(file(1, 0), false, h));
    EXPECT_EQ(Describe(e.get()),
              "type 0 start 1\n0 final=0.75 pot=0\n  1:1/0.5 -> 1\n1 final=0 pot=0\n");
    EXPECT_EQ(Data(e.get())->base->refcount, 1);
  }
  EXPECT_EQ(h.live(), 0u) << "the base goes with the edit machine";
  // Final state 2 lies past the base's two states.
  EXPECT_EQ(ErrorOf([&] { KRORelease(LoadThrough(file(-1, 2), false, h)); }),
            "bad final state: 2, file=\"FILE\" -- edit_read");
  EXPECT_EQ(ErrorOf([&] { KRORelease(LoadThrough(file(5, -1), false, h)); }),
            "bad start state: 5, file=\"FILE\" -- edit_read");
  // Over a base that counts nothing the states are found from its start: a start far
  // past them is refused at once rather than walked to.
  Bytes over_string = Bytes().text("KRO/edit\n").i32(1).i32(0x1000000).i32(-1).f32(0);
  over_string.i32(0).header(22).i32(0);
  EXPECT_EQ(ErrorOf([&] { KRORelease(LoadThrough(over_string.s, false, h)); }),
            "bad start state: 16777216, file=\"FILE\" -- edit_read");
}

TEST(EditClass, MalformedBodiesEndInCleanErrors) {
  // An edit body over a two-state base with a one-state overlay, up to the entries.
  auto body = [](Bytes b, int32_t start = -1) {
    b.header(20).i32(start).u32(0).u32(0);
    b.i32(1).header(2).i32(0).i32(2).i32(0);
    b.f32(0).f32(INFINITY).i32(1).arc(1, 1, 0.5f, 1).f32(0).f32(0).i32(0);
    b.i32(2).header(2).i32(0).i32(1).i32(0).f32(0).f32(1.f).i32(0);
    return b;
  };
  // Builds the message for a bad entry, with the flags written in hex.
  auto entry_error = [](int32_t s, int32_t o, const char* flags) {
    return "bad edit entry: state " + std::to_string(s) + ", overlay state " + std::to_string(o) +
           ", flags " + flags + ", file=\"FILE\" -- edit_read";
  };
  const std::string failed = "read failed, file=\"FILE\" -- KROLoad";
  // Each row is a complete body and its expected message, with FILE standing for the source. An
  // entry's state and overlay state must lie in range, flags may not exceed 0x7, no state may
  // appear twice, and each added state needs entries for the added states before it.
  ExpectLoadErrors({
      {"head cut short", Bytes().header(20).i32(-1).i32(0).s, failed},
      {"no base", Bytes().header(20).i32(-1).i32(0).i32(0).s,
       "read failed, file=\"FILE\" -- KRODelayedReadId"},
      {"base is the machine being read", Bytes().header(20).i32(-1).i32(0).i32(0).i32(0).s,
       "bad shared machine reference 0, file=\"FILE\" -- KRODelayedRead"},
      {"base id out of order", Bytes().header(20).i32(-1).i32(0).i32(0).i32(5).s,
       "bad shared machine id 5, file=\"FILE\" -- KRODelayedReadId"},
      {"bad base header", Bytes().header(20).i32(-1).i32(0).i32(0).i32(1).text("KRX\n").s,
       "bad KRO header, file=\"FILE\" -- KRODelayedRead"},
      {"overlay is the base still being read",
       Bytes().header(20).i32(-1).i32(0).i32(0).i32(1).header(20).i32(-1).i32(0).i32(0).i32(1).s,
       "bad shared machine reference 1, file=\"FILE\" -- KRODelayedRead"},
      {"overlay cannot add states", [&] {
         // The overlay here is a const machine, which cannot add states, so building the edit
         // machine fails.
         Bytes b = Bytes().header(20).i32(-1).u32(0).u32(0);
         b.i32(1).header(2).i32(0).i32(0).i32(-1);
         b.i32(2).header(7).i32(0).i32(0).i32(-1).i32(0).u32(0).u32(0);
         return b.s;
       }(), "Class const does not allow adding states -- edit_create"},
      {"no end of entries", body(Bytes()).s, failed},
      {"entry cut short", body(Bytes()).i32(0).i32(0).s, failed},
      {"overlay state past the overlay", body(Bytes()).i32(0).i32(1).u32(1).i32(-1).s,
       entry_error(0, 1, "0x1")},
      {"negative overlay state", body(Bytes()).i32(0).i32(-1).u32(1).i32(-1).s,
       entry_error(0, -1, "0x1")},
      {"base state past the base", body(Bytes()).i32(2).i32(0).u32(4).i32(-1).s,
       entry_error(2, 0, "0x4")},
      {"negative state", body(Bytes()).i32(-2).i32(0).u32(7).i32(-1).s, entry_error(-2, 0, "0x7")},
      {"flags past 0x7", body(Bytes()).i32(0).i32(0).u32(9).i32(-1).s, entry_error(0, 0, "0x9")},
      {"duplicate state",
       body(Bytes()).i32(1).i32(0).u32(1).i32(1).i32(0).u32(2).i32(-1).s,
       "duplicate edit entry for state 1, file=\"FILE\" -- edit_read"},
      {"added state without its predecessor", body(Bytes()).i32(3).i32(0).u32(7).i32(-1).s,
       "added states without edit entries, file=\"FILE\" -- edit_read"},
      {"start past the states", body(Bytes(), 2).i32(-1).s,
       "bad start state: 2, file=\"FILE\" -- edit_read"},
      {"start below -1", body(Bytes(), -2).i32(-1).s,
       "bad start state: -2, file=\"FILE\" -- edit_read"},
      // A string base counts nothing: its states are found from its start (0, 1, 2).
      {"state past a string base", [&] {
         // A string base whose states, found from its start, are 0 to 2, so an entry for state 3
         // is out of range.
         Bytes b = Bytes().header(20).i32(-1).u32(0).u32(0);
         b.i32(1).header(23).i32(2).i32(5).i32(6);
         b.i32(2).header(2).i32(0).i32(1).i32(0).f32(0).f32(0).i32(0);
         return b.i32(3).i32(0).u32(1).i32(-1).s;
       }(), entry_error(3, 0, "0x1")},
      {"overlay arc past the states", [&] {
         // The overlay's one state has an arc into state 3 of a one-state machine; the general
         // verifier catches this once the edit machine is built.
         Bytes b = Bytes().header(20).i32(-1).u32(0).u32(0);
         b.i32(1).header(2).i32(0).i32(1).i32(0).f32(0).f32(0).i32(0);
         b.i32(2).header(2).i32(0).i32(1).i32(0).f32(0).f32(0).i32(1).arc(1, 1, 0, 3);
         return b.i32(0).i32(0).u32(4).i32(-1).s;
       }(), "bad destination state, 3, from state 0, arc 0, source=\"FILE\" -- KROVerify"},
      {"extraneous data", body(Bytes()).i32(-1).i32(0).s,
       "extraneous data, file=\"FILE\" -- KROLoad"},
  });
  // The body the rows break loads, with an entry for an added state.
  TestHandle h;
  // An entry for state 2, one past the base, adds a state whose final cost of 1 comes from overlay
  // state 0.
  KROPtr ok(LoadThrough(body(Bytes()).i32(2).i32(0).u32(7).i32(-1).s, false, h));
  EXPECT_EQ(ok->cls->numstates(ok.get()), 3);
  EXPECT_EQ(ok->cls->final(ok.get(), 2), 1.f);
}

}  // namespace
