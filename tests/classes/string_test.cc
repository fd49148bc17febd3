/*
 * Tests the char, short and int string classes, which hold a machine as one label array presented
 * as a linear acceptor. The tests check that machine, body bytes in both byte orders with labels
 * cut to the class width, and negative labels refused only when reading verifies. They also cover
 * malformed bodies, and conversion from other classes and between string classes with width
 * checks.
 */
#include "classes/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/bytes.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

KRO* Str(SYSHandle* h, KROClass* cls, std::vector<int32_t> labels) {
  return KROString(labels.data(), static_cast<int32_t>(labels.size()), cls, SMRTropical, h);
}

// The labels of a string machine, read through the class's own operations.
std::vector<int32_t> Labels(KRO* kro) {
  std::vector<int32_t> out;
  // Copies the n stored labels straight out of the class's data.
  auto* d = static_cast<KROStringData*>(kro->data);
  out.assign(d->labels, d->labels + d->n);
  return out;
}

// Reads a body with verification switched off, as a reader without -v would.
KRO* ReadUnverified(const std::string& bytes, SYSHandle* h) {
  // Writes the bytes to a temporary file, reads the header to learn the class and semiring, then
  // calls that class's read directly. It returns null if the header cannot be read.
  TempPath f;
  f.write(bytes);
  FILE* fp = fopen(f.path.c_str(), "rb");
  KROReadOptions ro;
  KRODefaultReadOptions(&ro);
  ro.handle = h;
  // Clearing every flag is what lets the negative labels in VerificationRefusesNegativeLabels read
  // without error.
  ro.flags = 0;
  KROClass* cls = nullptr;
  SMR* smr = nullptr;
  KRO* m = nullptr;
  if (KROHdrRead(fp, &cls, &smr, &ro)) m = cls->read(fp, cls, smr, &ro);
  fclose(fp);
  return m;
}

TEST(StringClass, LinearAcceptorOfTheLabels) {
  TestHandle h;
  KROPtr m(Str(h, KROIntStringClass, {5, 9}));
  // Labels {5, 9} become states 0 -> 1 -> 2, with the last state final at weight one.
  EXPECT_EQ(Describe(m.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n"
            "  5:5/0 -> 1\n"
            "1 final=Infinity pot=0\n"
            "  9:9/0 -> 2\n"
            "2 final=0 pot=0\n");
  uint32_t known = 0;
  // The class reports 0x8000 as both set and known.
  EXPECT_EQ(m->cls->props(m.get(), &known), 0x8000u);
  EXPECT_EQ(known, 0x8000u);
  // Potentials are the semiring one in every semiring, so no estimate cut drops a path.
  KROPtr r(KROString(nullptr, 0, KROCharStringClass, SMRReal, h));
  EXPECT_EQ(r->cls->potential(r.get(), 0), 1.0f);
  EXPECT_EQ(r->cls->start(r.get()), -1);
  // String classes offer only copy, read and write, so no edits.
  EXPECT_EQ(KROTestClass(KROShortStringClass, ~0u),
            KRO_CAN_COPY | KRO_CAN_READ | KRO_CAN_WRITE | KRO_CPROPS_COMPUTED);
  // KROString only builds string classes and rejects the basic class by name.
  EXPECT_EQ(ErrorOf([&] { Str(h, KROBasicClass, {1}); }),
            "Cannot create KRO of class \"basic\" -- KROString");
}

// Each class writes its header id, the length and the labels at its width in host
// order, and reads the same bytes back; a file of the other byte order reads the same.
TEST(StringClass, RoundTripsInBothByteOrders) {
  // back is what the class stores, with each label cut to its width. 200 as 8 bits gives 200 - 256
  // = -56, and 70000 as 16 bits gives 70000 - 65536 = 4464.
  struct Row {
    KROClass* cls;
    std::vector<int32_t> labels;
    std::vector<int32_t> back;  // as read back (labels cut to the width)
  } rows[] = {
      {KROCharStringClass, {1, 127, 0}, {1, 127, 0}},
      {KROCharStringClass, {200}, {-56}},
      {KROShortStringClass, {-2, 300, 32767}, {-2, 300, 32767}},
      {KROShortStringClass, {70000}, {4464}},
      {KROIntStringClass, {7, 0x7fffffff, 65536}, {7, 0x7fffffff, 65536}},
      {KROIntStringClass, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.cls->name) + " of " + std::to_string(r.labels.size()));
    TestHandle h;
    KROPtr m(Str(h, r.cls, r.labels));
    auto body = [&](Bytes b) {
      // The body is the header id, the length, then each label at the class width.
      b.header(r.cls->id).i32(static_cast<int32_t>(r.back.size()));
      for (int32_t l : r.back) {
        if (r.cls == KROCharStringClass) b.i8(static_cast<int8_t>(l));
        if (r.cls == KROShortStringClass) b.i16(static_cast<int16_t>(l));
        if (r.cls == KROIntStringClass) b.i32(l);
      }
      return b.s;
    };
    std::string bytes = MachineBytes(m.get());
    EXPECT_EQ(bytes, body(Bytes()));
    for (const std::string& file : {bytes, body(SwappedBytes())}) {
      // Reading without verification is needed because the cut labels can be negative, like -56.
      KROPtr back(ReadUnverified(file, h));
      EXPECT_EQ(back->cls, r.cls);
      EXPECT_EQ(Labels(back.get()), r.back);
      EXPECT_EQ(MachineBytes(back.get()), bytes);
    }
  }
}

// A label read back negative is a bad label when the reader verifies; loading does.
TEST(StringClass, VerificationRefusesNegativeLabels) {
  TestHandle h;
  struct Row {
    std::string bytes;
    std::string message;
  } rows[] = {
      {Bytes().header(21).i32(2).i8(3).i8(-56).s,
       "bad input arc label, -56, from state 1, arc 0, source=\"FILE\" -- KROVerify"},
      {Bytes().header(22).i32(1).i16(-32768).s,
       "bad input arc label, -32768, from state 0, arc 0, source=\"FILE\" -- KROVerify"},
      {SwappedBytes().header(23).i32(1).i32(-1).s,
       "bad input arc label, -1, from state 0, arc 0, source=\"FILE\" -- KROVerify"},
  };
  for (const Row& r : rows) {
    // Loading verifies and names the label and its state. In the char row, -56 is the second
    // label, so the report is from state 1.
    EXPECT_EQ(ErrorOf([&] { KRORelease(LoadThrough(r.bytes, false, h)); }), r.message);
    // The same bytes read without verification still yield a machine.
    KROPtr m(ReadUnverified(r.bytes, h));
    ASSERT_NE(m.get(), nullptr);
  }
}

TEST(StringClass, MalformedBodiesEndInCleanErrors) {
  const std::string failed = "read failed, file=\"FILE\" -- KROLoad";
  // Only a negative length and a text header get str_read's own messages. The rest are plain read
  // failures or extraneous data.
  ExpectLoadErrors({
      {"no length", Bytes().header(21).s, failed},
      {"half a length", Bytes().header(23).raw("\1\0", 2).s, failed},
      {"negative length", Bytes().header(22).i32(-1).s,
       "bad string length: -1, file=\"FILE\" -- str_read"},
      {"length past the file", Bytes().header(23).i32(0x7fffffff).i32(1).s, failed},
      {"labels cut short", Bytes().header(22).i32(3).i16(1).i16(2).s, failed},
      {"half a label", Bytes().header(22).i32(1).i8(1).s, failed},
      {"extraneous data", Bytes().header(21).i32(1).i8(1).i8(2).s,
       "extraneous data, file=\"FILE\" -- KROLoad"},
      {"text header", Bytes().text("KRO/char_string\n").i32(0).s,
       "unknown byte order, file=\"FILE\" -- str_read"},
  });
}

// Conversion extracts the input labels of the machine's one path; everything that is
// not such a path, or holds a label the class cannot give back, is refused.
TEST(StringClass, ConversionTable) {
  // Every linear-shape failure shares this one message.
  const std::string non_linear = "Cannot copy non-linear-string KRO -- str_copy";
  struct Row {
    const char* name;
    int type, nstates, start;
    std::vector<ArcSpec> arcs;
    std::vector<std::pair<int, float>> finals;
    KROClass* cls;
    std::vector<int32_t> labels;  // when accepted
    std::string message;          // when refused
  } rows[] = {
      {"linear transducer keeps input labels", 1, 2, 0, {{0, 1, 7, 0.5f, 1}}, {{1, 2.f}},
       KROIntStringClass, {1}, ""},
      {"out of state order", 0, 4, 2, {{2, 3, 3, 0, 0}, {0, 4, 4, 0, 3}, {3, 127, 127, 0, 1}},
       {{1, 0}}, KROCharStringClass, {3, 4, 127}, ""},
      {"epsilon labels stay", 0, 3, 0, {{0, 0, 0, 0, 1}, {1, 5, 5, 0, 2}}, {{2, 0}},
       KROShortStringClass, {0, 5}, ""},
      {"no start state", 0, 2, -1, {{0, 1, 1, 0, 1}}, {{1, 0}}, KROIntStringClass, {}, ""},
      {"branching", 0, 3, 0, {{0, 1, 1, 0, 1}, {0, 2, 2, 0, 2}}, {{1, 0}, {2, 0}},
       KROIntStringClass, {}, non_linear},
      {"final mid-path", 0, 3, 0, {{0, 1, 1, 0, 1}, {1, 2, 2, 0, 2}}, {{1, 0}, {2, 0}},
       KROIntStringClass, {}, non_linear},
      {"last state not final", 0, 2, 0, {{0, 1, 1, 0, 1}}, {}, KROIntStringClass, {},
       non_linear},
      {"cycle without a final state", 0, 2, 0, {{0, 1, 1, 0, 1}, {1, 2, 2, 0, 0}}, {},
       KROIntStringClass, {}, non_linear},
      {"self-loop", 0, 1, 0, {{0, 1, 1, 0, 0}}, {}, KROCharStringClass, {}, non_linear},
      {"empty string only", 0, 1, 0, {}, {{0, 0}}, KROIntStringClass, {}, non_linear},
      {"char label 128", 0, 2, 0, {{0, 128, 128, 0, 1}}, {{1, 0}}, KROCharStringClass, {},
       "label 128 does not fit KRO class \"char_string\" -- str_copy"},
      {"char label 127 fits short too", 0, 2, 0, {{0, 127, 127, 0, 1}}, {{1, 0}},
       KROShortStringClass, {127}, ""},
      {"short label 32768", 0, 3, 0, {{0, 1, 1, 0, 1}, {1, 32768, 32768, 0, 2}}, {{2, 0}},
       KROShortStringClass, {}, "label 32768 does not fit KRO class \"short_string\" -- str_copy"},
      {"int takes any label", 0, 2, 0, {{0, 1 << 30, 1 << 30, 0, 1}}, {{1, 0}},
       KROIntStringClass, {1 << 30}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestHandle h;
    // Built as a basic machine in the tropical semiring from the row's shape.
    KRO* src = MakeBasic(h, r.type, SMRTropical, r.nstates, r.start, r.arcs, r.finals);
    KRO* out = nullptr;
    // ErrorOf captures the message of a failed conversion. An empty message means the conversion
    // succeeded.
    std::string msg = ErrorOf([&] { out = KROConvert(src, r.cls, SMRTropical); });
    EXPECT_EQ(msg, r.message);
    if (!msg.empty()) continue;
    KROPtr m(out);
    EXPECT_EQ(m->cls, r.cls);
    // Even the transducer row converts to type 0, keeping only the input labels.
    EXPECT_EQ(m->type, 0);
    EXPECT_EQ(Labels(m.get()), r.labels);
    // A string machine has start 0 only when it holds at least one label.
    EXPECT_EQ(m->cls->start(m.get()), r.labels.empty() ? -1 : 0);
  }
}

// Between the string classes the labels move as they are, checked against the width of
// the class they go to.
TEST(StringClass, ConversionBetweenStringClasses) {
  TestHandle h;
  // From int to short, the labels 5 and 300 fit and move unchanged.
  KROPtr wide(KROConvert(Str(h, KROIntStringClass, {5, 300}), KROShortStringClass, SMRTropical));
  EXPECT_EQ(Labels(wide.get()), (std::vector<int32_t>{5, 300}));
  KRO* narrow = nullptr;
  EXPECT_EQ(ErrorOf([&] {
              // 300 exceeds the char width, so the conversion is refused.
              narrow = KROConvert(Str(h, KROIntStringClass, {5, 300}), KROCharStringClass,
                                  SMRTropical);
            }),
            "label 300 does not fit KRO class \"char_string\" -- str_copy");
  // Converting back to basic rebuilds the linear acceptor, with the last state final.
  KROPtr back(KROConvert(Str(h, KROCharStringClass, {5, 6}), KROBasicClass, SMRTropical));
  EXPECT_EQ(Describe(back.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n"
            "  5:5/0 -> 1\n"
            "1 final=Infinity pot=0\n"
            "  6:6/0 -> 2\n"
            "2 final=0 pot=0\n");
  TestHandle other;
  KROPtr s(Str(h, KROIntStringClass, {1}));
  // copy refuses a target handle other than the one that owns the source.
  EXPECT_EQ(ErrorOf([&] { KROIntStringClass->copy(s.get(), KROIntStringClass, other); }),
            "can't copy using a different system handle -- str_copy");
}

}  // namespace
