// krodraw: writes a machine (a file, or standard input) as a graph description in the
// dot language, with labels from symbol tables, to standard output or the -F file.
#include <cstdio>
#include <cstdlib>

#include "core/file.h"
#include "tools/lib/dot.h"
#include "tools/lib/frame.h"
#include "tools/lib/symbols.h"
#include "tools/lib/text.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-i symbols", .text = "input arc symbols"},
    {.option = "-o symbols", .text = "output arc symbols"},
    {.option = "-s symbols", .text = "state symbols"},
    {.option = "-w x", .text = "set width to x in."},
    {.option = "-h y", .text = "set height to y in."},
    {.option = "-f n", .text = "set fontsize to n"},
    {.option = "-t string", .text = "set title string"},
    {.option = "-n x", .text = "set nodesep to x (default: 0.25)"},
    {.option = "-r y", .text = "set ranksep to y (default: 0.40)"},
    {.option = "-p", .text = "portrait"},
    {.option = "-v", .text = "draw vertical (top-to-bottom)"},
    {.option = "-c n", .text = "# of chars/cost (5)"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
// Every option except -p and -v takes an argument, marked by a colon; the program reads at most
// one machine file.
constexpr KROProgram program = {.optstring = "c:i:o:s:w:h:f:t:n:r:pvF:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

// Reads a float with "%g"; text that does not convert leaves the value alone.
void read_float(const char* text, float* value) {
  float v;
  // sscanf stops at the first character that cannot belong to a float, so "-w 7in" gives 7, while
  // "-w in" keeps the default 8.5.
  if (sscanf(text, "%g", &v) == 1) *value = v;
}

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  const char *isyms = nullptr, *osyms = nullptr, *statesyms = nullptr, *title = nullptr;
  // These are the defaults, with width, height and the separations in inches; a -w, -h, -n or -r
  // value that does not convert leaves the default in place.
  float width = 8.5f, height = 11, nodesep = 0.25f, ranksep = 0.4f;
  int fontsize = 14, costchars = 5, portrait = 0, vertical = 0;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'i': isyms = optarg; break;
      case 'o': osyms = optarg; break;
      case 's': statesyms = optarg; break;
      case 'w': read_float(optarg, &width); break;
      case 'h': read_float(optarg, &height); break;
      case 'f': fontsize = KROOptionInt(optarg); break;
      case 't': title = optarg; break;
      case 'n': read_float(optarg, &nodesep); break;
      case 'r': read_float(optarg, &ranksep); break;
      case 'p': portrait = 1; break;
      case 'v': vertical = 1; break;
      case 'c': costchars = KROOptionInt(optarg); break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  // Without -t the title is the machine's file argument, or empty when no file is named.
  if (!title) title = frame.nargs() > 0 ? frame.arg(0) : "";
  KROHeld kro(frame.load(0));
  // If the load gives no machine, the program ends with status 1 before any output file is
  // created.
  if (!kro.get()) return 1;
  // For a type 0 machine (kroinfo counts only type 1 as a transducer), an -o table given without
  // -i moves to the input side, so it is the table KRODot receives as its input symbols.
  if (kro->type == 0 && osyms && !isyms) {
    isyms = osyms;
    osyms = nullptr;
  }
  KROOwnedTables tables(1);
  if (isyms) tables.isyms = krosymload(isyms, 1);
  if (osyms) tables.osyms = krosymload(osyms, 1);
  if (statesyms) tables.states = krosymload(statesyms, 1);
  FILE* out = stdout;
  if (frame.output) {
    // The file is opened in binary mode, and only after the machine and all symbol tables have
    // loaded.
    out = fopen(frame.output, "wb");
    if (!out) {
      fprintf(stderr, "%s: create failed, file=\"%s\"\n", argv[0], frame.output);
      return 1;
    }
  }
  KRODot(kro.get(), out, width, height, fontsize, title, nodesep, ranksep, portrait, vertical,
         costchars, tables.isyms, tables.osyms, tables.states);
  // The error state is checked before fclose, since the stream cannot be queried after closing; a
  // failing fclose also counts as a failed write.
  bool failed = fflush(out) != 0 || ferror(out);
  if (fclose(out) != 0 || failed)
    DSTError(KRODefaultHandle, "write failed, file=\"%s\" -- krodraw",
             frame.output ? frame.output : "stdout");
  return 0;
}
