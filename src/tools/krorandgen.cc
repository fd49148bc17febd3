// krorandgen: writes a machine of random paths through the input, one chain per path
// from a common start state. The generator is seeded from the current time unless -s
// gives a seed, so that two runs with one seed write the same paths.
#include <cstdio>
#include <ctime>

#include "core/kro.h"
#include "ops/randgen.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-n count", .text = "number of strings to generate (default = 1)"},
    {.option = "-s seed", .text = "random number seed (default from time)"},
    {.option = "-u", .text = "use uniform distribution"},
    {.option = "-l len", .text = "maximum string length (default = INT_MAX)"},
    {.option = "-f", .text = "terminate string when a final state is reached"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "l:n:s:ufF:?",
                                .synopsis = "[kro]",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  auto seed = static_cast<int32_t>(time(nullptr));
  KROFrame frame(&program, argc, argv);
  int32_t count = 1, maxlen = 0x7fffffff;
  int uniform = 0, stopatfinal = 0;
  // The numbers are whole int32 values as "%d" reads them; anything else is a usage
  // error.
  auto number = [&](int32_t* out) {
    int v;
    if (sscanf(optarg, "%d", &v) == 1)
      *out = v;
    else
      frame.unhandled();
  };
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'n': number(&count); break;
      case 's': number(&seed); break;
      case 'l': number(&maxlen); break;
      case 'u': uniform = 1; break;
      case 'f': stopatfinal = 1; break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  KRO* paths = KRORandGen(kro, count, uniform, stopatfinal, maxlen, seed);
  KRORelease(kro);
  frame.dump(paths);
  return 0;
}
