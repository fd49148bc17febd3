// A temporary file for tests: created empty, removed when the object goes.
#ifndef KRO_TESTS_SUPPORT_FILES_H
#define KRO_TESTS_SUPPORT_FILES_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

struct TempPath {
  std::string path;
  TempPath() {
    // mkstemp creates the file empty and fills in the XXXXXX; its descriptor is closed at once
    // because the file is later read and written by path.
    char tmpl[] = "/tmp/kro_test_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path = tmpl;
  }
  ~TempPath() { unlink(path.c_str()); }
  // Copying is deleted so that the path is unlinked only once.
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  std::string bytes() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& b) const {
    std::ofstream out(path, std::ios::binary);
    out << b;
  }
};

#endif
