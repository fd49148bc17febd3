/*
 * Tests the system handle layer: default diagnostics and their exact text, size arithmetic that
 * reports overflow, zero-sized and very large allocations, the fill and byte-swap helpers, and
 * dst_memmapalloc, which maps a region of a stream or falls back to reading it. Anything that ends
 * the process or changes the global default handle runs in a child through RunInChild, while
 * ErrorOf captures what a TestHandle reports. TempFile provides a known byte pattern so data can
 * be checked at any offset.
 */
#include "dst/handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "support/test_handle.h"

namespace {

TEST(Handle, DefaultDiagnosticsAreByteExact) {
  struct Row {
    const char* name;
    const char* progname;
    void (*op)(SYSHandle*, const char*);
    int status;
    const char* err;
  } rows[] = {
      {"warning without progname", nullptr, dst_warning, 0, "WARNING: disk low.\n"},
      {"warning with progname", "krotest", dst_warning, 0, "krotest: WARNING: disk low.\n"},
      {"info", "krotest", dst_info, 0, "krotest: disk low.\n"},
      {"error ends with status 1", "krotest", dst_error, 1, "krotest: ERROR: disk low.\n"},
      {"error without progname", nullptr, dst_error, 1, "ERROR: disk low.\n"},
  };
  for (const Row& r : rows) {
    // The child sets the global progname, so the change never reaches the parent or later rows.
    ChildResult c = RunInChild([&] {
      kro_default_handle_rec.progname = r.progname;
      r.op(KRODefaultHandle, "disk low");
    });
    EXPECT_EQ(c.status, r.status) << r.name;
    EXPECT_EQ(c.err, r.err) << r.name;
    EXPECT_EQ(c.out, "") << r.name;
  }
}

TEST(Handle, DefaultRecordsAndSysfree) {
  EXPECT_STREQ(KRODefaultHandle->name, "kro");
  EXPECT_EQ(KRODefaultHandle->align, 4u);
  EXPECT_STREQ(SYSDefaultHandle->name, "default");
  EXPECT_EQ(SYSDefaultHandle->align, 8u);
  ChildResult c = RunInChild([] { SYSDefaultHandle->sysfree(SYSDefaultHandle); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "ERROR: no free method specified for \"default\" system handler.\n");
}

TEST(Handle, FormattingHelperCutsLongMessages) {
  TestHandle h;
  std::string big(10000, 'x');
  std::string msg = ErrorOf([&] { DSTError(h, "bad %s -- F", big.c_str()); });
  // The 10000-character message is cut to DST_MSG_MAX less one for the terminator.
  EXPECT_EQ(msg.size(), DST_MSG_MAX - 1u);
  DSTWarning(h, "w %d", 3);
  DSTInfo(h, "i %s", "x");
  // The TestHandle records warnings and infos and lets the test go on.
  EXPECT_EQ(h.warnings().at(0), "w 3");
  EXPECT_EQ(h.infos().at(0), "i x");
}

TEST(Handle, SizeOverflowIsAnAllocationFailure) {
  TestHandle h;
  // SIZE_MAX / 2 times 3 and SIZE_MAX + 1 would wrap in size_t; both are reported as allocation
  // failures instead.
  EXPECT_EQ(ErrorOf([&] { DSTSizeMul(h, SIZE_MAX / 2, 3); }), "memory allocation failed");
  EXPECT_EQ(ErrorOf([&] { DSTSizeAdd(h, SIZE_MAX, 1); }), "memory allocation failed");
  EXPECT_EQ(DSTSizeMul(h, 1000, 1000), 1000000u);
}

TEST(Handle, ZeroSizeAllocationsStayValid) {
  void* p = dst_memalloc(KRODefaultHandle, 0);
  ASSERT_NE(p, nullptr);
  p = dst_memrealloc(KRODefaultHandle, p, 0);  // must not free p behind our back
  ASSERT_NE(p, nullptr);
  dst_memfree(KRODefaultHandle, p);
  dst_memfree(KRODefaultHandle, nullptr);
  void* z = dst_clralloc(KRODefaultHandle, 0, 4);
  ASSERT_NE(z, nullptr);
  dst_memfree(KRODefaultHandle, z);
}

// Large blocks are advised toward huge pages; growing and shrinking them (in place or
// by moving) must keep every byte.
TEST(Handle, LargeBlocksKeepTheirBytesThroughGrowth) {
  // 5 MiB as 1310720 32-bit words.
  constexpr size_t kWords = (size_t{5} << 20) / sizeof(uint32_t);
  auto* p = static_cast<uint32_t*>(dst_memalloc(KRODefaultHandle, kWords * sizeof(uint32_t)));
  ASSERT_NE(p, nullptr);
  // Each word's value depends on its index, so a lost or shifted word shows up as bad.
  for (size_t i = 0; i < kWords; i++) p[i] = static_cast<uint32_t>(i * 2654435761u);
  for (size_t words : {kWords * 3, kWords * 7, kWords / 2}) {
    p = static_cast<uint32_t*>(dst_memrealloc(KRODefaultHandle, p, words * sizeof(uint32_t)));
    ASSERT_NE(p, nullptr);
    // Only the first kWords words carry the pattern, since tails added by growth hold 1s; the
    // final shrink to half keeps kWords / 2 of them.
    size_t kept = std::min(words, kWords);
    size_t bad = 0;
    for (size_t i = 0; i < kept; i++) bad += p[i] != static_cast<uint32_t>(i * 2654435761u);
    EXPECT_EQ(bad, 0u) << words;
    for (size_t i = kept; i < words; i++) p[i] = 1;  // the new part is usable
  }
  dst_memfree(KRODefaultHandle, p);
}

TEST(Handle, MemSetAllElementSizes) {
  for (size_t size : {1, 2, 3, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 7}) {
    // dst fits five copies of any size tried, with room after them for the 0xEE guard byte.
    unsigned char value[64], dst[64 * 5 + 1];
    for (size_t i = 0; i < size; i++) value[i] = static_cast<unsigned char>(i * 7 + 1);
    memset(dst, 0xEE, sizeof dst);
    DSTMemSet(dst, 5, value, size);
    for (size_t k = 0; k < 5; k++) EXPECT_EQ(memcmp(dst + k * size, value, size), 0) << size;
    EXPECT_EQ(dst[5 * size], 0xEE) << "wrote past the end, size " << size;
    DSTMemSet(dst, 0, value, size);  // n = 0 writes nothing
  }
}

TEST(Handle, ByteSwaps) {
  unsigned char a[3] = {1, 2, 3}, b[3];
  DSTByteSwap(b, a, 3);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(b[2], 1);
  // Source and destination may be the same buffer.
  DSTByteSwap(a, a, 3);
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(a[2], 1);
  DSTByteSwap(a, a, 1);
  DSTByteSwap(a, a, 0);
  EXPECT_EQ(a[0], 3);

  EXPECT_EQ(DSTIntSwap(0x01020304), 0x04030201);
  EXPECT_EQ(DSTUIntSwap(0xA1B2C3D4u), 0xD4C3B2A1u);
  int16_t s;
  unsigned char sb[2] = {0x80, 0xFF};
  // The bytes are placed by memcpy, so the check holds whatever byte order the platform uses.
  memcpy(&s, sb, 2);
  int16_t r = DSTShortSwap(s);
  unsigned char rb[2];
  memcpy(rb, &r, 2);
  EXPECT_EQ(rb[0], 0xFF);
  EXPECT_EQ(rb[1], 0x80);
  EXPECT_EQ(DSTUShortSwap(0x1234), 0x3412);
  EXPECT_EQ(DSTFltSwap(DSTFltSwap(1.5f)), 1.5f);
  // NaN never equals itself, so its round trip is checked with isnan.
  EXPECT_TRUE(std::isnan(DSTFltSwap(DSTFltSwap(NAN))));

  int32_t v[3] = {1, 2, 0x7f000000}, w[3];
  // Element size 4, count 3: each int's bytes are reversed, so 1 becomes 0x01000000 and 0x7f000000
  // becomes 0x7f.
  DSTNByteSwap(w, v, 4, 3);
  EXPECT_EQ(w[0], 0x01000000);
  EXPECT_EQ(w[2], 0x7f);
  uint16_t sv[2] = {0x0102, 0x0304};
  DSTNByteSwap(sv, sv, 2, 2);
  EXPECT_EQ(sv[0], 0x0201);
  EXPECT_EQ(sv[1], 0x0403);
}

// A temporary file holding the bytes 0..n-1 (mod 251).
struct TempFile {
  std::string path;
  explicit TempFile(size_t n) {
    char tmpl[] = "/tmp/kro_mmap_XXXXXX";
    // mkstemp replaces the Xs in tmpl with a unique name and opens the file.
    int fd = mkstemp(tmpl);
    path = tmpl;
    std::string data(n, '\0');
    for (size_t i = 0; i < n; i++) data[i] = static_cast<char>(i % 251);
    EXPECT_EQ(write(fd, data.data(), n), static_cast<ssize_t>(n));
    close(fd);
  }
  ~TempFile() { unlink(path.c_str()); }
};

TEST(Handle, MemMapRegularFileAtAlignedPosition) {
  TestHandle h(4);
  TempFile f(10000);
  FILE* fp = fopen(f.path.c_str(), "rb");
  // 4100 is a multiple of alignment 4, so the region is mapped rather than read.
  fseek(fp, 4100, SEEK_SET);  // inside the second page
  DSTMemMap* m = dst_memmapalloc(h, fp, 1000);
  ASSERT_NE(m->map, DST_MEMMAP_READ);
  EXPECT_EQ(m->free, memmapfree1);
  EXPECT_EQ(static_cast<unsigned char*>(m->data)[0], 4100 % 251);
  // The mapping starts at the page boundary at or below 4100, so data lies 4100 mod page size
  // bytes into it.
  EXPECT_EQ(static_cast<char*>(m->data) - static_cast<char*>(m->map->base),
            4100 % sysconf(_SC_PAGESIZE));
  // The stream is moved past the 1000 bytes taken, as a read would move it.
  EXPECT_EQ(ftell(fp), 5100);
  fclose(fp);  // the block outlives the stream
  EXPECT_EQ(static_cast<unsigned char*>(m->data)[999], 5099 % 251);
  m->free(m);
  EXPECT_EQ(h.live(), 0u);
}

TEST(Handle, MemMapFallsBackToReading) {
  TestHandle h(4);
  TempFile f(100);
  FILE* fp = fopen(f.path.c_str(), "rb");
  fseek(fp, 6, SEEK_SET);  // not a multiple of the alignment
  DSTMemMap* m = dst_memmapalloc(h, fp, 10);
  EXPECT_EQ(m->map, DST_MEMMAP_READ);
  EXPECT_EQ(m->free, memmapfree2);
  EXPECT_EQ(static_cast<unsigned char*>(m->data)[0], 6);
  EXPECT_EQ(ftell(fp), 16);
  m->free(m);
  fclose(fp);

  // A pipe cannot be mapped, so it is read too; only 4 of its 6 bytes are taken.
  FILE* p = popen("printf abcdef", "r");
  m = dst_memmapalloc(h, p, 4);
  EXPECT_EQ(m->map, DST_MEMMAP_READ);
  EXPECT_EQ(memcmp(m->data, "abcd", 4), 0);
  m->free(m);
  pclose(p);
  EXPECT_EQ(h.live(), 0u);
}

TEST(Handle, MemMapPastEndOfFileIsReported) {
  TestHandle h(4);
  TempFile f(100);
  FILE* fp = fopen(f.path.c_str(), "rb");
  fseek(fp, 8, SEEK_SET);
  // At offset 8 the mapping form is tried, and a region reaching byte 208 of a 100-byte file is
  // reported.
  std::string msg = ErrorOf([&] { dst_memmapalloc(h, fp, 200); });
  EXPECT_NE(msg.find("-- memmapalloc"), std::string::npos) << msg;
  fseek(fp, 9, SEEK_SET);  // read form: a short read
  msg = ErrorOf([&] { dst_memmapalloc(h, fp, 200); });
  EXPECT_NE(msg.find("read failed"), std::string::npos) << msg;
  fclose(fp);
  // Neither failed call leaves a block behind.
  EXPECT_EQ(h.live(), 0u);
}

}  // namespace
