// Hand-made machine files for reader tests: a byte builder that writes words in host
// order or swapped, a load through a regular file or a pipe that names its source
// "FILE" in messages either way, and the table check of malformed files.
#ifndef KRO_TESTS_SUPPORT_BYTES_H
#define KRO_TESTS_SUPPORT_BYTES_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file.h"
#include "support/files.h"
#include "support/test_handle.h"

struct Bytes {
  std::string s;
  bool swapped = false;  // words, halves and floats go in the other byte order

  Bytes& raw(const void* p, size_t n) {
    s.append(static_cast<const char*>(p), n);
    return *this;
  }
  Bytes& unit(const void* p, size_t n) {
    char b[4];
    memcpy(b, p, n);
    if (swapped)
      for (size_t i = 0; i < n / 2; i++) std::swap(b[i], b[n - 1 - i]);
    return raw(b, n);
  }
  Bytes& i8(int8_t v) { return raw(&v, 1); }
  Bytes& i16(int16_t v) { return unit(&v, 2); }
  Bytes& i32(int32_t v) { return unit(&v, 4); }
  Bytes& u32(uint32_t v) { return unit(&v, 4); }
  Bytes& f32(float v) { return unit(&v, 4); }
  Bytes& arc(int32_t i, int32_t o, float c, int32_t d) { return i32(i).i32(o).f32(c).i32(d); }
  // A binary header: "KRO\n" and the class id, or "KR4\n" with a semiring id too.
  Bytes& header(int32_t cls, int32_t smr = 3) {
    if (smr == 3) return raw("KRO\n", 4).i32(cls);
    return raw("KR4\n", 4).i32(cls).i32(smr);
  }
  Bytes& text(const std::string& line) { return raw(line.data(), line.size()); }
};

inline Bytes SwappedBytes() {
  Bytes b;
  b.swapped = true;
  return b;
}

// Loads bytes through a temporary file, read as a regular file or from a pipe (source
// "FILE" in both). A report is rethrown after the stream is closed.
inline KRO* LoadThrough(const std::string& bytes, bool pipe, SYSHandle* h) {
  TempPath f;
  f.write(bytes);
  std::string cmd = "cat " + f.path;
  FILE* fp = pipe ? popen(cmd.c_str(), "r") : fopen(f.path.c_str(), "rb");
  KRO* m = nullptr;
  std::string err = ErrorOf([&] { m = KROLoadStream(fp, "FILE", h); });
  pipe ? pclose(fp) : fclose(fp);
  if (!err.empty()) throw KroError(err);
  return m;
}

// A malformed file and the message loading it must end with.
struct LoadCase {
  const char* name;
  std::string bytes;
  std::string message;
};

// Loads every case from a regular file and from a pipe, each with a handle of its own.
inline void ExpectLoadErrors(const std::vector<LoadCase>& cases) {
  for (const LoadCase& c : cases) {
    for (bool pipe : {false, true}) {
      TestHandle h;
      EXPECT_EQ(ErrorOf([&] { KRORelease(LoadThrough(c.bytes, pipe, h)); }), c.message)
          << c.name << (pipe ? " (pipe)" : " (file)");
    }
  }
}

#endif
