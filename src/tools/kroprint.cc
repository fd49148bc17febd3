// kroprint: writes a machine (a file, or standard input) as text on standard output,
// with symbol tables for labels and states and, in the long format, the header line
// and the potentials.
#include "core/file.h"
#include "tools/lib/frame.h"
#include "tools/lib/text.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-i symbols", .text = "input arc symbols"},
    {.option = "-o symbols", .text = "output arc symbols"},
    {.option = "-s symbols", .text = "state symbols"},
    {.option = "-l", .text = "long format"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "i:lo:s:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  int longformat = 0;
  const char *statesyms = nullptr, *isyms = nullptr, *osyms = nullptr;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'i': isyms = optarg; break;
      case 'o': osyms = optarg; break;
      case 's': statesyms = optarg; break;
      case 'l': longformat = 1; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KROHeld kro(frame.load(0));
  if (kro->type == 0 && osyms && !isyms) {
    isyms = osyms;
    osyms = nullptr;
  }
  KROOwnedTables tables(1);
  if (statesyms) tables.states = krosymload(statesyms, 1);
  if (isyms) tables.isyms = krosymload(isyms, 1);
  if (osyms) tables.osyms = krosymload(osyms, 1);
  if (kro_text_write(stdout, kro.get(), longformat, &tables) != 0 || fflush(stdout) != 0)
    DSTError(KRODefaultHandle, "write failed, file=\"stdout\" -- kroprint");
  return 0;
}
