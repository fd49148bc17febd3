// Helpers of the grammar class tests: a byte builder for hand-made bodies in either
// byte order, and loading bytes through a file so that readers know its size.
#ifndef KRO_TESTS_GRAMMAR_GRAMMAR_SUPPORT_H
#define KRO_TESTS_GRAMMAR_GRAMMAR_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file.h"
#include "core/kro.h"
#include "support/test_handle.h"

// Words are written in host order, or byte-swapped when swap is set (a file from a
// host of the other byte order); text goes as it is.
struct Bytes {
  std::string s;
  bool swap = false;
  Bytes& raw(const std::string& t) {
    s += t;
    return *this;
  }
  Bytes& word(const void* p) {
    char b[4];
    memcpy(b, p, 4);
    if (swap) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
    s.append(b, 4);
    return *this;
  }
  Bytes& i32(int32_t v) { return word(&v); }
  Bytes& f32(float v) { return word(&v); }
  // A binary header of the tropical semiring.
  Bytes& bin(int32_t cls) { return raw(std::string("KRO\n", 4)).i32(cls); }
  Bytes& text(const std::string& cls) { return raw("KRO/" + cls + "\n"); }
  // A basic body: one state per entry of finals, no arcs but the given single arc from
  // state 0 (label, cost, destination) when label is not 0.
  Bytes& basic(int32_t type, int32_t nstates, int32_t start) {
    return i32(type).i32(nstates).i32(start);
  }
  Bytes& state(float final, std::initializer_list<std::initializer_list<float>> arcs = {}) {
    f32(0).f32(final).i32(static_cast<int32_t>(arcs.size()));
    for (auto a : arcs) {
      auto it = a.begin();
      i32(static_cast<int32_t>(it[0])).i32(static_cast<int32_t>(it[1])).f32(it[2]);
      i32(static_cast<int32_t>(it[3]));
    }
    return *this;
  }
};

// The machine in bytes, read from a temporary file named F in messages; the error
// (thrown by the test handle) passes through after the file is closed.
inline KRO* LoadBytes(const std::string& bytes, SYSHandle* h) {
  FILE* fp = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), fp);
  rewind(fp);
  KRO* m = nullptr;
  try {
    m = KROLoadStream(fp, "F", h);
  } catch (...) {
    fclose(fp);
    throw;
  }
  fclose(fp);
  return m;
}

// The error that loading bytes ends with, "" when it loads (the machine is released).
inline std::string LoadError(const std::string& bytes, SYSHandle* h) {
  return ErrorOf([&] { KRORelease(LoadBytes(bytes, h)); });
}

#endif
