// kroarchiveinfo: counts the acceptors, transducers, states and arcs of an archive
// (a file, or standard input). With -p every machine is passed on to standard output
// and the summary goes to standard error; with -v each machine's counts are printed
// on standard error as it is read. Totals are 64-bit: an archive may hold more than
// 2^31 states or arcs in all, and one machine more than 2^31 arcs.
#include <cinttypes>
#include <cstdio>

#include "core/kro.h"
#include "dst/handle.h"
#include "tools/lib/archive.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-p", .text = "send info to stderr, input to stdout"},
    {.option = "-v", .text = "verbose"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "pv?",
                                .synopsis = "[kro_archive]",
                                .usage = usage,
                                .banner = false,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  bool pass = false, verbose = false;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'p': pass = true; break;
      case 'v': verbose = true; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KROArchiveInput in = KROArchiveOpen(frame.arg(0), "r", nullptr);
  FILE* summary = pass ? stderr : stdout;
  int64_t acceptors = 0, transducers = 0, states = 0, arcs = 0;
  for (int n = 1;; n++) {
    KRO* m = KROArchiveRead(in.fp, in.source, n);
    if (!m) break;
    if (verbose) fprintf(stderr, "kro = %6d:    ", n);
    if (pass) KROArchivePass(stdout, m, "stdout", n);
    (m->type == 0 ? acceptors : transducers)++;
    int64_t ns = 0, na = 0;
    KROStates it = KROStatesOpen(m);
    for (int32_t s; (s = it.next(&it)) >= 0;) {
      KROArc* a;
      ns++;
      na += m->cls->arcs(m, s, &a);
    }
    it.close(&it);
    KRORelease(m);
    states += ns;
    arcs += na;
    if (verbose)
      fprintf(stderr, "# of states = %6" PRId64 ",     # of arcs = %6" PRId64 "\n", ns, na);
  }
  fprintf(summary, "%-24s\t%" PRId64 "\n", "# of acceptors", acceptors);
  fprintf(summary, "%-24s\t%" PRId64 "\n", "# of transducers", transducers);
  fprintf(summary, "%-24s\t%" PRId64 "\n", "total # of states", states);
  fprintf(summary, "%-24s\t%" PRId64 "\n", "total # of arcs", arcs);
  return 0;
}
