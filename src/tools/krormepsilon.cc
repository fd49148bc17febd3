// krormepsilon: writes a machine without epsilon arcs (both labels 0). The result is
// trimmed, and pruned to a cost threshold (-c) or a number of states (-n); -r removes
// the epsilons of the reversed machine and reverses back, then removes the epsilons
// that the reversal's new start state brings; -D writes the lazy result as computed,
// without trimming. -1 names what the default already does (removal, trimming and
// pruning in one call) and changes nothing.
#include "det/rmepsilon.h"
#include "lazy/reverse.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-c x", .text = "prune to threshold of cost x"},
    {.option = "-n x", .text = "prune to threshold of x # of states"},
    {.option = "-d delta", .text = "use (float) delta for approximation"},
    {.option = "-1", .text = "rmepsilon/connect/prune in one pass"},
    {.option = "-r", .text = "remove in reverse direction"},
    {.option = "-D", .text = "don't connect output"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "1c:d:n:rDF:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  int32_t nstates = 0x7fffffff;
  bool reverse = false, lazy = false;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case '1': break;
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
  if (reverse) kro = KROReverse(kro, 1);
  KRORmEpsilonOptions opts;
  KRODefaultRmEpsilonOptions(&opts, kro->smr);
  opts.nstates = nstates;
  opts.mode = lazy ? 2 : 1;
  if (frame.cost) opts.threshold = frame.cost_value(kro->smr);
  if (frame.delta) opts.delta = frame.delta_value();
  KRO* result = KROOptRmEpsilon(kro, &opts);
  if (!lazy) kro = nullptr;  // mode 1 took the reference over
  if (reverse) result = KRORmEpsilon(KROReverse(result, 1), 1);
  frame.dump(result);
  KRORelease(kro);
  return 0;
}
