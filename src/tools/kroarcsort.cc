// kroarcsort: writes a machine with the arcs of every state sorted by input label, by
// output label, or by cost under the machine's semiring (the last option wins). A
// class that keeps its own arc order is converted to basic first.
#include "core/dfs.h"
#include "lazy/arcsort.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-i", .text = "sort by (ilabel, olabel, nextstate)"},
    {.option = "-o", .text = "sort by (olabel, ilabel, nextstate)"},
    {.option = "-c", .text = "sort by cost (least to greatest)"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "iocF:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  KROArcCmpFunc cmp = KROILabelCmp;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'i': cmp = KROILabelCmp; break;
      case 'o': cmp = KROOLabelCmp; break;
      case 'c': cmp = KROArcCostCmp; break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  // The semiring is the compare function's argument (the cost order asks its less).
  frame.dump(KROArcSort(kro, cmp, kro->smr, 1));
  return 0;
}
