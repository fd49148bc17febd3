// kroconnect: trims a machine (a file, or standard input) to the states on successful
// paths and writes the result. With -t the exit status tells whether anything is left:
// 1 when the result has no start state. With -z arcs of weight zero do not count for
// connection.
#include "core/file.h"
#include "ops/equiv.h"
#include "shortest/connect.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-t", .text = "exit with status 1 if output KRO has no states"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "tzF:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  KROConnectOptions opts;
  KRODefaultConnectOptions(&opts);
  bool test = false;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 't': test = true; break;
      case 'z': opts.filter = KRONZeroArcFilt; break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  opts.mode = 1;
  KRO* kro = frame.load(0);
  if (!kro) return 1;
  KRO* result = KROOptConnect(kro, &opts);
  if (!result) return 1;
  bool empty = result->cls->start(result) == -1;
  frame.dump(result);
  return test && empty ? 1 : 0;
}
