// kroequiv: exits with status 0 when two deterministic epsilon-free acceptors accept
// the same strings with the same weights (within the -d tolerance; -d 0 compares
// them exactly), 1 otherwise; -v says so on standard error. It writes no machine.
#include <cstdio>

#include "core/kro.h"
#include "ops/equiv.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-d delta", .text = "use (float) delta for approximation"},
    {.option = "-v", .text = "verbose"},
    {.option = "-?", .text = "this info/options"},
};
constexpr KROProgram program = {.optstring = "d:v?",
                                .synopsis = "kro1 kro2 ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 2,
                                .max_args = 2};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  bool verbose = false;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'd': frame.delta = optarg; break;
      case 'v': verbose = true; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KROHeld first(frame.load(0));
  KROHeld second(frame.load(1));
  KROEquivOptions opts;
  KRODefaultEquivOptions(&opts, first->smr);
  if (frame.delta) opts.delta = frame.delta_value();
  int32_t equal = KROOptEquiv(first.get(), second.get(), &opts);
  if (!equal && verbose) fprintf(stderr, "%s: KRO's not equivalent\n", KRODefaultHandle->progname);
  return equal ? 0 : 1;
}
