// krocompile: compiles a text machine (a file, or standard input) into a machine file.
// Class and semiring names are resolved while the options are read; the machine is
// built in the basic class and converted to the class in force at the end.
#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "tools/lib/frame.h"
#include "tools/lib/text.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-t", .text = "transducer"},
    {.option = "-i symbols", .text = "input arc symbols"},
    {.option = "-o symbols", .text = "output arc symbols"},
    {.option = "-S symbols", .text = "state symbols"},
    {.lines = kro_class_usage},
    {.lines = kro_smr_usage},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "f:i:o:s:tF:S:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  int type = 0;
  KROClass* cls = KROBasicClass;
  SMR* smr = SMRTropical;
  const char *statesyms = nullptr, *isyms = nullptr, *osyms = nullptr;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 't': type = 1; break;
      case 'i': isyms = optarg; break;
      case 'o': osyms = optarg; break;
      case 'S': statesyms = optarg; break;
      case 'f': cls = KROImportClass(optarg, "-f arg"); break;
      case 's': smr = SMRImport(optarg, "-s arg"); break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* kro = akroload(frame.arg(0), type, cls, smr, statesyms, isyms, osyms, KROPlainHandle());
  frame.dump(kro);
  return 0;
}
