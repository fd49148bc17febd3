// kroarchivesplit: writes every machine of an archive (a file, or standard input) to a
// file of its own, named by a root, the machine's number in a field of the given width
// and an extension: 0001.kro, 0002.kro, ... by default. Names are formatted to their
// measured length, so a long root or extension is never cut or overrun.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "core/file.h"
#include "core/kro.h"
#include "dst/handle.h"
#include "tools/lib/archive.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-n N", .text = "numeric field size (def: 4)"},
    {.option = "-r root", .text = "root name (def: \"\")"},
    {.option = "-x ext", .text = "extension name (def: \".kro\")"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "n:r:x:?",
                                .synopsis = "[kro_archive]",
                                .usage = usage,
                                .banner = false,
                                .min_args = 0,
                                .max_args = 1,
                                .preamble = "\nReturns:\n <root_name>0001.kro, <root_name>0002.kro, ...\n\n"};

int64_t digits(int n) {
  int64_t d = 1;
  for (; n >= 10; n /= 10) d++;
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  int width = 4;
  const char *root = "", *ext = ".kro";
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'n': width = KROOptionInt(optarg); break;
      case 'r': root = optarg; break;
      case 'x': ext = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KROArchiveInput in = KROArchiveOpen(frame.arg(0), "rb", nullptr);
  SYSHandle* h = KRODefaultHandle;
  char* name = nullptr;
  size_t cap = 0;
  for (int n = 1;; n++) {
    KRO* m = KROArchiveRead(in.fp, in.source, n);
    if (!m) break;
    // The length is known before anything is formatted: the number takes at least its
    // digits and at most the field width (|width| when negative, which pads on the
    // right). No file system takes a name of PATH_MAX bytes, and formatting a huge
    // field only to fail would take seconds.
    int64_t field = width < 0 ? -static_cast<int64_t>(width) : width;
    int64_t len = static_cast<int64_t>(strlen(root)) + std::max<int64_t>(field, digits(n)) +
                  static_cast<int64_t>(strlen(ext));
    if (len >= PATH_MAX) {
      KRORelease(m);
      DSTError(h, "file name too long, root=\"%s\", width %d, extension \"%s\" -- kroarchivesplit",
               root, width, ext);
      break;
    }
    if (static_cast<size_t>(len) >= cap) {
      h->memfree(h, name);
      cap = static_cast<size_t>(len) + 1;
      name = DSTAlloc<char>(h, cap);
    }
    snprintf(name, cap, "%s%0*d%s", root, width, n, ext);
    KRODump(name, m);
    KRORelease(m);
  }
  h->memfree(h, name);
  return 0;
}
