// kroencode: encodes a machine with a key machine file, or decodes it (-d). A key
// file that does not exist is written with the key that encoding built; an existing
// one is read, and when encoding added codes to it, it is replaced (a temporary file
// in the same folder renamed over it) so that every machine encoded with it stays
// decodable. A key that gained nothing is left untouched.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/file.h"
#include "det/encode.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-d", .text = "decode (default: encode)"},
    {.option = "-c", .text = "encode/decode costs; encodes as costless KRO"},
    {.option = "-l", .text = "encode/decode labels; encodes as acceptor"},
    {.option = "-F file", .text = "encoded/decoded KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "cdlF:?",
                                .synopsis = "input_kro key_kro",
                                .usage = usage,
                                .banner = true,
                                .min_args = 2,
                                .max_args = 2};

// The number of codes of a key (arcs of its state 0), -1 when it has no state.
int32_t ncodes(KRO* key) {
  if (!key || !KROTestClass(key->cls, KRO_CAN_NUMSTATES) || key->cls->numstates(key) < 1)
    return -1;
  KROArc* arcs = nullptr;
  return key->cls->arcs(key, 0, &arcs);
}

// Writes key over path through a temporary file in the same folder, keeping the
// file's permissions; the old key stays whole until the rename.
void replace_key(const char* path, KRO* key) {
  std::string tmp = std::string(path) + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    DSTError(KRODefaultHandle, "cannot create a temporary file beside \"%s\" -- kroencode", path);
    exit(1);
  }
  struct stat st;
  if (stat(path, &st) == 0) fchmod(fd, st.st_mode & 07777);
  close(fd);
  KRODump(tmp.c_str(), key);
  if (rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    DSTError(KRODefaultHandle, "cannot replace the key file \"%s\" -- kroencode", path);
    exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  KROEncodeOptions opts;
  KRODefaultEncodeOptions(&opts);
  KRO* key = nullptr;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'd': opts.flags |= KRO_ENCODE_DECODE; break;
      case 'c': opts.flags |= KRO_ENCODE_COSTS; break;
      case 'l': opts.flags |= KRO_ENCODE_LABELS; break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  opts.key = &key;
  opts.mode = 1;
  KRO* kro = frame.load(0);
  const char* keyfile = frame.arg(1);
  bool existed = false;
  if (FILE* probe = fopen(keyfile, "rb")) {
    fclose(probe);
    existed = true;
    key = KROLoad(keyfile);
  } else if (errno != ENOENT) {
    KROLoad(keyfile);  // a key that exists but cannot be read is reported, not replaced
  }
  int32_t before = ncodes(key);
  KRO* result = KROOptEncode(kro, &opts);
  if (!existed)
    KRODump(keyfile, key);
  else if (ncodes(key) != before)
    replace_key(keyfile, key);
  frame.dump(result);
  KRORelease(key);
  return 0;
}
