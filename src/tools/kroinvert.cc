// kroinvert: writes a machine with the input and output label of every arc exchanged.
// The loaded machine is rewritten in place when its class allows it.
#include "lazy/project.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "F:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  frame.dump(KROInvert(frame.load(0), 1));
  return 0;
}
