// krodifference: the first machine without the strings of the second, a costless,
// deterministic, epsilon-free acceptor.
#include <cstdio>

#include "core/semiring.h"
#include "ops/compose.h"
#include "tools/lib/compfold.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-c x", .text = "prune to threshold of cost x"},
    {.option = "-d", .text = "don't connect output"},
    {.option = "-m", .text = "use matching epsilon filter"},
    {.option = "-n x", .text = "prune to threshold of x # of states"},
    {.option = "-s", .text = "use sequencing epsilon filter"},
    {.option = "-1", .text = "difference/connect/prune in one pass"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
// The program takes exactly two machines: the strings of the second are removed from the first.
constexpr KROProgram program = {.optstring = "c:dmn:sF:1?",
                                .synopsis = "kro1 kro2",
                                .usage = usage,
                                .banner = true,
                                .min_args = 2,
                                .max_args = 2};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  KROComposeOptions opts;
  KRODefaultComposeOptions(&opts);
  KROFoldTail tail;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'c': frame.cost = optarg; break;
      case 'd': tail.noconnect = true; break;
      // The options -m and -s share one filter field, and the later one wins; unlike krocompose
      // there is no -z here.
      case 'm': opts.filter = KROMatchEpsFilt; break;
      case 'n': tail.nstates = KROOptionInt(optarg); break;
      case 's': opts.filter = KROSeqEpsFilt; break;
      case 'F': frame.output = optarg; break;
      case '1': tail.onepass = true; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  // This is the same mode 2 as in krocompose, so the references to both inputs stay with this
  // caller.
  opts.mode = 2;
  KRO* first = frame.load(0);
  KRO* second = frame.load(1);
  // The semiring and the threshold are read from the first machine before its reference is
  // released below; without -c the threshold is the semiring's zero.
  SMR* smr = first->smr;
  float threshold = frame.cost ? frame.cost_value(smr) : smr->zero;
  KRO* result = KROOptDifference(first, second, &opts);
  // Both inputs are released once the difference is built, before the tail reads the result.
  KRORelease(first);
  KRORelease(second);
  KRO* out = KROFoldFinish(result, smr, threshold, tail);
  frame.dump(out);
  return 0;
}
