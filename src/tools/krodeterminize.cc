// krodeterminize: writes the determinized machine, pruned by a cost threshold (-c)
// and a state limit (-n) when either is given; -l numbers the flush arcs that emit
// left-over output labels with lab, lab+1, ... instead of epsilon.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/kro.h"
#include "det/determinize.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-c x", .text = "prune to threshold of cost x"},
    {.option = "-n x", .text = "prune to threshold of x # of states"},
    {.option = "-d delta", .text = "use (float) delta for approximation"},
    {.option = "-l lab", .text = "use lab, lab+1, ... as disambiguating symbols"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "c:d:l:n:F:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

// The -l text as atoi reads it (text that is not a number gives 0); a negative label,
// or one beyond the label range, is a bad value.
bool label_value(const char* text, int32_t* label) {
  errno = 0;
  long v = strtol(text, nullptr, 10);
  if (errno == ERANGE || v < 0 || v > INT32_MAX) return false;
  *label = static_cast<int32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  int32_t nstates = 0x7fffffff, label = 0;
  const char* label_text = nullptr;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'c': frame.cost = optarg; break;
      case 'd': frame.delta = optarg; break;
      case 'l': label_text = optarg; break;
      case 'n': nstates = KROOptionInt(optarg); break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  // Flush arcs count up from the label: a negative one, or one past the label range,
  // would write labels no machine may hold.
  if (label_text && !label_value(label_text, &label)) {
    fprintf(stderr, "%s: bad label: '-l %s'\n", argv[0], label_text);
    return 1;
  }
  KRO* kro = frame.load(0);
  KRODeterminizeOptions opts;
  KRODefaultDeterminizeOptions(&opts, kro->smr);
  opts.nstates = nstates;
  opts.label = label;
  opts.mode = 1;
  if (frame.cost) opts.threshold = frame.cost_value(kro->smr);
  if (frame.delta) opts.delta = frame.delta_value();
  frame.dump(KROOptDeterminize(kro, &opts));
  return 0;
}
