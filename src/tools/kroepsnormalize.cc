// kroepsnormalize: writes a transducer in which no path reads an input epsilon before
// a non-epsilon input label (-2, -o: the same for output epsilons, by inverting around
// the operation). The result is trimmed, and pruned to a cost threshold (-c) or a
// number of states (-n); -r normalizes the reversed machine and reverses back, then
// normalizes what the reversal's new start state brings; -D writes the lazy result as
// computed, without trimming.
#include "det/epsnormalize.h"
#include "lazy/project.h"
#include "lazy/reverse.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-c x", .text = "prune to threshold of cost x"},
    {.option = "-n x", .text = "prune to threshold of x # of states"},
    {.option = "-d delta", .text = "use (float) delta for approximation"},
    {.option = "-1, -i", .text = "normalize input epsilons (default)"},
    {.option = "-2, -o", .text = "normalize output epsilons"},
    {.option = "-r", .text = "normalize in reverse direction"},
    {.option = "-D", .text = "don't connect output"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "i1o2c:d:n:rDF:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  int32_t nstates = 0x7fffffff;
  bool output = false, reverse = false, lazy = false;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'i':
      case '1': break;  // input epsilons are the default; -2 and -o stay in force
      case 'o':
      case '2': output = true; break;
      case 'c': frame.cost = optarg; break;
      case 'd': frame.delta = optarg; break;
      case 'n': nstates = KROOptionInt(optarg); break;
      case 'r': reverse = true; break;
      case 'D': lazy = true; break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  KROEpsNormalizeOptions opts;
  KRODefaultEpsNormalizeOptions(&opts, kro->smr);
  opts.nstates = nstates;
  if (frame.cost) opts.threshold = frame.cost_value(kro->smr);
  if (frame.delta) opts.delta = frame.delta_value();
  if (reverse) kro = KROReverse(kro, 1);
  if (output) kro = KROInvert(kro, 1);
  opts.mode = lazy ? 2 : 1;
  KRO* result = KROOptEpsNormalize(kro, &opts);
  if (!lazy) kro = nullptr;  // mode 1 took the reference over
  if (reverse) result = KROEpsNormalize(KROReverse(result, 1), 1);
  if (output) result = KROInvert(result, 1);
  frame.dump(result);
  KRORelease(kro);
  return 0;
}
