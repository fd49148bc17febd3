// kropotentials: writes a machine whose state potentials are the distances from the
// start state (-i), the distances to the final states (-f), or the semiring one
// everywhere (-1, also without any of the three; the last of them wins). A class that
// stores potentials gets them written in place; any other class is converted to
// basic. The delta must be a number at least 0: a negative or not-a-number delta
// would never let the distances settle on a cyclic machine.
#include "core/kro.h"
#include "shortest/potentials.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-i", .text = "use sum from initial state"},
    {.option = "-f", .text = "use sum to final state"},
    {.option = "-1", .text = "use SMROne"},
    {.option = "-d delta", .text = "use (float) delta for approximation"},
    {.option = "-q type", .text = "queue discipline, one of:"},
    {.text = "acyclic, auto (default), fifo, shortest_first"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "F:1ifnpd:q:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  int32_t direction = 0, queue = 0;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'i': direction = 1; break;
      case 'f': direction = 2; break;
      case '1': direction = 0; break;
      case 'd': frame.delta = optarg; break;
      case 'q':
        queue = KROQueueWord(optarg);
        if (queue < 0) frame.unhandled();
        break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;  // n and p
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  KROPotentialsOptions opts;
  KRODefaultPotentialsOptions(&opts, kro->smr);
  opts.direction = direction;
  opts.queue = queue;
  opts.mode = 1;
  if (frame.delta) opts.delta = frame.delta_value();
  frame.dump(KROOptPotentials(kro, &opts));
  return 0;
}
