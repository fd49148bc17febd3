/*
 * Exercises the const machine class, which keeps every state record in one array and every arc in
 * another, with each state pointing at its slice by a first index and a count. Small machines are
 * built as basic ones and converted, then written with KRODump and read back through a mapped
 * file, a pipe or a stream at an odd offset. The tests compare descriptions and exact bytes. A
 * byte builder writes bodies field by field, so each malformed input breaks one field and the
 * error text and released memory can be checked. Capability words, property recomputation, the
 * indexed variant's setarcs and bodies past 4 GiB are covered too.
 */
#include "classes/const.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "classes/lazy_source.h"
#include "core/file.h"
#include "core/props.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/files.h"
#include "support/test_handle.h"

namespace {

// Appends fields in host byte order and returns the builder from each setter so fields chain;
// every file layout below is spelled out byte for byte with it.
struct Bytes {
  std::string s;
  Bytes& raw(const void* p, size_t n) {
    s.append(static_cast<const char*>(p), n);
    return *this;
  }
  Bytes& i32(int32_t v) { return raw(&v, 4); }
  Bytes& u32(uint32_t v) { return raw(&v, 4); }
  Bytes& f32(float v) { return raw(&v, 4); }
  // A state record is 16 bytes: potential, final cost, arc count and index of its first arc, in
  // that order, which is why state arrays below are counted as n * 16.
  Bytes& state(float pot, float fin, int32_t narcs, int32_t first) {
    return f32(pot).f32(fin).i32(narcs).i32(first);
  }
  // An arc record is 16 bytes: input label, output label, cost and destination state.
  Bytes& arc(int32_t i, int32_t o, float c, int32_t d) { return i32(i).i32(o).f32(c).i32(d); }
};

// Eight bytes: the four magic bytes and the word the tests expect after them. Bodies begin right
// after, which is why the 4 GiB test seeks to offset 8 before a class read.
Bytes ConstHeader() { return Bytes().raw("KRO\n", 4).i32(7); }

KROConstData* Data(KRO* kro) { return static_cast<KROConstData*>(kro->data); }

// Three states with 2, 0 and 3 arcs; start 0, state 2 final.
KRO* Sample(SYSHandle* h, SMR* smr = SMRTropical) {
  return MakeBasic(h, 1, smr, 3, 0,
                   {{0, 1, 2, 0.5f, 1}, {0, 3, 0, 1.5f, 2}, {2, 0, 4, 0.25f, 0},
                    {2, 5, 5, 0.0f, 1}, {2, 6, 1, 2.0f, 2}},
                   {{2, 0.75f}});
}

// KROConvert takes over the reference it is given, so callers that keep using the source pass
// KRORetain of it, as the copy test does.
KRO* ToConst(KRO* basic) { return KROConvert(basic, KROConstClass, basic->smr); }

// Loads through a stream opened here (a pipe from cat, or the file itself), so that the
// stream is closed whatever the load reports.
KRO* LoadFrom(const std::string& path, bool pipe, SYSHandle* h) {
  std::string cmd = "cat " + path;
  FILE* fp = pipe ? popen(cmd.c_str(), "r") : fopen(path.c_str(), "rb");
  KRO* m = nullptr;
  // ErrorOf runs the load and returns any error message, so the stream is closed first and the
  // error is thrown again with the same text.
  std::string err = ErrorOf([&] { m = KROLoadStream(fp, pipe ? "pipe" : path.c_str(), h); });
  pipe ? pclose(fp) : fclose(fp);
  if (!err.empty()) throw KroError(err);
  return m;
}
KRO* LoadPipe(const std::string& path, SYSHandle* h) { return LoadFrom(path, true, h); }

// True only for a real mapping: loads from a pipe or from an odd file position set map to
// DST_MEMMAP_READ instead, as the pipe test checks.
bool Mapped(KRO* kro) {
  KROConstData* d = Data(kro);
  return d->mapped && d->map->map != DST_MEMMAP_READ;
}

TEST(Const, CapabilityWords) {
  // The whole word is compared, so a capability added to or dropped from either class shows up
  // here; the indexed variant also claims KRO_CAN_SETARCS and has a different leading constant.
  EXPECT_EQ(KROTestClass(KROConstClass, ~0u),
            0x420000u | KRO_CAN_NUMSTATES | KRO_CAN_NUMARCS | KRO_CAN_SETSMR | KRO_CAN_COPY |
                KRO_CAN_READ | KRO_CAN_WRITE | KRO_CPROPS_COMPUTED);
  EXPECT_EQ(KROTestClass(KROProtoConstIndexedClass, ~0u),
            0xC20000u | KRO_CAN_NUMSTATES | KRO_CAN_NUMARCS | KRO_CAN_SETSMR | KRO_CAN_SETARCS |
                KRO_CAN_COPY | KRO_CAN_READ | KRO_CAN_WRITE | KRO_CPROPS_COMPUTED);
}

TEST(Const, CopyLaysOutTheArrays) {
  TestHandle h;
  KROPtr src(Sample(h));
  std::string want = Describe(src.get());
  KROPtr c(ToConst(KRORetain(src.get())));
  ASSERT_EQ(c->cls, KROConstClass);
  KROConstData* d = Data(c.get());
  ASSERT_EQ(d->nstates, 3);
  EXPECT_EQ(d->narcs, 5);
  EXPECT_EQ(d->mapped, 0);
  // An arcless state still records the running offset as first. State 0 holds arcs 0 and 1, so
  // state 1 gets 2, the index where state 2's three arcs begin.
  int32_t first[] = {0, 2, 2}, narcs[] = {2, 0, 3};
  for (int s = 0; s < 3; s++) {
    EXPECT_EQ(d->states[s].first, first[s]) << s;
    EXPECT_EQ(d->states[s].narcs, narcs[s]) << s;
  }
  // Converting computes every property, so the known mask covers all bits.
  EXPECT_EQ(d->known, KRO_ALL_PROPS);
  EXPECT_EQ(Describe(c.get()), want);
  // arcs hands out the slice of the one array; a state without arcs opens an empty
  // iterator.
  KROArc* a = nullptr;
  // State 2's three arcs lie at offsets 2 to 4, so the slice handed out begins at arcs + 2 and
  // nothing is copied.
  EXPECT_EQ(c->cls->arcs(c.get(), 2, &a), 3);
  EXPECT_EQ(a, d->arcs + 2);
  KROArcs it = c->cls->arcsopen(c.get(), 1);
  EXPECT_EQ(it.base, nullptr);
  EXPECT_EQ(KROArcsNext(it), &KRONoArc);
  KROArcsClose(it);
  // The expansion of a lazy machine: states in discovery order.
  KROPtr lazy(MakeLazySource(h, 6));
  // The same lazy source is expanded both ways; the two descriptions match only if const visits
  // states in the same order as basic.
  KROPtr basic(KROConvert(KRORetain(lazy.get()), KROBasicClass, SMRTropical));
  KROPtr lc(KROConvert(KRORetain(lazy.get()), KROConstClass, SMRTropical));
  EXPECT_EQ(Describe(lc.get()), Describe(basic.get()));
}

TEST(Const, WriteReadRoundTripIsExact) {
  TestHandle h;
  TempPath f;
  for (SMR* smr : {SMRTropical, SMRLog}) {
    KROPtr c(ToConst(Sample(h, smr)));
    ASSERT_EQ(KRODump(f.path.c_str(), c.get()), 0);
    // Header, six words, the state records and the arcs as they lie in memory.
    KROConstData* d = Data(c.get());
    // The log semiring writes a different magic and one more word after the 7, so its header is
    // twelve bytes where the tropical one is eight.
    Bytes want = smr == SMRTropical ? ConstHeader() : Bytes().raw("KR4\n", 4).i32(7).i32(5);
    // The six words: type 1, three states, start 0, five arcs, the property bits and the known
    // mask.
    want.i32(1).i32(3).i32(0).i32(5).u32(d->props).u32(KRO_ALL_PROPS);
    want.raw(d->states, 3 * 16).raw(d->arcs, 5 * 16);
    EXPECT_EQ(f.bytes(), want.s) << smr->name;
    // The last 80 bytes are the five arc records. The first is state 0's first arc: 1 to 2 at cost
    // 0.5 into state 1.
    EXPECT_EQ(want.s.substr(want.s.size() - 80, 16),
              Bytes().arc(1, 2, 0.5f, 1).s);  // the arc records are the arcs

    KROPtr back(KROOptLoad(f.path.c_str(), h));
    ASSERT_EQ(back->cls, KROConstClass);
    EXPECT_EQ(back->smr, smr);
    // A regular file read from an aligned position is mapped, not copied.
    EXPECT_TRUE(Mapped(back.get()));
    EXPECT_EQ(Describe(back.get()), Describe(c.get()));
    uint32_t known = 0;
    EXPECT_EQ(back->cls->props(back.get(), &known), d->props);
    EXPECT_EQ(known, KRO_ALL_PROPS);
    TempPath g;
    // Dumping the mapped machine must give the same bytes as dumping the in-memory one.
    KRODump(g.path.c_str(), back.get());
    EXPECT_EQ(g.bytes(), f.bytes());
  }
}

TEST(Const, EmptyAndArclessMachines) {
  TestHandle h;
  TempPath f;
  KROPtr empty(KROOptCreate(0, KROConstClass, SMRTropical, h));
  KRODump(f.path.c_str(), empty.get());
  // An empty machine writes zero states, start -1 and zero arcs, and every property counts as
  // known.
  EXPECT_EQ(f.bytes(), ConstHeader().i32(0).i32(0).i32(-1).i32(0).u32(KRO_ALL_PROPS)
                           .u32(KRO_ALL_PROPS).s);
  KROPtr e(KROOptLoad(f.path.c_str(), h));
  // With nothing to map, both arrays stay null and mapped stays 0.
  EXPECT_EQ(Data(e.get())->states, nullptr);
  EXPECT_EQ(Data(e.get())->arcs, nullptr);
  EXPECT_EQ(Data(e.get())->mapped, 0);
  EXPECT_EQ(e->cls->start(e.get()), -1);

  KROPtr arcless(ToConst(MakeBasic(h, 0, SMRTropical, 2, 1, {}, {{0, 1.0f}})));
  KRODump(f.path.c_str(), arcless.get());
  // 8 header bytes, 24 for the six words and two 16-byte state records; no arc bytes follow.
  EXPECT_EQ(f.bytes().size(), 8u + 24 + 2 * 16);
  KROPtr a(KROOptLoad(f.path.c_str(), h));
  // With no arcs the arc array is null, even though the state records are mapped.
  EXPECT_EQ(Data(a.get())->arcs, nullptr);
  EXPECT_TRUE(Mapped(a.get()));
  EXPECT_EQ(Describe(a.get()), Describe(arcless.get()));
}

TEST(Const, RegularFilePipeAndUnalignedPositionGiveEqualMachines) {
  TestHandle h;
  TempPath f;
  KROPtr c(ToConst(Sample(h)));
  KRODump(f.path.c_str(), c.get());
  KROPtr mapped(KROOptLoad(f.path.c_str(), h));
  EXPECT_TRUE(Mapped(mapped.get()));
  KROPtr piped(LoadPipe(f.path, h));
  // A pipe cannot be mapped, so the block is read into memory and map holds the DST_MEMMAP_READ
  // marker.
  EXPECT_EQ(Data(piped.get())->map->map, DST_MEMMAP_READ);
  EXPECT_EQ(Describe(piped.get()), Describe(mapped.get()));

  // One byte in front of the machine puts the block at an odd file position.
  TempPath g;
  g.write("x" + f.bytes());
  FILE* fp = fopen(g.path.c_str(), "rb");
  ASSERT_EQ(fgetc(fp), 'x');
  // The stream already stands past the 'x', so the block starts at file offset 1 and is read, not
  // mapped.
  KROPtr odd(KROLoadStream(fp, "odd", h));
  fclose(fp);
  EXPECT_EQ(Data(odd.get())->map->map, DST_MEMMAP_READ);
  EXPECT_EQ(Describe(odd.get()), Describe(mapped.get()));
}

// A mapped machine outlives the stream it was read from and releases its mapping.
TEST(Const, MappedMachineOutlivesItsStream) {
  TempPath f;
  {
    TestHandle h;
    KROPtr c(ToConst(Sample(h)));
    KRODump(f.path.c_str(), c.get());
  }
  TestHandle h;
  KRO* m = KROOptLoad(f.path.c_str(), h);  // the stream is closed on return
  std::string text = Describe(m);
  // State 2's arc with labels 6:1 and cost 2 into state 2 is read from the mapping after the
  // stream has been closed.
  EXPECT_NE(text.find("  6:1/2 -> 2"), std::string::npos);
  KRORelease(m);
  // Nothing allocated through the handle is left, so releasing the machine also released its
  // mapping.
  EXPECT_EQ(h.live(), 0u);
}

TEST(Const, MalformedBodiesEndInCleanErrors) {
  const float Z = INFINITY;
  // Header, then type, state count, start, arc count, and zero property and known words.
  auto body = [](int32_t type, int32_t ns, int32_t start, int32_t na) {
    return ConstHeader().i32(type).i32(ns).i32(start).i32(na).u32(0).u32(0);
  };
  // A well-formed two-state body to break one field at a time.
  auto good_states = [&](Bytes b) { return b.state(0, Z, 1, 0).state(0, 0, 0, 1); };
  // Each row is a complete file and its expected message. Counts too large for the file fail as a
  // short read. A first plus count beyond 32 bits is still reported. Label checks use type 1, and
  // type 2 is refused.
  struct Row {
    const char* name;
    std::string bytes;
    std::string message;  // FILE stands for the source
  } rows[] = {
      {"short header words", ConstHeader().i32(0).i32(1).s, "read failed, file=\"FILE\" -- KROLoad"},
      {"negative state count", body(0, -1, -1, 0).s,
       "bad # of states: -1, file=\"FILE\" -- const_read"},
      {"negative arc count", body(0, 0, -1, -3).s,
       "bad # of arcs: -3, file=\"FILE\" -- const_read"},
      {"huge counts, tiny file", body(0, 0x7FFFFFFF, 0, 0x7FFFFFFF).state(0, 0, 0, 0).s,
       "read failed, file=\"FILE\" -- KROLoad"},
      {"truncated states", body(0, 2, 0, 0).state(0, 0, 0, 0).s,
       "read failed, file=\"FILE\" -- KROLoad"},
      {"truncated arcs", good_states(body(0, 2, 0, 1)).raw("\1\0\0\0", 4).s,
       "read failed, file=\"FILE\" -- KROLoad"},
      {"bad type", good_states(body(2, 2, 0, 1)).arc(1, 1, 0, 1).s,
       "bad KRO type: 2, file=\"FILE\" -- const_read"},
      {"start past the states", good_states(body(0, 2, 2, 1)).arc(1, 1, 0, 1).s,
       "bad start state: 2, file=\"FILE\" -- const_read"},
      {"start below -1", good_states(body(0, 2, -2, 1)).arc(1, 1, 0, 1).s,
       "bad start state: -2, file=\"FILE\" -- const_read"},
      {"no start state with states", good_states(body(0, 2, -1, 1)).arc(1, 1, 0, 1).s,
       "bad start state: -1, file=\"FILE\" -- const_read"},
      {"start without states", body(0, 0, 0, 0).s,
       "bad start state: 0, file=\"FILE\" -- const_read"},
      {"negative first", body(0, 2, 0, 1).state(0, Z, 1, -1).state(0, 0, 0, 0).arc(1, 1, 0, 1).s,
       "bad arcs of state 0: first -1, count 1, arcs 1, file=\"FILE\" -- const_read"},
      {"negative state arc count",
       body(0, 2, 0, 1).state(0, Z, 1, 0).state(0, 0, -1, 0).arc(1, 1, 0, 1).s,
       "bad arcs of state 1: first 0, count -1, arcs 1, file=\"FILE\" -- const_read"},
      {"slice past the arcs", body(0, 2, 0, 1).state(0, Z, 2, 0).state(0, 0, 0, 1).arc(1, 1, 0, 1).s,
       "bad arcs of state 0: first 0, count 2, arcs 1, file=\"FILE\" -- const_read"},
      {"slice sum overflows 32 bits",
       body(0, 2, 0, 1).state(0, Z, 0x7FFFFFFF, 0x7FFFFFFF).state(0, 0, 0, 1).arc(1, 1, 0, 1).s,
       "bad arcs of state 0: first 2147483647, count 2147483647, arcs 1, file=\"FILE\" -- "
       "const_read"},
      {"negative input label", good_states(body(1, 2, 0, 1)).arc(-4, 1, 0, 1).s,
       "bad input arc label, -4, arc 0, file=\"FILE\" -- const_read"},
      {"negative output label", good_states(body(1, 2, 0, 1)).arc(1, -5, 0, 1).s,
       "bad output arc label, -5, arc 0, file=\"FILE\" -- const_read"},
      {"destination past the states", good_states(body(0, 2, 0, 1)).arc(1, 1, 0, 2).s,
       "bad destination state, 2, arc 0, file=\"FILE\" -- const_read"},
      {"negative destination", good_states(body(0, 2, 0, 1)).arc(1, 1, 0, -1).s,
       "bad destination state, -1, arc 0, file=\"FILE\" -- const_read"},
      {"arc cost not a number", good_states(body(0, 2, 0, 1)).arc(1, 1, NAN, 1).s,
       "bad arc cost, nan, for tropical semiring, arc 0, file=\"FILE\" -- const_read"},
      {"final cost not a number", body(0, 2, 0, 1).state(0, Z, 1, 0).state(0, NAN, 0, 1).arc(1, 1, 0, 1).s,
       "bad final cost, nan, for tropical semiring at state 1, file=\"FILE\" -- const_read"},
      {"potential not a number", body(0, 2, 0, 1).state(NAN, Z, 1, 0).state(0, 0, 0, 1).arc(1, 1, 0, 1).s,
       "bad potential, nan, for tropical semiring at state 0, file=\"FILE\" -- const_read"},
      {"arcs without states", body(0, 0, -1, 1).arc(1, 1, 0, 0).s,
       "bad destination state, 0, arc 0, file=\"FILE\" -- const_read"},
      {"extraneous data", good_states(body(0, 2, 0, 1)).arc(1, 1, 0, 1).i32(0).s,
       "extraneous data, file=\"FILE\" -- KROLoad"},
      {"swapped byte order", Bytes().raw("KRO\n", 4).i32(0x07000000).s + body(0, 0, -1, 0).s.substr(8),
       "wrong byte order, file=\"FILE\" -- const_read"},
      {"text header", "KRO/const\n" + body(0, 0, -1, 0).s.substr(8),
       "wrong byte order, file=\"FILE\" -- const_read"},
  };
  TempPath f;
  for (const Row& r : rows) {
    f.write(r.bytes);
    // Each row is loaded both from the file and through a pipe. Each time the handle must end with
    // nothing live, so a failed load frees its block before reporting.
    for (bool pipe : {false, true}) {
      TestHandle h;
      std::string msg = ErrorOf([&] {
        KRO* m = LoadFrom(f.path, pipe, h);
        KRORelease(m);
      });
      std::string want = r.message;
      // The message names the path when loading a file and the word pipe when loading through a
      // pipe.
      want.replace(want.find("FILE"), 4, pipe ? "pipe" : f.path);
      EXPECT_EQ(msg, want) << r.name << (pipe ? " (pipe)" : " (file)");
      EXPECT_EQ(h.live(), 0u) << r.name << ": the block is released before the report";
    }
  }
  // The well-formed body the rows break does load.
  f.write(good_states(body(0, 2, 0, 1)).arc(1, 1, 0, 1).s);
  TestHandle h;
  KROPtr ok(KROOptLoad(f.path.c_str(), h));
  // The loaded machine has both states of the body.
  EXPECT_EQ(ok->cls->numstates(ok.get()), 2);
}

TEST(Const, VerificationFollowsTheReadFlag) {
  TestHandle h;
  // A bare body with no magic: the class read starts there, so the options give the byte order.
  Bytes b = Bytes().i32(0).i32(1).i32(0).i32(1).u32(0).u32(0);
  b.state(0, 0, 1, 0).arc(1, 1, 0, 9);  // destination 9 of one state
  TempPath f;
  f.write(b.s);
  KROReadOptions ro;
  KRODefaultReadOptions(&ro);
  ro.handle = h;
  ro.byteorder = 1;
  ro.source = "body";
  FILE* fp = fopen(f.path.c_str(), "rb");
  // The default flags verify the body, so destination 9, past the one state, is reported under the
  // source name from the options.
  EXPECT_EQ(ErrorOf([&] { KROConstClass->read(fp, KROConstClass, SMRTropical, &ro); }),
            "bad destination state, 9, arc 0, file=\"body\" -- const_read");
  // The failed read consumed the stream, so it is rewound before reading again.
  rewind(fp);
  // With flags 0 nothing is checked, and the arc with the bad destination loads as written.
  ro.flags = 0;
  KROPtr m(KROConstClass->read(fp, KROConstClass, SMRTropical, &ro));
  fclose(fp);
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(Data(m.get())->states[0].narcs, 1);
}

TEST(Const, NothingKnownWithValuesSetIsRepairedOnReading) {
  TestHandle h;
  TempPath f;
  // One state with no arcs, property word 0x1234 and known 0.
  f.write(ConstHeader().i32(0).i32(1).i32(0).i32(0).u32(0x1234).u32(0).state(0, 0, 0, 0).s);
  KROPtr m(KROOptLoad(f.path.c_str(), h));
  uint32_t known = 0;
  m->cls->props(m.get(), &known);
  EXPECT_EQ(known, KRO_ALL_PROPS);  // computed, not stuck as a computation under way
}

TEST(Const, SetSmrRetestsTheSemiringBits) {
  TestHandle h;
  // Tropical: cost 0 is the semiring one. Real: it is the semiring zero.
  KROPtr m(ToConst(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.0f, 1}}, {{1, 0.0f}})));
  uint32_t known = 0;
  uint32_t p = m->cls->props(m.get(), &known);
  ASSERT_EQ(known, KRO_ALL_PROPS);
  EXPECT_TRUE(p & KRO_PROP_ARC_COSTS_NONZERO);
  EXPECT_TRUE(p & KRO_PROP_COSTLESS);
  // Switching the semiring recomputes the bits that depend on which cost counts as zero or one.
  m->cls->setsmr(m.get(), SMRReal);
  EXPECT_EQ(m->smr, SMRReal);
  uint32_t q = m->cls->props(m.get(), &known);
  EXPECT_EQ(known, KRO_ALL_PROPS);
  EXPECT_FALSE(q & KRO_PROP_ARC_COSTS_NONZERO);
  EXPECT_FALSE(q & KRO_PROP_COSTLESS);  // state 0's final +inf is no real zero or one
  // Bits outside this mask must come out as they did under tropical.
  EXPECT_EQ(q & ~0x166004u, p & ~0x166004u);  // the other bits stand
}

TEST(Const, ProtoConstIndexedSetArcs) {
  TestHandle h;
  KROPtr m(KROConvert(Sample(h), KROProtoConstIndexedClass, SMRTropical));
  KROConstData* d = Data(m.get());
  KROArc* own = nullptr;
  m->cls->arcs(m.get(), 2, &own);
  std::vector<KROArc> before(own, own + 3);
  m->cls->setarcs(m.get(), 2, own, 3);  // its own slice: nothing moves
  EXPECT_EQ(memcmp(own, before.data(), 3 * sizeof(KROArc)), 0);
  // setarcs clears the known mask even when nothing moved.
  EXPECT_EQ(d->known, 0u);
  KROArc other[3] = {{9, 9, 1, 0}, {8, 8, 1, 1}, {7, 7, 1, 2}};
  // A new slice of the same length is copied over state 2's arcs at offsets 2 to 4.
  m->cls->setarcs(m.get(), 2, other, 3);
  EXPECT_EQ(memcmp(d->arcs + 2, other, sizeof other), 0);
  // The count must match the state's current three arcs.
  EXPECT_EQ(ErrorOf([&] { m->cls->setarcs(m.get(), 2, other, 2); }),
            "can't set arcs to different length -- const_setarcs");
  KROPtr c(ToConst(Sample(h)));
  // The plain const class has no setarcs at all.
  EXPECT_EQ(ErrorOf([&] { c->cls->setarcs(c.get(), 0, other, 2); }),
            "no \"setarcs\" method specified for KRO class \"const\"");
}

// A body past 4 GiB is mapped whole: the sizes are 64-bit. The file is sparse and read
// without verification, so only the pages touched below are ever read.
TEST(Const, BodiesPast4GiBAreMappedWhole) {
  // 0x10000001 records of 16 bytes make 0x100000010 bytes, just past 4 GiB.
  const int32_t ns = 0x10000001;  // 4 GiB + 16 bytes of state records
  // Eight header bytes plus the six four-byte words.
  const off_t head = 8 + 24;
  TempPath f;
  f.write(ConstHeader().i32(0).i32(ns).i32(0).i32(0).u32(0).u32(0).s);
  FILE* fp = fopen(f.path.c_str(), "r+b");
  // Extending the file leaves every state record but the last as zeros that take no disk space.
  ASSERT_EQ(ftruncate(fileno(fp), head + off_t{ns} * 16), 0);
  std::string last = Bytes().state(0, 0.5f, 0, 0).s;
  // Only the last state record is written, with final cost 0.5.
  ASSERT_EQ(pwrite(fileno(fp), last.data(), 16, head + off_t{ns - 1} * 16), 16);
  // The class read starts at the body, past the 8-byte header.
  fseek(fp, 8, SEEK_SET);
  TestHandle h;
  KROReadOptions ro;
  KRODefaultReadOptions(&ro);
  ro.handle = h;
  ro.byteorder = 1;
  ro.flags = 0;
  KROPtr m(KROConstClass->read(fp, KROConstClass, SMRTropical, &ro));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(getc(fp), EOF) << "the stream continues after the block";
  fclose(fp);
  ASSERT_TRUE(Mapped(m.get()));
  // The mapped length is compared as a size_t, so a 32-bit size would fail here.
  EXPECT_GE(Data(m.get())->map->map->length, size_t{ns} * 16);
  EXPECT_EQ(m->cls->numstates(m.get()), ns);
  EXPECT_EQ(m->cls->final(m.get(), ns - 1), 0.5f);
  // State 0 reads the zeros of the unwritten region.
  EXPECT_EQ(m->cls->final(m.get(), 0), 0.0f);
}

}  // namespace
