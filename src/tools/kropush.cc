// kropush: writes a machine whose costs (-c) and/or output labels (-l) are pushed
// toward the initial state (-i) or the final states (-f; it wins when both are given).
// The residual cost stays on the final weights unless -I places it on the start state
// or -r removes it; -k keeps the topology when pushing labels. -d and -q set the delta
// and queue discipline of the distances behind cost pushing.
#include "core/kro.h"
#include "shortest/push.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-c", .text = "push costs"},
    {.option = "-l", .text = "push labels"},
    {.option = "-i", .text = "push toward initial state"},
    {.option = "-f", .text = "push toward final states"},
    {.option = "-r", .text = "remove residual cost (default: place final)"},
    {.option = "-I", .text = "place residual cost initial (default: place final)"},
    {.option = "-k", .text = "keep topology"},
    {.option = "-d delta", .text = "use (float) delta for approximation"},
    {.option = "-q type", .text = "queue discipline, one of:"},
    {.text = "acyclic, auto (default), fifo, shortest_first"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "cd:ifklrIF:q:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  uint32_t flags = 0;
  int32_t queue = 0;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'c': flags |= KRO_PUSH_COSTS; break;
      case 'l': flags |= KRO_PUSH_LABELS; break;
      case 'i': flags |= KRO_PUSH_INITIAL; break;
      case 'f': flags |= KRO_PUSH_FINAL; break;
      case 'r': flags |= KRO_PUSH_RESIDUAL_DROP; break;
      case 'I': flags |= KRO_PUSH_RESIDUAL_INITIAL; break;
      case 'k': flags |= KRO_PUSH_KEEP_TOPOLOGY; break;
      case 'd': frame.delta = optarg; break;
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
  KROPushOptions opts;
  KRODefaultPushOptions(&opts, kro->smr);
  opts.queue = queue;
  opts.flags = flags;
  opts.mode = 1;
  if (frame.delta) opts.delta = frame.delta_value();
  KRO* result = KROOptPush(kro, &opts);
  frame.dump(result);
  return 0;
}
