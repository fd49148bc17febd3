/*
 * Tests the kro1 class: converting a basic machine into its body layout, reading that body back
 * from a file or a pipe, empty machines and the operations the class offers, and the load errors
 * that malformed bodies raise. Expected bytes are built with Bytes. The body is a header, a flag
 * word, the state count and the start state. After that, each state has a record holding a flag
 * word, two float words, an arc count and its arcs. State appends one such record, so each test
 * spells out the exact body it expects.
 */
#include "classes/kro1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/bytes.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// The top bit of a flag word. In a state record it marks the state as final. Converted machines
// also set it in the head's flag word.
constexpr uint32_t FINAL = 0x80000000u;

// A state record as the body holds it.
Bytes& State(Bytes& b, uint32_t fflags, float w1, float w2, int32_t narcs) {
  // The record order is flag word, two floats, then arc count. The caller appends the arcs by
  // chaining arc() on the result.
  return b.u32(fflags).f32(w1).f32(w2).i32(narcs);
}

// Weighted finals become an epsilon arc to one extra final state; finals of weight one
// keep their flag; an acceptor's output label words are written as 0 and read back as
// the input label.
TEST(Kro1Class, ConversionWritesTheLegacyBody) {
  TestHandle h;
  // Three states with start 0, an arc from 0 to 1 and an arc from 0 to 2. State 1 is final with
  // weight 0, the tropical one, so it keeps the FINAL flag. State 2 is final with 0.5, so it loses
  // its flag and gains an epsilon arc of cost 0.5 to a new final state 3. That makes four states
  // in the body.
  KRO* basic = MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 4, 4, 0.25f, 1}, {0, 5, 5, 1.f, 2}},
                         {{1, 0.f}, {2, 0.5f}});
  KROPtr m(KROConvert(basic, KRO1Class, SMRTropical));
  // The head holds header id 1, FINAL in the flag word, 4 states and start 0.
  Bytes want = Bytes().header(1).u32(FINAL).i32(4).i32(0);
  // Each arc is written as input label, 0, weight, destination. The 0 is the output word of an
  // acceptor, and Describe below shows it read back as 4:4 and 5:5.
  State(want, 0, 0, 0, 2).arc(4, 0, 0.25f, 1).arc(5, 0, 1.f, 2);
  State(want, FINAL, 0, 0, 0);
  // This record is the epsilon arc carrying state 2's final weight 0.5 to the added state 3.
  State(want, 0, 0, 0, 1).arc(0, 0, 0.5f, 3);
  State(want, FINAL, 0, 0, 0);
  EXPECT_EQ(MachineBytes(m.get()), want.s);
  const std::string described =
      "type 0 start 0\n"
      "0 final=Infinity pot=0\n"
      "  4:4/0.25 -> 1\n"
      "  5:5/1 -> 2\n"
      "1 final=0 pot=0\n"
      "2 final=Infinity pot=0\n"
      "  0:0/0.5 -> 3\n"
      "3 final=0 pot=0\n";
  // Describe prints tropical weights: Infinity for a state that is not final, 0 for weight one.
  EXPECT_EQ(Describe(m.get()), described);
  // false reads from a file, not a pipe. The header alone must select KRO1Class, and both the
  // description and the bytes must survive the round trip.
  KROPtr back(LoadThrough(want.s, false, h));
  EXPECT_EQ(back->cls, KRO1Class);
  EXPECT_EQ(Describe(back.get()), described);
  EXPECT_EQ(MachineBytes(back.get()), want.s);
  // known starts at 1, so the check proves that props clears it: kro1 claims no properties.
  uint32_t known = 1;
  EXPECT_EQ(back->cls->props(back.get(), &known), 0u);
  EXPECT_EQ(known, 0u);
}

TEST(Kro1Class, TransducersAndEmptyMachines) {
  TestHandle h;
  // A type 1 transducer in the log semiring: two states, start 1, and state 0 final with weight 0.
  KRO* t = MakeBasic(h, 1, SMRLog, 2, 1, {{1, 3, 7, 2.f, 0}}, {{0, 0.f}});
  KROPtr m(KROConvert(t, KRO1Class, SMRLog));
  // For the type 1 machine the head flag word carries 0x10 besides FINAL. The output label 7 is
  // written as is, not as 0.
  Bytes want = Bytes().header(1, 5).u32(FINAL | 0x10).i32(2).i32(1);
  State(want, FINAL, 0, 0, 0);
  State(want, 0, 0, 0, 1).arc(3, 7, 2.f, 0);
  EXPECT_EQ(MachineBytes(m.get()), want.s);

  // An empty basic machine converts to zero states, and its body stores start -1.
  KROPtr empty(KROConvert(KROOptCreate(0, KROBasicClass, SMRTropical, h), KRO1Class,
                          SMRTropical));
  EXPECT_EQ(empty->cls->numstates(empty.get()), 0);
  EXPECT_EQ(empty->cls->start(empty.get()), -1);
  EXPECT_EQ(MachineBytes(empty.get()), Bytes().header(1).u32(FINAL).i32(0).i32(-1).s);
  // The semiring can change; nothing else.
  empty->cls->setsmr(empty.get(), SMRReal);
  EXPECT_EQ(empty->smr, SMRReal);
  // Testing every bit returns exactly this set. Among edits, only setsmr is offered.
  EXPECT_EQ(KROTestClass(KRO1Class, ~0u), KRO_CAN_NUMSTATES | KRO_CAN_SETSMR | KRO_CAN_COPY |
                                              KRO_CAN_READ | KRO_CAN_WRITE | KRO_CPROPS_COMPUTED);
  // The potential reported is the semiring's one, here that of the log semiring.
  EXPECT_EQ(m->cls->potential(m.get(), 0), SMRLog->one);
}

// A file's own flags and weight words survive reading and writing; the transducer bit
// follows the machine's type.
TEST(Kro1Class, ReadBodiesWriteBackAsRead) {
  TestHandle h;
  // The head flag word carries assorted bits but not 0x10. The state records carry nonzero float
  // words, and the arc has output label 99.
  Bytes in = Bytes().header(1).u32(0x12345 & ~0x10u).i32(2).i32(0);
  State(in, 0, 1.5f, -2.f, 1).arc(1, 99, 0.5f, 1);
  State(in, FINAL, 3.f, 4.f, 0);
  for (bool pipe : {false, true}) {
    KROPtr m(LoadThrough(in.s, pipe, h));
    // With 0x10 clear, the machine reads back as type 0.
    EXPECT_EQ(m->type, 0);
    // The bytes written back equal the file, so the flag and float words are kept.
    EXPECT_EQ(MachineBytes(m.get()), in.s);
    KROArc* a = nullptr;
    ASSERT_EQ(m->cls->arcs(m.get(), 0, &a), 1);
    // On this acceptor, arcs() reports the input label 1 as the output label.
    EXPECT_EQ(a[0].olabel, 1);
  }
}

TEST(Kro1Class, MalformedBodiesEndInCleanErrors) {
  const std::string failed = "read failed, file=\"FILE\" -- KROLoad";
  // Builds a head of header id 1, a zero flag word, the given state count and the given start.
  auto head = [](int32_t nstates, int32_t start) {
    return Bytes().header(1).u32(0).i32(nstates).i32(start);
  };
  // A single final state, state 0, as the start, with a record claiming narcs arcs.
  auto one_state = [&](int32_t narcs) {
    Bytes b = head(1, 0);
    return State(b, FINAL, 0, 0, narcs);
  };
  // Each entry gives a name, the file bytes and the exact message expected from loading.
  ExpectLoadErrors({
      {"head cut short", Bytes().header(1).u32(0).i32(1).s, failed},
      {"negative state count", head(-1, 0).s, failed},
      {"huge state count", [&] {
         // The head claims 0x7fffffff states, but only one record follows, so the reader runs out
         // of data and must report a read failure.
         Bytes b = head(0x7fffffff, 0);
         return State(b, 0, 0, 0, 0).s;
       }(), failed},
      {"end of file between states", [&] {
         Bytes b = head(2, 0);
         return State(b, FINAL, 0, 0, 0).s;
       }(), failed},
      {"end of file inside a state record", head(1, 0).u32(FINAL).f32(0).s, failed},
      {"negative arc count", one_state(-1).s, failed},
      {"arc count past the file", one_state(1 << 20).arc(1, 1, 0, 0).s, failed},
      {"arc cut short", one_state(1).i32(1).i32(1).s, failed},
      {"bad destination", one_state(1).arc(1, 1, 0, 4).s,
       "bad destination state, 4, from state 0, arc 0, source=\"FILE\" -- KROVerify"},
      {"bad start", head(1, 1).u32(0).f32(0).f32(0).i32(0).s,
       "bad start state: 1, source=\"FILE\" -- KROVerify"},
      {"negative label", one_state(1).arc(-3, 0, 0, 0).s,
       "bad input arc label, -3, from state 0, arc 0, source=\"FILE\" -- KROVerify"},
      {"extraneous data", one_state(0).i32(0).s, "extraneous data, file=\"FILE\" -- KROLoad"},
      {"other byte order", SwappedBytes().header(1).u32(0).i32(0).i32(-1).s,
       "wrong byte order, file=\"FILE\" -- kro1_read"},
      {"text header", Bytes().text("KRO/kro1\n").u32(0).i32(0).i32(-1).s,
       "wrong byte order, file=\"FILE\" -- kro1_read"},
  });
}

}  // namespace
