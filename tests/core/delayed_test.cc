/*
 * Tests the table that gives shared objects ids during one write or read pass. The first
 * occurrence of a machine is written as a fresh id followed by its whole file, and each later
 * occurrence is written as that id alone, so a reader rebuilds one object with several references.
 * Bytes builds the expected streams, one_state supplies a minimal nested file, and Reader opens a
 * byte string as a stream whose table already holds the root at id 0. The other tests cover id
 * order, malformed references, how nested headers take their byte order, and copy passes that make
 * one copy per source.
 */
#include "core/delayed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "lazy/project.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Byte builder: integers and floats are appended as their 4 host-order bytes, or byte-swapped
// first when swap is set, so one builder can write a stream in either byte order.
struct Bytes {
  std::string s;
  bool swap = false;
  Bytes& raw(const std::string& t) {
    s += t;
    return *this;
  }
  Bytes& i32(int32_t v) {
    if (swap) v = DSTIntSwap(v);
    s.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  Bytes& f32(float v) {
    if (swap) v = DSTFltSwap(v);
    s.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
};

// A binary basic header and a one-state body: start 0, final with cost w.
Bytes one_state(Bytes b, float w) {
  // Magic "KRO\n" followed by class id 2, the binary header that the file tests expect for a
  // tropical basic machine.
  b.raw(std::string("KRO\n", 4)).i32(2);
  // Body fields in order: start state 0, one state, a further zero word, then that state's
  // potential 0, final cost w and arc count 0.
  return b.i32(0).i32(1).i32(0).f32(0).f32(w).i32(0);
}

// Reads from a byte string through a table that already holds the root.
struct Reader {
  std::string data;
  FILE* fp;
  KROReadOptions ro;
  // byteorder defaults to 1, the value the byte-order tests report for host order.
  explicit Reader(SYSHandle* h, std::string d, int byteorder = 1) : data(std::move(d)) {
    // An empty string is opened as a one-byte buffer because fmemopen can refuse a size of zero.
    fp = fmemopen(data.empty() ? nullptr : data.data(), data.size() + (data.empty() ? 1 : 0),
                  "rb");
    KRODefaultReadOptions(&ro);
    ro.handle = h;
    ro.source = "mem";
    ro.byteorder = byteorder;
    // The table is entered before a null root is registered, so the first machine read takes id 1,
    // as the hand-built streams expect.
    kro_delayed_enter(&ro.table, h);
    KRODelayedRoot(nullptr, ro.table);
  }
  // Releases every machine entry whose body finished reading, skipping the root at id 0, so a test
  // only releases the references it holds beyond one per entry.
  ~Reader() {
    for (int32_t id = 1; ro.table && id < ro.table->nid; id++) {
      KRODelayedEntry* e = kro_delayed_entry(ro.table, id);
      if (e->tag == KRO_DELAYED_MACHINE && e->done) KRORelease(static_cast<KRO*>(e->kro));
    }
    kro_delayed_leave(&ro.table);
    fclose(fp);
  }
};

TEST(Delayed, IdsByFirstOccurrence) {
  TestHandle h;
  KRODelayedTable* t = KRODelayedTableCreate(h);
  int a, b;
  // The first root call returns 1 and takes id 0; a second call returns 0 and leaves the table
  // unchanged.
  EXPECT_EQ(KRODelayedRoot(&a, t), 1);
  EXPECT_EQ(KRODelayedRoot(&b, t), 0);
  EXPECT_EQ(KRODelayedInsert(&b, t)->id, 1);
  // A null key still takes the next id, 2, yet Find below never returns an entry for a null key.
  EXPECT_EQ(KRODelayedInsert(nullptr, t)->id, 2);
  EXPECT_EQ(KRODelayedFind(&a, t)->id, 0);
  EXPECT_EQ(KRODelayedFind(&b, t)->id, 1);
  EXPECT_EQ(KRODelayedFind(nullptr, t), nullptr);
  for (int i = 0; i < 100; i++) KRODelayedInsert(new int(i), t);  // growth keeps the index
  EXPECT_EQ(KRODelayedFind(&b, t)->key, &b);
  // Ids 3 onward hold the heap ints inserted above and are deleted by walking the entries; live()
  // then proves the table freed all of its own memory.
  for (int32_t id = 3; id < t->nid; id++) delete static_cast<int*>(kro_delayed_entry(t, id)->key);
  KRODelayedTableFree(t);
  EXPECT_EQ(h.live(), 0u);
}

TEST(Delayed, RootMustComeFirst) {
  TestHandle h;
  KRODelayedTable* t = KRODelayedTableCreate(h);
  KRODelayedInsert(nullptr, t);
  // Registering a root after any insert trips the table's assertion that it is still empty.
  EXPECT_EQ(ErrorOf([&] { KRODelayedRoot(nullptr, t); }), "assertion failed: t->nid == 0 -- delayed");
  KRODelayedTableFree(t);
}

// A machine written twice and another once: bodies once, the second occurrence by id;
// read back as one object with two references.
TEST(Delayed, WriteAndReadShareOneObject) {
  TestHandle h;
  KROPtr a(MakeBasic(h, 0, SMRTropical, 1, 0, {}, {{0, 1.5f}}));
  KROPtr b(MakeBasic(h, 0, SMRTropical, 1, 0, {}, {{0, 2.5f}}));
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  KROWriteOptions wo;
  KRODefaultWriteOptions(&wo);
  KRODelayedTable* t = kro_delayed_enter(&wo.table, h);
  int root;
  // The root takes id 0, so a gets id 1 and b gets id 2 in the expected bytes.
  KRODelayedRoot(&root, t);
  KRODelayedWrite(out, a.get(), &wo);
  KRODelayedWrite(out, b.get(), &wo);
  KRODelayedWrite(out, a.get(), &wo);
  kro_delayed_leave(&wo.table);
  EXPECT_EQ(wo.table, nullptr);
  fclose(out);
  std::string got(buf, len);
  free(buf);
  // Expected stream: id 1 with a's full file, id 2 with b's full file, then a bare id 1 for the
  // repeated a.
  Bytes want;
  want.i32(1);
  want = one_state(want, 1.5f);
  want.i32(2);
  want = one_state(want, 2.5f);
  want.i32(1);
  EXPECT_EQ(got, want.s);

  Reader r(h, got);
  KRODelayedEntry* e1 = KRODelayedRead(r.fp, &r.ro);
  ASSERT_NE(e1, nullptr);
  KRO* ra = static_cast<KRO*>(e1->kro);
  KRO* rb = static_cast<KRO*>(KRODelayedRead(r.fp, &r.ro)->kro);
  KRO* ra2 = static_cast<KRO*>(KRODelayedRead(r.fp, &r.ro)->kro);
  // The third read resolves the bare id 1 to the object built by the first read, adding a
  // reference instead of reading a body.
  EXPECT_EQ(ra, ra2);
  EXPECT_NE(ra, rb);
  EXPECT_EQ(ra->refcount, 2);
  EXPECT_EQ(rb->refcount, 1);
  EXPECT_EQ(Describe(ra), Describe(a.get()));
  EXPECT_EQ(Describe(rb), Describe(b.get()));
  KRORelease(ra);  // the Reader releases one reference of each entry
}

TEST(Delayed, MalformedReferences) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  auto idonly = [](std::vector<int32_t> ids) {
    Bytes b;
    for (int32_t i : ids) b.i32(i);
    return b.s;
  };
  // A well-formed first entry: id 1 followed by a full one-state file; the row below cuts three
  // bytes off it so the body ends in the middle of a word.
  std::string good = one_state(Bytes().i32(1), 1).s;
  // Only the next unused id (1 here) or an earlier finished id is accepted: 2 skips ahead and 0
  // names the root still being read, and ids are checked before any header is read.
  std::vector<Case> cases = {
      {"short id", "\1\0", "read failed, file=\"mem\" -- KRODelayedReadId"},
      {"id beyond the next", idonly({2}), "bad shared machine id 2, file=\"mem\" -- KRODelayedReadId"},
      {"huge id", idonly({0x7fffffff}),
       "bad shared machine id 2147483647, file=\"mem\" -- KRODelayedReadId"},
      {"negative id", idonly({-1}), "bad shared machine id -1, file=\"mem\" -- KRODelayedReadId"},
      {"the root being read", idonly({0}),
       "bad shared machine reference 0, file=\"mem\" -- KRODelayedRead"},
      {"bad header", idonly({1}) + "XXXX", "bad KRO header, file=\"mem\" -- KRODelayedRead"},
      {"truncated body", good.substr(0, good.size() - 3),
       "read failed, file=\"mem\" -- KRODelayedRead"},
  };
  for (const Case& c : cases) {
    TestHandle h;
    Reader r(h, c.bytes);
    EXPECT_EQ(ErrorOf([&] { KRODelayedRead(r.fp, &r.ro); }), c.error) << c.name;
  }
}

// An id naming an array, or a machine whose body is still being read, is no machine.
TEST(Delayed, ReferenceMustNameAFinishedMachine) {
  for (int tag : {KRO_DELAYED_ARRAY, KRO_DELAYED_MACHINE}) {
    TestHandle h;
    Reader r(h, Bytes().i32(1).s);
    KRODelayedEntry* e = KRODelayedInsert(nullptr, r.ro.table);
    e->tag = tag;
    e->kro = &r;  // anything: it must not be used
    EXPECT_EQ(ErrorOf([&] { KRODelayedRead(r.fp, &r.ro); }),
              "bad shared machine reference 1, file=\"mem\" -- KRODelayedRead")
        << tag;
    // Clearing the tag keeps the Reader destructor from releasing the fake object as a machine.
    e->tag = KRO_DELAYED_NONE;
  }
}

// A nested header sets the byte order of its own body only.
TEST(Delayed, NestedHeaderKeepsTheOuterByteOrder) {
  TestHandle h;
  Bytes swapped;
  swapped.swap = true;
  // Only the id word is swapped to match the outer order 2; the nested file's header and body are
  // in host order, and after the read the options still hold 2.
  swapped.i32(1);
  Bytes inner = one_state(Bytes(), 0.5f);  // host order
  Reader r(h, swapped.s + inner.s, 2);
  KRODelayedEntry* e = KRODelayedRead(r.fp, &r.ro);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(r.ro.byteorder, 2);
  EXPECT_EQ(static_cast<KRO*>(e->kro)->cls->final(static_cast<KRO*>(e->kro), 0), 0.5f);
}

// A text header nested in a body inherits that body's byte order.
TEST(Delayed, NestedTextHeaderReadsInTheOuterOrder) {
  TestHandle h;
  Bytes b;
  b.swap = true;
  // A swapped id, then a text header with no byte-order word, then a swapped body: nested in a
  // table, the text header takes order 2 from the outer stream and reads the final cost 0.25.
  b.i32(1).raw("KRO/basic\n").i32(0).i32(1).i32(0).f32(0).f32(0.25f).i32(0);
  Reader r(h, b.s, 2);
  KRODelayedEntry* e = KRODelayedRead(r.fp, &r.ro);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(r.ro.byteorder, 2);
  EXPECT_EQ(static_cast<KRO*>(e->kro)->cls->final(static_cast<KRO*>(e->kro), 0), 0.25f);
}

TEST(Delayed, ByteOrderWord) {
  struct Case {
    const char* name;
    bool table;
    int32_t byteorder;
    std::string bytes;
    int want_order;  // -1: error
  };
  Bytes sw;
  sw.swap = true;
  sw.i32(1);
  // A top-level text header (no table, order 0) reads a word that must be 1 in host order (giving
  // 1) or swapped (giving 2); a binary header with an order already set, or a nested header, reads
  // nothing and keeps the given order.
  std::vector<Case> cases = {
      {"text header, host order", false, 0, Bytes().i32(1).s, 1},
      {"text header, other order", false, 0, sw.s, 2},
      {"text header, bad word", false, 0, Bytes().i32(7).s, -1},
      {"binary header: no word", false, 2, "", 2},
      {"nested without the flag: no word", true, 0, "", 0},
  };
  for (const Case& c : cases) {
    TestHandle h;
    // The trailing "zz" leaves bytes after the word, so ftell proves the header consumed exactly
    // the word or nothing at all.
    std::string data = c.bytes + "zz";
    FILE* fp = fmemopen(data.data(), data.size(), "rb");
    KROReadOptions ro;
    KRODefaultReadOptions(&ro);
    ro.handle = h;
    ro.source = "mem";
    ro.byteorder = c.byteorder;
    KRODelayedTable* t = c.table ? KRODelayedTableCreate(h) : nullptr;
    ro.table = t;
    if (c.want_order < 0) {
      EXPECT_EQ(ErrorOf([&] { kro_check_pyl_header(fp, &ro); }),
                "unknown byte order, file=\"mem\" -- KRODelayedPYLHeader")
          << c.name;
    } else {
      EXPECT_EQ(kro_check_pyl_header(fp, &ro), 1) << c.name;
      EXPECT_EQ(ro.byteorder, c.want_order) << c.name;
      EXPECT_EQ(ftell(fp), static_cast<long>(c.bytes.size())) << c.name;
    }
    KRODelayedTableFree(t);
    fclose(fp);
  }
}

// One copy per pass, whatever the number of holders; a class without copy gives basic.
TEST(Delayed, CopyPassSharesCopies) {
  TestHandle h;
  KROPtr a(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 0.5f, 1}}, {{1, 0}}));
  kro_delayed_enter(&KROCopyTable, h);
  // Within one copy pass, a second copy of the same source returns the entry made by the first, so
  // both pointers name one object holding two references.
  KRODelayedEntry* e1 = KRODelayedCopy(a.get());
  KRO* c1 = static_cast<KRO*>(e1->kro);
  KRO* c2 = static_cast<KRO*>(KRODelayedCopy(a.get())->kro);
  kro_delayed_leave(&KROCopyTable);
  EXPECT_EQ(KROCopyTable, nullptr);
  EXPECT_EQ(c1, c2);
  EXPECT_NE(c1, a.get());
  EXPECT_EQ(c1->refcount, 2);
  EXPECT_EQ(Describe(c1), Describe(a.get()));
  // Two releases balance the two references the pass handed out.
  KRORelease(c1);
  KRORelease(c2);

  // Copying a lazy projection through kro_safe_copy yields a machine of the basic class with type
  // 0.
  KROPtr lazy(KROProject(a.get(), 1, 2));
  KROPtr c(kro_safe_copy(lazy.get()));
  EXPECT_EQ(c->cls, KROBasicClass);
  EXPECT_EQ(c->type, 0);
}

}  // namespace
