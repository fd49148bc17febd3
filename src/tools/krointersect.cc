// krointersect: intersects two or more acceptors, folding from the left. The cost
// argument is read against the first machine before any other file is opened.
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
    {.option = "-z", .text = "use null epsilon filter"},
    {.option = "-1", .text = "intersect/connect/prune in one pass"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "c:dmn:szF:1?",
                                .synopsis = "kro1 kro2 ... ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 2,
                                .max_args = -1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  KROComposeOptions opts;
  KRODefaultComposeOptions(&opts);
  KROFoldTail tail;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      // Kept as text, since turning it into a weight needs a semiring and none is known until the
      // first machine is loaded.
      case 'c': frame.cost = optarg; break;
      case 'd': tail.noconnect = true; break;
      // The filter options overwrite one another, so the last of -m, -s and -z given wins.
      case 'm': opts.filter = KROMatchEpsFilt; break;
      case 'n': tail.nstates = KROOptionInt(optarg); break;
      case 's': opts.filter = KROSeqEpsFilt; break;
      case 'z': opts.filter = KRONullEpsFilt; break;
      case 'F': frame.output = optarg; break;
      case '1': tail.onepass = true; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  opts.mode = 2;
  KRO* acc = frame.load(0);
  SMR* smr = acc->smr;
  // Without -c the threshold is the semiring's zero.
  float threshold = frame.cost ? frame.cost_value(smr) : smr->zero;
  // Left fold: for files a b c the running result becomes a∩b, then (a∩b)∩c.
  for (int i = 1; i < frame.nargs(); i++) {
    KRO* b = frame.load(i);
    KRO* next = KROOptIntersect(acc, b, &opts);
    // Both inputs of each step are released once their intersection exists, so at most two inputs
    // and the running result are held at a time.
    KRORelease(acc);
    KRORelease(b);
    acc = next;
  }
  // Pruning, connection and the one-pass choice are applied once, to the final result, using the
  // first machine's semiring.
  KRO* out = KROFoldFinish(acc, smr, threshold, tail);
  frame.dump(out);
  return 0;
}
