// kroproject: writes the acceptor of one side of a machine: every arc's other label
// replaced by the label of that side (input by default; the last side option wins).
#include "lazy/project.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-1, -i", .text = "inputs"},
    {.option = "-2, -o", .text = "outputs"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "i1o2F:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  int side = 1;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'i':
      case '1': side = 1; break;
      case 'o':
      case '2': side = 2; break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  frame.dump(KROProject(frame.load(0), side, 1));
  return 0;
}
