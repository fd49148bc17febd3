// The fold of krounion and kroconcat. Mode 1 takes over the accumulated machine, so a
// basic first operand grows in place: each step costs what the operand appended costs.
#include "tools/lib/ratfold.h"

#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "F:?",
                                .synopsis = "kro1 ... ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 1,
                                .max_args = -1};

}  // namespace

int KRORationalFoldMain(int argc, char** argv, KROBinaryOp op) {
  KROFrame frame(&program, argc, argv);
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* acc = frame.load(0);
  for (int i = 1; i < frame.nargs(); i++) {
    KRO* b = frame.load(i);
    acc = op(acc, b, 1);
    KRORelease(b);
  }
  frame.dump(acc);
  return 0;
}
