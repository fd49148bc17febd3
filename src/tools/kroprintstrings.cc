// kroprintstrings: prints the best string of every machine of an archive (a file, or
// standard input), or with -n its N best strings, one line per string: the labels of
// the input side (-1, -i) or the output side (-2, -o) each followed by a blank, with -c
// a tab and the path's cost. With -p the strings go to standard error and every
// machine is passed on to standard output, so the program can sit inside a pipe.
//
// Each machine costs one best-path search (for N > 1 over its projection on the
// printed side with epsilons removed, so that paths differing only in the other side
// or in epsilons do not crowd out other strings) and the length of the paths printed;
// a machine that is a single path (a string machine) is printed as it stands, without
// the search. The threshold of the search is the machine semiring's zero: no path is
// cut, in every semiring.
#include <sys/stat.h>

#include <cstdio>

#include "core/kro.h"
#include "core/semiring.h"
#include "det/rmepsilon.h"
#include "dst/containers.h"
#include "dst/handle.h"
#include "lazy/project.h"
#include "ops/bestpath.h"
#include "tools/lib/archive.h"
#include "tools/lib/frame.h"
#include "tools/lib/numtext.h"
#include "tools/lib/symbols.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-1", .text = "print input symbols"},
    {.option = "-2", .text = "print output symbols"},
    {.option = "-c", .text = "print cost"},
    {.option = "-h", .text = "print header"},
    {.option = "-i symbols", .text = "input arc symbols"},
    {.option = "-n N", .text = "return N-best paths"},
    {.option = "-o symbols", .text = "output arc symbols"},
    {.option = "-p", .text = "send strings to stderr, input to stdout"},
    {.option = "-u", .text = "return uniq strings (with -n)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "chi:n:o:pu12?",
                                .synopsis = "[kro_archive]",
                                .usage = usage,
                                .banner = false,
                                .min_args = 0,
                                .max_args = 1};

// The text of the strings, gathered in a buffer of its own and handed to the stream a
// machine at a time: a line is many short pieces (a symbol, a blank), each a plain
// copy here.
struct Text {
  FILE* out;
  char* buf;
  size_t len = 0;
  static constexpr size_t CAP = 1 << 16;

  // Room for one symbol and its blank, or one cost and its tab, after every append.
  void room() {
    if (len > CAP - KRO_SYMBOL_MAX - SMR_COST_TEXT_MAX - 2) drain();
  }
  void drain() {
    if (len) fwrite(buf, 1, len, out);
    len = 0;
  }
  void put(char c) {
    buf[len++] = c;
    room();
  }
  void cost(SMR* smr, float w) {
    buf[len++] = '\t';
    len += static_cast<size_t>(kro_format_cost(smr, buf + len, w));
    room();
  }
  // The label's text (its number without a table) and a blank; false after reporting a
  // number the table lacks. Before a table's lookup, which may end the program, the
  // text so far goes to the stream, where the exit finds it.
  bool label(int32_t label, KROSymbolTable* syms) {
    if (syms) drain();
    char* at = buf + len;
    char* end = syms ? kronum2sym(label, syms, at) : at + kro_format_int(label, at);
    if (!end) return false;
    *end++ = ' ';
    len = static_cast<size_t>(end - buf);
    room();
    return true;
  }
};

// Prints the path of paths that begins with arc (an arc of its start state): the labels
// of the side (1 input, otherwise output), epsilons left out, each followed by a blank;
// with printcost a tab and the cost. Arc costs are combined by the machine semiring's
// times starting from cost, and the final cost is added as a tropical times adds it,
// which is the path's cost in every semiring whose one is 0 and whose times adds. The
// path ends at the first final state; a state without arcs ends it too.
void printpath(KRO* paths, KROArc arc, Text& out, KROSymbolTable* syms, int side, float cost,
               int printcost) {
  KROClass* cls = paths->cls;
  SMR* smr = paths->smr;
  for (;;) {
    float f = cls->final(paths, arc.nextstate);
    int32_t label = side == 1 ? arc.ilabel : arc.olabel;
    if (label != 0 && !out.label(label, syms)) return;
    cost = smr->times(smr, cost, arc.cost);
    if (!smr->equal(smr, f, smr->zero)) {
      if (printcost) out.cost(smr, SMRTropical->times(SMRTropical, cost, f));
      return;
    }
    // The arc is copied: a class may hand out its arcs in one buffer per machine.
    KROArc* next;
    if (cls->arcs(paths, arc.nextstate, &next) <= 0) return;
    arc = *next;
  }
}

// The line of a machine that yielded no string on a side: with printcost a tab and the
// final cost of the start state (the semiring's zero without one).
void printnullpath(KRO* paths, Text& out, int printcost) {
  if (printcost) {
    int32_t start = paths->cls->start(paths);
    out.cost(paths->smr, start >= 0 ? paths->cls->final(paths, start) : paths->smr->zero);
  }
  out.put('\n');
}

// Whether m is its own best path: from the start state every state up to the first
// final one has exactly one arc, the final one has none, and the path's weight is not
// the semiring's zero. Such a machine (every string machine is one) has that one
// successful path, which the search would return as it stands; printing it directly
// saves the search. At most numstates steps, so a cycle of one-arc states ends the walk.
bool single_path(KRO* m) {
  KROClass* cls = m->cls;
  SMR* smr = m->smr;
  if (!KROTestClass(cls, KRO_CAN_NUMSTATES) || !SMRTest(smr, SMR_PROP_PATH)) return false;
  int32_t s = cls->start(m);
  if (s < 0) return false;
  float w = smr->one;
  for (int32_t steps = cls->numstates(m); steps >= 0; steps--) {
    float f = cls->final(m, s);
    KROArc* a;
    int32_t n = cls->arcs(m, s, &a);
    if (!smr->equal(smr, f, smr->zero))
      return n == 0 && !smr->equal(smr, smr->times(smr, w, f), smr->zero);
    if (n != 1) return false;
    w = smr->times(smr, w, a->cost);
    s = a->nextstate;
  }
  return false;
}

// Reports the strings' stream as failed.
void write_failed(bool pass) {
  DSTError(KRODefaultHandle, "write failed, file=\"%s\" -- kroprintstrings",
           pass ? "stderr" : "stdout");
}

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  bool input = false, output = false, header = false, pass = false;
  int printcost = 0, unique = 0;
  int32_t npaths = 1;
  const char *isyms = nullptr, *osyms = nullptr;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case '1': input = true; break;
      case '2': output = true; break;
      case 'c': printcost = 1; break;
      case 'h': header = true; break;
      case 'i': isyms = optarg; input = true; break;
      case 'n': npaths = KROOptionInt(optarg); break;
      case 'o': osyms = optarg; output = true; break;
      case 'p': pass = true; break;
      case 'u': unique = 1; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KROArchiveInput in = KROArchiveOpen(frame.arg(0), "r", nullptr);
  // Each machine's strings are flushed at once when the archive arrives through a pipe
  // or a terminal, whose next machine may keep us waiting; a regular file never does,
  // and its strings leave in large blocks.
  struct stat st;
  bool flush = fstat(fileno(in.fp), &st) != 0 || !S_ISREG(st.st_mode);
  FILE* stream = pass ? stderr : stdout;
  static char streambuf[1 << 16];
  setvbuf(stream, streambuf, _IOFBF, sizeof streambuf);
  SYSHandle* h = KRODefaultHandle;
  Text out = {.out = stream, .buf = DSTAlloc<char>(h, Text::CAP)};
  KROSymbolTable* itable = isyms ? krosymload(isyms, 1) : nullptr;
  KROSymbolTable* otable = osyms ? krosymload(osyms, 1) : nullptr;
  int k = 1;
  for (;; k++) {
    KRO* m = KROArchiveRead(in.fp, in.source, k);
    if (!m) break;
    if (header) {
      out.drain();
      fprintf(stream, "--- file = %s, kro = %d ---\n", in.source, k);
    }
    if (npaths > 1 && (!input || !output))
      m = KRORmEpsilon(KROProject(m, input ? 1 : 2, 1), 1);
    KRO* paths;
    if (npaths == 1 && single_path(m)) {
      paths = KRORetain(m);
    } else {
      paths = KROBestPaths(m, npaths, m->smr->zero, 0x7fffffff, unique);
    }
    if (pass) (flush ? KROArchivePass : KROArchiveWrite)(stdout, m, in.source, k);
    KRORelease(m);
    int istrings = 0, ostrings = 0;
    int32_t start = paths->cls->start(paths);
    if (start >= 0) {
      // The start state's arcs are fetched again for every path, since walking a path
      // may reuse the buffer they came in.
      KROArc* arcs;
      for (int32_t a = 0; a < paths->cls->arcs(paths, start, &arcs); a++) {
        KROArc first = arcs[a];
        if (input) {
          printpath(paths, first, out, itable, 1, 0, printcost);
          out.put('\n');
          istrings++;
        }
        if (output) {
          printpath(paths, first, out, otable, 2, 0, printcost);
          out.put('\n');
          ostrings++;
        }
      }
      if (npaths > 1) out.put('\n');
    }
    if (input && istrings == 0) printnullpath(paths, out, printcost);
    if (output && ostrings == 0) printnullpath(paths, out, printcost);
    KRORelease(paths);
    // In the stream before the next read, whose failure ends the program.
    out.drain();
    if (flush && fflush(stream) != 0) write_failed(pass);
  }
  out.drain();
  h->memfree(h, out.buf);
  krosymfree(itable, 1);
  krosymfree(otable, 1);
  if (fflush(stream) != 0 || ferror(stream)) write_failed(pass);
  // The last machines passed on may still be in the buffer.
  if (pass && (fflush(stdout) != 0 || ferror(stdout))) {
    char label[DST_MSG_MAX / 2];
    DSTError(h, "write failed, source=\"%s\"", kro_archive_label(label, sizeof label, in.source, k - 1));
  }
  return 0;
}
