// kroclosure: writes the star closure of a machine (any number of repetitions, the
// empty path included), or with -p its plus closure (one or more).
#include "ops/rational.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-p", .text = "pos number of concatenations"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "pF:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  int plus = 0;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'p': plus = 1; break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* result = KROClosure(frame.load(0), plus, 1);
  frame.dump(result);
  return 0;
}
