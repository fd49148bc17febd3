// kroreweight: writes a machine reweighted by its stored potentials, toward the
// initial state (-i) or the final states (-f; it wins when both are given). The
// residual cost stays on the final weights unless -I places it on the start state or
// -r removes it. Without -i or -f the machine is written unchanged.
#include "core/kro.h"
#include "shortest/push.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-i", .text = "reweight toward initial state"},
    {.option = "-f", .text = "reweight toward final states"},
    {.option = "-r", .text = "remove residual cost (default: place final)"},
    {.option = "-I", .text = "place residual cost initial (default: place final)"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "ifrF:I?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  uint32_t flags = 0;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'i': flags |= KRO_PUSH_INITIAL; break;
      case 'f': flags |= KRO_PUSH_FINAL; break;
      case 'r': flags |= KRO_PUSH_RESIDUAL_DROP; break;
      case 'I': flags |= KRO_PUSH_RESIDUAL_INITIAL; break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  KROReweightOptions opts;
  KRODefaultReweightOptions(&opts, kro->smr);
  opts.mode = 1;
  opts.flags = flags;
  KRO* result = KROOptReweight(kro, &opts);
  frame.dump(result);
  return 0;
}
