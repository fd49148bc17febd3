// krosynchronize: writes a transducer whose arcs read and write labels in step, delayed
// labels emitted at the end; -c and -n prune the result, -r synchronizes from the final
// states backward, -D writes the lazy machine as it expands. No banner on a usage error.
#include "lazy/reverse.h"
#include "ops/synchronize.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-c x", .text = "prune to threshold of cost x"},
    {.option = "-n x", .text = "prune to threshold of x # of states"},
    {.option = "-d delta", .text = "use (float) delta for approximation"},
    {.option = "-r", .text = "normalize in reverse direction"},
    {.option = "-D", .text = "don't connect output"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "i1o2c:d:n:rDF:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = false,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  int32_t nstates = 0x7fffffff;
  bool reverse = false, lazy = false;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'c': frame.cost = optarg; break;
      case 'n': nstates = KROOptionInt(optarg); break;
      case 'd': frame.delta = optarg; break;
      case 'r': reverse = true; break;
      case 'D': lazy = true; break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;  // -i, -1, -o, -2
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  KROSynchronizeOptions opts;
  KRODefaultSynchronizeOptions(&opts, kro->smr);
  opts.nstates = nstates;
  if (frame.cost) opts.threshold = frame.cost_value(kro->smr);
  if (frame.delta) opts.delta = frame.delta_value();
  if (reverse) kro = KROReverse(kro, 1);
  opts.mode = lazy ? 2 : 1;
  KRO* result = KROOptSynchronize(kro, &opts);
  if (!lazy) kro = nullptr;  // mode 1 took the reference over
  if (reverse) result = KROSynchronize(KROReverse(result, 1), 1);
  frame.dump(result);
  KRORelease(kro);
  return 0;
}
