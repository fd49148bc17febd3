// krocompilestrings: compiles every line of a text (a file, or standard input) into a
// string machine, a chain acceptor with one arc per word, and writes them in order as
// an archive: machine k is line k. Words are numbers, or symbols of the -i table (with
// -u naming the symbol that stands for words the table lacks).
//
// Lines are cut as a 100000-byte line buffer would cut them, but read in large blocks
// straight from the descriptor; the output is flushed whenever the next block must be
// waited for (and at the end), so a reader down a pipe gets each machine as soon as
// its line has arrived, without a flush per line. Each line costs its words' lookups
// and one small machine, built, written and released.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "dst/handle.h"
#include "tools/lib/archive.h"
#include "tools/lib/frame.h"
#include "tools/lib/symbols.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-i symbols", .text = "arc symbols"},
    {.option = "-u symbol", .text = "unknown symbol"},
    {.lines = kro_class_usage},
    {.lines = kro_smr_usage},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "f:i:s:u:F:?",
                                .synopsis = "[file]",
                                .usage = usage,
                                .banner = false,
                                .min_args = 0,
                                .max_args = 1};

// A line buffer of this size holds a line of at most LINE_BYTES - 2 characters and its
// newline; a line that fills it is too long.
constexpr size_t LINE_BYTES = 100000;

// Lines of a descriptor, cut where fgets with a LINE_BYTES buffer would cut them: after
// a newline, after LINE_BYTES - 1 bytes, or at the end of the input.
struct LineReader {
  int fd;
  const char* source;
  FILE* out;  // flushed before every wait for input
  char* buf;
  size_t cap, begin = 0, end = 0;
  bool eof = false;

  // The next line and its length in bytes (its newline included), or NULL at the end.
  char* next(size_t* len) {
    for (;;) {
      size_t avail = end - begin;
      size_t look = avail < LINE_BYTES - 1 ? avail : LINE_BYTES - 1;
      auto* nl = static_cast<char*>(memchr(buf + begin, '\n', look));
      if (nl || avail >= LINE_BYTES - 1 || (eof && avail > 0)) {
        char* line = buf + begin;
        *len = nl ? static_cast<size_t>(nl + 1 - line) : look;
        begin += *len;
        return line;
      }
      if (eof) return nullptr;
      memmove(buf, buf + begin, avail);
      begin = 0;
      end = avail;
      if (fflush(out) != 0) return nullptr;  // the caller finds the stream's error
      ssize_t r;
      do r = read(fd, buf + end, cap - end);
      while (r < 0 && errno == EINTR);
      if (r < 0) {  // a directory, a device error
        DSTError(KRODefaultHandle, "read failed, file=\"%s\"", source);
        return nullptr;
      }
      if (r == 0) eof = true;
      end += static_cast<size_t>(r);
    }
  }
};

bool separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A line's machine as first built: a read-only view of the line's arcs, where state j
// holds arc j and the last state is final with cost one. Written as it is, it gives a
// basic machine's file byte for byte (a class that cannot write itself is written as
// basic), without an allocation per state; the other classes copy from it.
struct Chain {
  const KROArc* arcs;
  int32_t k;  // arcs, one per word
};
const Chain& chain(KRO* m) { return *static_cast<const Chain*>(m->data); }
int32_t chain_numstates(KRO* m) { return chain(m).k + 1; }
int32_t chain_start(KRO*) { return 0; }
float chain_final(KRO* m, int32_t s) { return s == chain(m).k ? m->smr->one : m->smr->zero; }
int32_t chain_numarcs(KRO* m, int32_t s) { return s < chain(m).k; }
int32_t chain_arcs(KRO* m, int32_t s, KROArc** out) {
  *out = const_cast<KROArc*>(chain(m).arcs + s);
  return s < chain(m).k;
}
const KROArcsClass chain_arcs_class_rec = {
    .name = "chain_arcs",
    .nextarcs = kro_null_nextarcs,
    .arcsclose = kro_null_arcsclose,
    .arcsreset = kro_null_arcsreset,
    .seekpos = kro_null_seekpos,
};
KROArcs chain_arcsopen(KRO* m, int32_t s) {
  auto* a = const_cast<KROArc*>(chain(m).arcs + s);
  return {a, a, a + (s < chain(m).k), nullptr, &chain_arcs_class_rec};
}
// The view owns only the object: the arcs belong to main.
void chain_free(KRO* m) { m->handle->memfree(m->handle, m); }

KROClass chain_class_rec = {
    .name = "string chain",
    .id = 0,
    .numstates = chain_numstates,
    .start = chain_start,
    .final = chain_final,
    .potential = kro_null_potential,
    .numarcs = chain_numarcs,
    .arcs = chain_arcs,
    .arcsopen = chain_arcsopen,
    .free = chain_free,
    .props = kro_null_props,
    .cprops = KRO_CAN_SEEKPOS | KRO_CAN_ARCSPERSISTENT | KRO_CAN_NEXTARCPERSISTENT,
};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  KROClass* cls = KROBasicClass;
  SMR* smr = SMRTropical;
  const char *isyms = nullptr, *unknown = nullptr;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'i': isyms = optarg; break;
      case 'u': unknown = optarg; break;
      case 'f': cls = KROImportClass(optarg, "-f arg"); break;
      case 's': smr = SMRImport(optarg, "-s arg"); break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KROArchiveInput in = KROArchiveOpen(frame.arg(0), "r", argv[0]);
  FILE* out = stdout;
  const char* outname = "stdout";
  if (frame.output) {
    out = fopen(frame.output, "wb");
    if (!out) {
      fprintf(stderr, "%s: can't create \"%s\"\n", argv[0], frame.output);
      return 1;
    }
    outname = frame.output;
  }
  static char outbuf[1 << 20];
  setvbuf(out, outbuf, _IOFBF, sizeof outbuf);
  KROSymbolTable* table = isyms ? krosymload(isyms, 0) : nullptr;

  SYSHandle* h = KRODefaultHandle;
  constexpr size_t cap = 1 << 20;
  // One byte more than the reader fills ends the last word.
  LineReader lines = {.fd = fileno(in.fp), .source = in.source, .out = out,
                      .buf = DSTAlloc<char>(h, cap + 1), .cap = cap};
  KROArc* arcs = DSTVecCreate<KROArc>(h, 64, nullptr);  // the arcs of one line
  int lineno = 1;
  for (size_t len; char* line = lines.next(&len); lineno++) {
    // The line as a C string ends at its first zero byte.
    if (auto* zero = static_cast<char*>(memchr(line, '\0', len))) len = static_cast<size_t>(zero - line);
    if (len == LINE_BYTES - 1) {
      fflush(out);
      fprintf(stderr, "%s: input line %d too long", argv[0], lineno);
      h->memfree(h, lines.buf);
      DSTVecFree(arcs);
      krosymfree(table, 0);
      return 1;
    }
    int32_t k = 0;
    for (size_t i = 0; i < len;) {
      while (i < len && separator(line[i])) i++;
      if (i == len) break;
      size_t j = i;
      while (j < len && !separator(line[j])) j++;
      // The word is read in place: the byte after it becomes its end for the lookup.
      char after = line[j];
      line[j] = '\0';
      int32_t label = krosym2num(line + i, in.source, lineno, k + 1, table, unknown);
      line[j] = after;
      DSTVecSet(arcs, static_cast<size_t>(k), KROArc{label, label, smr->one, k + 1});
      k++;
      i = j;
    }
    Chain line_chain = {arcs, k};
    KRO* m = KROCreateObject(&line_chain, 0, &chain_class_rec, smr, h);
    if (cls != KROBasicClass) m = KROConvert(m, cls, smr);
    KROArchiveWrite(out, m, outname, lineno);
    KRORelease(m);
  }
  h->memfree(h, lines.buf);
  DSTVecFree(arcs);
  krosymfree(table, 0);
  // The last machines may still be in the buffer: a failed flush or close is a failed
  // write of the archive.
  if (fflush(out) != 0 || ferror(out) || (out != stdout && fclose(out) != 0)) {
    char label[DST_MSG_MAX / 2];
    DSTError(h, "write failed, source=\"%s\"",
             kro_archive_label(label, sizeof label, outname, lineno - 1));
    return 1;
  }
  return 0;
}
