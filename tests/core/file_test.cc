/*
 * Tests reading and writing whole machine files. A file starts with a header and then the class's
 * body. The binary header is "KRO\n" with a class id, or "KR4\n" with a class id and a semiring
 * id; the text header is "KRO/" with a class name and an optional semiring name. Bytes and
 * two_state_body build such streams by hand in either byte order. The tests check exact header
 * bytes, round trips over every header form and semiring, the error text for each kind of
 * malformed file, process exit on error, the standard streams, failed writes, and bodies large
 * enough to exercise buffered and piped reading.
 */
#include "core/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/files.h"
#include "support/test_handle.h"

namespace {

// Little builder of raw file bytes.
struct Bytes {
  std::string s;
  bool swap = false;
  Bytes& raw(const char* t, size_t n) {
    s.append(t, n);
    return *this;
  }
  // Each word is appended as 4 host-order bytes, byte-swapped first when swap is set.
  Bytes& i32(int32_t v) {
    if (swap) v = DSTIntSwap(v);
    return raw(reinterpret_cast<const char*>(&v), 4);
  }
  Bytes& f32(float v) {
    if (swap) v = DSTFltSwap(v);
    return raw(reinterpret_cast<const char*>(&v), 4);
  }
};

// A two-state acceptor body: start 0, arc 0 -5/0.25-> 1, state 1 final 0.5.
Bytes two_state_body(Bytes b) {
  // Start state 0, two states, then a further zero word before the state records.
  b.i32(0).i32(2).i32(0);
  // State 0: potential 0, final INFINITY (the tropical zero, so not final), and one arc with
  // labels 5 and 5 and cost 0.25 to state 1.
  b.f32(0).f32(INFINITY).i32(1).i32(5).i32(5).f32(0.25f).i32(1);
  // State 1: potential 0, final cost 0.5, no arcs.
  b.f32(0).f32(0.5f).i32(0);
  return b;
}

KRO* sample(SYSHandle* h, SMR* smr) {
  return MakeBasic(h, 0, smr, 2, 0, {{0, 5, 5, 0.25f, 1}}, {{1, 0.5f}});
}

TEST(File, HeaderBytes) {
  TestHandle h;
  TempPath f;
  KROPtr trop(sample(h, SMRTropical));
  // A tropical machine gets the short header: the magic and class id 2 only.
  EXPECT_EQ(KRODump(f.path.c_str(), trop.get()), 0);
  EXPECT_EQ(f.bytes(), two_state_body(Bytes().raw("KRO\n", 4).i32(2)).s);
  KROPtr logm(sample(h, SMRLog));
  KRODump(f.path.c_str(), logm.get());
  // A log machine needs the KR4 form, whose third word, 5, is the semiring id.
  EXPECT_EQ(f.bytes().substr(0, 12), Bytes().raw("KR4\n", 4).i32(2).i32(5).s);

  // A class without a header id gets a text header.
  KROClass named = kro_basic_class_rec;
  named.name = "mine";
  // Class id 0 means no header id, so the header is written as text.
  named.id = 0;
  KROWriteOptions wo;
  KRODefaultWriteOptions(&wo);
  FILE* fp = fopen(f.path.c_str(), "wb");
  EXPECT_EQ(KROHdrWrite(fp, &named, SMRTropical, &wo), &named);
  KROHdrWrite(fp, &named, SMRLog, &wo);
  KROClass nowrite = {.name = "nowrite"};
  // A class that has only a name gets the basic class's binary header, and KROHdrWrite returns
  // KROBasicClass, the class whose header it wrote.
  EXPECT_EQ(KROHdrWrite(fp, &nowrite, SMRTropical, &wo), KROBasicClass);
  fclose(fp);
  // The tropical semiring is left out of a text header; any other semiring adds its name after a
  // space, giving 9 + 13 + 4 bytes.
  EXPECT_EQ(f.bytes(), Bytes().raw("KRO/mine\nKRO/mine log\nKRO\n", 26).i32(2).s);
}

TEST(File, RoundTripInEveryByteOrderAndHeaderForm) {
  TestHandle h;
  TempPath f;
  KROPtr want(sample(h, SMRTropical));
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"host KRO", two_state_body(Bytes().raw("KRO\n", 4).i32(2)).s},
      {"host KR4", two_state_body(Bytes().raw("KR4\n", 4).i32(2).i32(3)).s},
      {"swapped KRO", two_state_body(Bytes{"", true}.raw("KRO\n", 4).i32(2)).s},
      {"swapped KR4", two_state_body(Bytes{"", true}.raw("KR4\n", 4).i32(2).i32(3)).s},
  };
  for (const Row& r : rows) {
    f.write(r.bytes);
    KROPtr m(KROOptLoad(f.path.c_str(), h));
    EXPECT_EQ(Describe(m.get()), Describe(want.get())) << r.name;
    EXPECT_EQ(m->smr, SMRTropical) << r.name;
  }
  for (SMR* smr : {SMRTrivial, SMRBoolean, SMRReal, SMRLog}) {
    // Start state 2, with state 0 the only final state and arc costs of the semiring's one and
    // zero, so the round trip covers values beyond the tropical ones.
    KROPtr m(MakeBasic(h, 1, smr, 3, 2, {{2, 1, 7, smr->one, 0}, {0, 0, 0, smr->zero, 2}},
                       {{0, smr->one}}));
    KRODump(f.path.c_str(), m.get());
    KROPtr back(KROOptLoad(f.path.c_str(), h));
    EXPECT_EQ(back->smr, smr);
    EXPECT_EQ(Describe(back.get()), Describe(m.get())) << smr->name;
  }
}

TEST(File, MalformedFilesEndInTheRightReport) {
  Bytes kro;
  kro.raw("KRO\n", 4);
  std::string body = two_state_body(Bytes()).s;
  // Checks are layered: class or semiring ids out of range give a header error, while ids in range
  // with no registered class or semiring name the missing one. A top-level text header reads a
  // byte-order word, so a generic body whose first word is 0 fails with an unknown byte order.
  // Negative or oversized counts end as read failures.
  struct Row {
    const char* name;
    std::string bytes;
    std::string message;  // with FILE standing for the path
  } rows[] = {
      {"empty input", "", "bad KRO header, file=\"FILE\" -- KROLoad"},
      {"short magic", "KR", "bad KRO header, file=\"FILE\" -- KROLoad"},
      {"bad magic", "XYZW" + Bytes().i32(2).s, "bad KRO header, file=\"FILE\" -- KROLoad"},
      {"class id 0", Bytes().raw("KRO\n", 4).i32(0).s + body,
       "bad KRO header, file=\"FILE\" -- KROLoad"},
      {"class id 24", Bytes().raw("KRO\n", 4).i32(24).s + body,
       "bad KRO header, file=\"FILE\" -- KROLoad"},
      {"class id 3 (packed)", Bytes().raw("KRO\n", 4).i32(3).s + body,
       "unknown KRO class: \"packed\", source=\"FILE\" -- KROImportClass"},
      {"class id 17 (backoff)", Bytes().raw("KRO\n", 4).i32(17).s + body,
       "unknown KRO class: \"backoff\", source=\"FILE\" -- KROImportClass"},
      {"semiring id 0", Bytes().raw("KR4\n", 4).i32(2).i32(0).s + body,
       "unknown semiring: \"none\", source=\"FILE\" -- SMRImport"},
      {"semiring id 6", Bytes().raw("KR4\n", 4).i32(2).i32(6).s + body,
       "bad KRO header, file=\"FILE\" -- KROLoad"},
      {"semiring id -1", Bytes().raw("KR4\n", 4).i32(2).i32(-1).s + body,
       "bad KRO header, file=\"FILE\" -- KROLoad"},
      {"text header without newline", "KRO/basic", "bad KRO header, file=\"FILE\" -- KROLoad"},
      {"text header too long", "KRO/" + std::string(2000, 'b') + "\n",
       "bad KRO header, file=\"FILE\" -- KROLoad"},
      {"text header without names", "KRO/  \n", "bad KRO header, file=\"FILE\" -- KROLoad"},
      {"text header unknown class", "KRO/nosuch\n",
       "unknown KRO class: \"nosuch\", source=\"FILE\" -- KROImportClass"},
      {"text header unknown semiring", "KRO/basic weird\n",
       "unknown semiring: \"weird\", source=\"FILE\" -- SMRImport"},
      {"text header over a generic body", "KRO/basic\n" + body,
       "unknown byte order, file=\"FILE\" -- kro_generic_read"},
      {"extra machine", kro.s + Bytes().i32(2).s + body + kro.s + Bytes().i32(2).s + body,
       "extraneous data, file=\"FILE\" -- KROLoad"},
      {"truncated body", kro.s + Bytes().i32(2).s + body.substr(0, body.size() - 5),
       "read failed, file=\"FILE\" -- KROLoad"},
      {"truncated arcs", kro.s + Bytes().i32(2).s + body.substr(0, 30),
       "read failed, file=\"FILE\" -- KROLoad"},
      {"negative state count", Bytes().raw("KRO\n", 4).i32(2).i32(0).i32(-5).i32(0).s,
       "read failed, file=\"FILE\" -- KROLoad"},
      {"huge state count", Bytes().raw("KRO\n", 4).i32(2).i32(0).i32(0x7FFFFFFF).i32(0).s,
       "read failed, file=\"FILE\" -- KROLoad"},
      {"negative arc count",
       Bytes().raw("KRO\n", 4).i32(2).i32(0).i32(1).i32(0).f32(0).f32(0).i32(-1).s,
       "read failed, file=\"FILE\" -- KROLoad"},
      {"huge arc count",
       Bytes().raw("KRO\n", 4).i32(2).i32(0).i32(1).i32(0).f32(0).f32(0).i32(0x7FFFFFF0).s,
       "read failed, file=\"FILE\" -- KROLoad"},
      {"bad destination",
       Bytes().raw("KRO\n", 4).i32(2).i32(0).i32(1).i32(0).f32(0).f32(0).i32(1).i32(1).i32(1)
           .f32(0).i32(1).s,
       "bad destination state, 1, from state 0, arc 0, source=\"FILE\" -- KROVerify"},
  };
  TempPath f;
  for (const Row& r : rows) {
    f.write(r.bytes);
    TestHandle h;
    DefaultHandleGuard guard(h);  // the registries report through the default handle
    std::string msg = ErrorOf([&] { KROOptLoad(f.path.c_str(), h); });
    std::string want = r.message;
    // The FILE placeholder is replaced by the temporary path, which differs from run to run.
    want.replace(want.find("FILE"), 4, f.path);
    EXPECT_EQ(msg, want) << r.name;
  }
  TestHandle h;
  // A missing file fails on open, before any header is read.
  EXPECT_EQ(ErrorOf([&] { KROOptLoad("/nonexistent/x.kro", h); }),
            "open failed, file=\"/nonexistent/x.kro\" -- KROLoad");
}

TEST(File, ErrorsEndTheProcessWithStatus1) {
  TempPath f;
  f.write("garbage");
  // KROLoad takes no handle, so its error goes through the default handle: the program name,
  // "ERROR:", the message and a period go to stderr, and the process exits with status 1.
  ChildResult c = RunInChild([&] {
    kro_default_handle_rec.progname = "kroload";
    KROLoad(f.path.c_str());
  });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "kroload: ERROR: bad KRO header, file=\"" + f.path + "\" -- KROLoad.\n");
}

TEST(File, StandardStreams) {
  TempPath f;
  {
    TestHandle h;
    KROPtr m(sample(h, SMRTropical));
    KRODump(f.path.c_str(), m.get());
  }
  std::string bytes = f.bytes();
  ChildResult c = RunInChild([&] {
    // Status 3 separates a failed redirection from a load error.
    FILE* in = freopen(f.path.c_str(), "rb", stdin);
    if (!in) _exit(3);
    // "-" names standard input and a null path for KRODump names standard output, so the child
    // copies the file through the streams byte for byte.
    KRO* m = KROLoad("-");
    KRODump(nullptr, m);
  });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, bytes);
  c = RunInChild([] {
    if (!freopen("/dev/null", "rb", stdin)) _exit(3);
    // A null path also reads standard input, reported as "stdin"; empty input fails the header
    // check.
    KROLoad(nullptr);
  });
  EXPECT_EQ(c.err, "ERROR: bad KRO header, file=\"stdin\" -- KROLoad.\n");
}

TEST(File, FailedWriteIsReported) {
  TestHandle h;
  KROPtr m(sample(h, SMRTropical));
  // /dev/full accepts the open but fails every write, so this error comes from writing, while a
  // missing directory fails at creation.
  EXPECT_EQ(ErrorOf([&] { KRODump("/dev/full", m.get()); }),
            "write failed, file=\"/dev/full\" -- KRODump");
  EXPECT_EQ(ErrorOf([&] { KRODump("/nonexistent/dir/x", m.get()); }),
            "create failed, file=\"/nonexistent/dir/x\" -- KRODump");
  ChildResult c = RunInChild([] {
    if (!freopen("/dev/full", "wb", stdout)) _exit(3);
    KRO* s = KROSingleton(0, 1, 1, 0, SMRTropical);
    KRODump(nullptr, s);
  });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "ERROR: write failed, file=\"stdout\" -- KRODump.\n");
}

// A body far larger than the reader's staging buffer, with a state whose arcs alone
// outgrow it and many small states whose records straddle its refills, in both byte
// orders: every state and arc comes back, and the stream ends where the body ends, so
// data after it is still found.
TEST(File, LargeBodiesFromARegularFile) {
  // State 7 carries 40000 arcs and every other state s carries s % 5; states with s % 11 == 0 are
  // final with cost 0.5, and arc k of state s goes to (s + k + 1) % 12000.
  constexpr int32_t kStates = 12000, kWide = 40000;
  auto body = [&](bool swap) {
    Bytes b{"", swap};
    b.raw("KRO\n", 4).i32(2).i32(0).i32(kStates).i32(0);
    for (int32_t s = 0; s < kStates; s++) {
      int32_t n = s == 7 ? kWide : s % 5;
      b.f32(static_cast<float>(s % 3)).f32(s % 11 == 0 ? 0.5f : INFINITY).i32(n);
      for (int32_t k = 0; k < n; k++)
        b.i32(k % 97 + 1).i32(k % 97 + 1).f32(0.25f * static_cast<float>(k % 4)).i32((s + k + 1) % kStates);
    }
    return b.s;
  };
  TestHandle h;
  TempPath f;
  f.write(body(false));
  KROPtr want(KROOptLoad(f.path.c_str(), h));
  ASSERT_EQ(want->cls->numstates(want.get()), kStates);
  KROArc* arcs = nullptr;
  ASSERT_EQ(want->cls->arcs(want.get(), 7, &arcs), kWide);
  // For state 7, the last arc, k = 39999, goes to (7 + 40000) % 12000 = 4007.
  EXPECT_EQ(arcs[kWide - 1].nextstate, (7 + kWide) % kStates);
  // The last state, 11999, has 11999 % 5 = 4 arcs and potential 11999 % 3 = 2.
  EXPECT_EQ(want->cls->arcs(want.get(), kStates - 1, &arcs), (kStates - 1) % 5);
  EXPECT_EQ(want->cls->potential(want.get(), kStates - 1), static_cast<float>((kStates - 1) % 3));
  TempPath back;
  KRODump(back.path.c_str(), want.get());
  // Writing the loaded machine back gives the same bytes, so nothing was lost or reordered.
  EXPECT_EQ(back.bytes(), f.bytes());

  f.write(body(true));
  KROPtr swapped(KROOptLoad(f.path.c_str(), h));
  EXPECT_EQ(Describe(swapped.get()), Describe(want.get()));

  // A single byte after the body is reported as extraneous data, which shows the reader stops
  // exactly where the body ends.
  f.write(body(false) + "x");
  EXPECT_EQ(ErrorOf([&] { KROOptLoad(f.path.c_str(), h); }),
            "extraneous data, file=\"" + f.path + "\" -- KROLoad");
  // Cutting the file at 300000 bytes ends it mid-body, which must surface as a read failure.
  f.write(body(false).substr(0, 300000));
  EXPECT_EQ(ErrorOf([&] { KROOptLoad(f.path.c_str(), h); }),
            "read failed, file=\"" + f.path + "\" -- KROLoad");
}

TEST(File, LargeArcCountsFromAPipeAreReadAsTheyArrive) {
  // A body that claims many arcs but ends early, through a pipe: the reader must
  // fail cleanly without allocating for the claimed count.
  Bytes b;
  // One state claims 0x7FFFFFF0 arcs, but only 1000 arcs of 16 bytes each follow.
  b.raw("KRO\n", 4).i32(2).i32(0).i32(1).i32(0).f32(0).f32(0).i32(0x7FFFFFF0);
  for (int i = 0; i < 1000; i++) b.i32(1).i32(1).f32(0).i32(0);
  TempPath f;
  f.write(b.s);
  TestHandle h;
  std::string cmd = "cat " + f.path;
  // Reading through cat hands the loader a pipe, so the stream's length cannot be learned in
  // advance and the claimed count cannot be checked against it.
  FILE* p = popen(cmd.c_str(), "r");
  std::string msg = ErrorOf([&] { KROLoadStream(p, "pipe", h); });
  pclose(p);
  EXPECT_EQ(msg, "read failed, file=\"pipe\" -- KROLoad");
}

}  // namespace
