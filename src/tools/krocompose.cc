// krocompose: composes two or more machines, folding from the left ((1 o 2) o 3), or
// from the right with -r (1 o (2 o 3)). Every step is lazy; the tail then prunes, trims
// or writes the lazy result, so the composition is computed while it is read.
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
    {.option = "-r", .text = "compose in reverse order"},
    {.option = "-s", .text = "use sequencing epsilon filter"},
    {.option = "-z", .text = "use null epsilon filter"},
    {.option = "-1", .text = "compose/connect/prune in one pass"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
// In this getopt-style optstring a colon marks the options that take an argument (c, n, F), and
// min_args asks for at least two machines.
constexpr KROProgram program = {.optstring = "c:dmn:rszF:1?",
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
  bool reverse = false;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'c': frame.cost = optarg; break;
      case 'd': tail.noconnect = true; break;
      // The options -m, -s and -z all set the same filter field, so the last of them on the
      // command line wins.
      case 'm': opts.filter = KROMatchEpsFilt; break;
      case 'n': tail.nstates = KROOptionInt(optarg); break;
      case 'r': reverse = true; break;
      case 's': opts.filter = KROSeqEpsFilt; break;
      case 'z': opts.filter = KRONullEpsFilt; break;
      case 'F': frame.output = optarg; break;
      case '1': tail.onepass = true; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  // Mode 2 is the mode kroepsnormalize uses for -D, where the caller keeps its references; that is
  // why both loops release their operands after each step.
  opts.mode = 2;
  int n = frame.nargs();
  KRO* acc;
  // With three files the forward fold builds 0 o 1, then (0 o 1) o 2, and acc always holds the
  // result so far.
  if (!reverse) {
    acc = frame.load(0);
    for (int i = 1; i < n; i++) {
      KRO* b = frame.load(i);
      KRO* next = KROOptCompose(acc, b, &opts);
      KRORelease(acc);
      KRORelease(b);
      acc = next;
    }
  } else {
    // The reverse fold starts from the last file: 1 o 2, then 0 o (1 o 2). The earlier file stays
    // the left operand, so only the grouping changes, never the order.
    acc = frame.load(n - 1);
    for (int i = n - 2; i >= 0; i--) {
      KRO* a = frame.load(i);
      KRO* next = KROOptCompose(a, acc, &opts);
      KRORelease(a);
      KRORelease(acc);
      acc = next;
    }
  }
  SMR* smr = acc->smr;
  // The semiring comes from the composed result, and without -c the threshold is that semiring's
  // zero.
  float threshold = frame.cost ? frame.cost_value(smr) : smr->zero;
  KRO* out = KROFoldFinish(acc, smr, threshold, tail);
  frame.dump(out);
  return 0;
}
