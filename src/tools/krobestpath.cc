// krobestpath: writes the best path of a machine, or with -n its N best paths joined
// under one start state; -u asks for N different strings, -c and -N bound the search.
#include "ops/bestpath.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-n N", .text = "return N-best paths"},
    {.option = "-u", .text = "return unique strings"},
    {.option = "-c x", .text = "prune to threshold of cost x"},
    {.option = "-N x", .text = "prune to threshold of x # of states"},
    {.option = "-q type", .text = "queue discipline, one of:"},
    {.text = "acyclic, auto (default), fifo, shortest_first"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "F:c:n:q:uN:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  // 0x7fffffff is the largest int32_t, so the state bound prunes nothing unless -N is given.
  int32_t npaths = 1, nstates = 0x7fffffff, queue = 0, unique = 0;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'n': npaths = KROOptionInt(optarg); break;
      case 'N': nstates = KROOptionInt(optarg); break;
      case 'u': unique = 1; break;
      case 'c': frame.cost = optarg; break;
      case 'q':
        // A negative result marks a word the queue names do not include, and it is reported the
        // same way as an unknown option.
        queue = KROQueueWord(optarg);
        if (queue < 0) frame.unhandled();
        break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  KROBestPathOptions opts;
  // The defaults come first, so every field not set below keeps the value the semiring's defaults
  // give it.
  KRODefaultBestPathOptions(&opts, kro->smr);
  opts.queue = queue;
  opts.npaths = npaths;
  opts.nstates = nstates;
  opts.unique = unique;
  // The threshold changes only when -c was given, and its text is read as a cost of the machine's
  // own semiring.
  if (frame.cost) opts.threshold = frame.cost_value(kro->smr);
  KRO* result = KROOptBestPath(kro, &opts);
  // This program's reference to the input is dropped once the result has been computed; only the
  // result is written.
  KRORelease(kro);
  frame.dump(result);
  return 0;
}
