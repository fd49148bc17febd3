// kroquantize: writes a machine with every final cost and arc cost that is not the
// semiring zero rounded to a multiple of the step delta (default 2^-10, halves
// upward). The step must be a positive finite number: any other value, or text that
// does not convert, is a bad float (status 1, nothing written).
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lazy/quantize.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-d delta", .text = "use (float) delta for approximation"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "d:F:?",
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
      case 'd': frame.delta = optarg; break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  float delta = 0.0009765625f;
  if (frame.delta) {
    delta = frame.delta_value();
    // Zero, negative or not finite (also after narrowing to single precision) would
    // make every rounded cost NaN or infinite.
    if (!(delta > 0) || !std::isfinite(delta)) {
      fprintf(stderr, "%s: bad float: '-d %s'\n", argv[0], frame.delta);
      exit(1);
    }
  }
  frame.dump(KROQuantize(kro, delta, 1));
  return 0;
}
