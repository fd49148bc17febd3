// kroarith: rewrites the costs of a machine: exponential, logarithm, multiply, add and
// clamp at zero, in that order, on the arc costs and final weights by default, on
// potentials and zero weights on request, at every state or one, on every arc or the
// arcs of one input label.
#include <cstdlib>

#include "core/basic.h"
#include "core/kro.h"
#include "ops/arith.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.heading = "Operators (in order of precedence):"},
    {.option = "-e", .text = "exponentiate costs"},
    {.option = "-L", .text = "take the logarithm of costs"},
    {.option = "-m x", .text = "multiply costs by x"},
    {.option = "-a x", .text = "increment costs by x"},
    {.option = "-p", .text = "set negative costs to zero"},
    {.heading = "Cost selection:"},
    {.option = "-A", .text = "exclude arc costs (default: include)"},
    {.option = "-f", .text = "exclude final costs (default: include)"},
    {.option = "-P", .text = "include potentials (default: exclude)"},
    {.option = "-z", .text = "include SMRZero costs (default: exclude)"},
    {.heading = "State/Label selection:"},
    {.option = "-i", .text = "consider only initial state and its arcs"},
    {.option = "-s n", .text = "consider only state n and its arcs"},
    {.option = "-l n", .text = "consider only arcs with (input) label n"},
    {.option = "-F file", .text = "output KRO file  (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "a:efil:m:ps:zAF:LP?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

// Every capability the rewrite may use: settype, setstart, setfinal, setpotential,
// addstates, deletestates, setarcs, addarcs and setprops.
constexpr uint32_t MUTABLE = 0x3fd0;

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  uint32_t flags = KRO_ARITH_ARCS | KRO_ARITH_FINALS;
  double mult = 1.0, add = 0.0;
  int32_t state = -1, label = -1;
  bool initial = false;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'e': flags |= KRO_ARITH_EXP; break;
      case 'L': flags |= KRO_ARITH_LOG; break;
      case 'm': mult = atof(optarg); break;
      case 'a': add = atof(optarg); break;
      case 'p': flags |= KRO_ARITH_CLAMP; break;
      case 'A': flags &= ~KRO_ARITH_ARCS; break;
      case 'f': flags &= ~KRO_ARITH_FINALS; break;
      case 'P': flags |= KRO_ARITH_POTENTIALS; break;
      case 'z': flags |= KRO_ARITH_ZEROS; break;
      case 'i': initial = true; break;
      case 's': state = KROOptionInt(optarg); break;
      case 'l': label = KROOptionInt(optarg); break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  if (KROTestClass(kro->cls, MUTABLE) != MUTABLE) kro = KROConvert(kro, KROBasicClass, kro->smr);
  if (initial) state = kro->cls->start(kro);
  KRO* result = KROArith(kro, flags, mult, add, state, label, 1);
  frame.dump(result);
  return 0;
}
