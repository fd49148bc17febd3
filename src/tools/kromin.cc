// kromin: writes the minimal deterministic acceptor equivalent to a deterministic
// acceptor. Weights are compared after rounding to multiples of the step of -d
// (default 2^-10); a step of 0 compares them exactly. A negative or not-a-number step
// is a bad float (status 1, nothing written).
#include "det/minimize.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-d delta", .text = "use (float) delta for approximation"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "d:eF:?",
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
      default: frame.unhandled(); break;  // -e has no handler
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  KROMinimizeOptions opts;
  KRODefaultMinimizeOptions(&opts, kro->smr);
  opts.mode = 1;
  if (frame.delta) opts.delta = frame.delta_value();
  KRO* result = KROOptMinimize(kro, &opts);
  frame.dump(result);
  return 0;
}
