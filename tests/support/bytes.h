// Hand-made machine files for reader tests: a byte builder that writes words in host
// order or swapped, and a load through a regular file or a pipe that names its source
// "FILE" or "pipe" in messages.
#ifndef KRO_TESTS_SUPPORT_BYTES_H
#define KRO_TESTS_SUPPORT_BYTES_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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

// Loads bytes through a temporary file, read as a regular file (source "FILE") or from
// a pipe (source "pipe"). A report is rethrown after the stream is closed.
inline KRO* LoadThrough(const std::string& bytes, bool pipe, SYSHandle* h) {
  TempPath f;
  f.write(bytes);
  std::string cmd = "cat " + f.path;
  FILE* fp = pipe ? popen(cmd.c_str(), "r") : fopen(f.path.c_str(), "rb");
  KRO* m = nullptr;
  std::string err = ErrorOf([&] { m = KROLoadStream(fp, pipe ? "pipe" : "FILE", h); });
  pipe ? pclose(fp) : fclose(fp);
  if (!err.empty()) throw KroError(err);
  return m;
}

#endif
