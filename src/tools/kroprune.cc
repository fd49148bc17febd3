// kroprune: writes a machine without the states and arcs that lie on no path within
// the cost threshold of the best path (-c), keeping at most the given number of
// states less one (-n). The queue discipline is the automatic choice unless -q names
// one.
#include "core/kro.h"
#include "shortest/prune.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-c x", .text = "prune to threshold of cost x"},
    {.option = "-n x", .text = "prune to threshold of x # of states"},
    {.option = "-q type", .text = "queue discipline, one of:"},
    {.text = "acyclic, auto (default), fifo, shortest_first"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "c:n:q:F:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  int32_t nstates = 0x7fffffff, queue = 0;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'c': frame.cost = optarg; break;
      case 'n': nstates = KROOptionInt(optarg); break;
      case 'q':
        queue = KROQueueWord(optarg);
        if (queue < 0) frame.unhandled();
        break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  KROPruneOptions opts;
  KRODefaultPruneOptions(&opts, kro->smr);
  opts.nstates = nstates;
  opts.queue = queue;
  opts.mode = 1;
  if (frame.cost) opts.threshold = frame.cost_value(kro->smr);
  frame.dump(KROOptPrune(kro, &opts));
  return 0;
}
