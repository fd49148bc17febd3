// krotopsort: renumbers the states of a machine (a file, or standard input) in
// topological order of its arcs, of its input-epsilon arcs (-i) or of its epsilon arcs
// (-e), and writes the result. A machine that is cyclic for the chosen arcs is written
// unchanged.
#include "core/dfs.h"
#include "core/file.h"
#include "shortest/topsort.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-t", .text = "full topological sort (default)"},
    {.option = "-e", .text = "topologically sort wrt (i/o) epsilon transitions"},
    {.option = "-i", .text = "topologically sort wrt input epsilon transitions"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "teiF:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  KROArcFilterFunc filter = KROAnyArcFilt;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 't': filter = KROAnyArcFilt; break;
      case 'e': filter = KROEpsArcFilt; break;
      case 'i': filter = KROIEpsArcFilt; break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  if (!kro) return 1;
  KRO* result = KROTopSort(kro, filter, 1);
  if (!result) return 1;
  frame.dump(result);
  return 0;
}
