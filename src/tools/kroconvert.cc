// kroconvert: writes a machine in another storage class and/or semiring.
//
// The class comes from a name (-f, -n) or from the letter options, which act in
// command-line order: -i, -I and -O pick the indexed member of the family chosen by
// the letters before them (const, epsilon, grouped, or the plain indexed classes).
// Names are resolved while the options are read, so an unknown name ends the program
// at once. Without a class or semiring the machine keeps its own; the work is one
// KROConvert, a copy unless nothing changes.
#include "classes/const.h"
#include "classes/indexed.h"
#include "classes/kro1.h"
#include "classes/prune.h"
#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.lines = kro_class_usage},
    {.lines = kro_smr_usage},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "1IOPbcf:egilPn:s:F:?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

// The member of the family of cls that -I (side 1) or -O (side 2) selects.
KROClass* side_class(KROClass* cls, int side) {
  if (cls == KROConstClass) return side == 1 ? KROConstInputIndexedClass : KROConstOutputIndexedClass;
  if (cls == KROEpsilonClass) return side == 1 ? KROInputEpsilonClass : KROOutputEpsilonClass;
  if (cls == KROGroupedClass) return side == 1 ? KROInputGroupedClass : KROOutputGroupedClass;
  return side == 1 ? KROInputIndexedClass : KROOutputIndexedClass;
}

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  KROClass* cls = nullptr;
  SMR* smr = nullptr;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'f':
      case 'n': cls = KROImportClass(optarg, "-f arg"); break;  // -n is -f by another letter
      case 's': smr = SMRImport(optarg, "-s arg"); break;
      case 'b': cls = KROBasicClass; break;
      case 'c': cls = KROConstClass; break;
      case 'e': cls = KROEpsilonClass; break;
      case 'g': cls = KROGroupedClass; break;
      case 'P': cls = KROPruneClass; break;
      case '1': cls = KRO1Class; break;
      case 'i': cls = cls == KROConstClass ? KROConstIndexedClass : KROIndexedClass; break;
      case 'I': cls = side_class(cls, 1); break;
      case 'O': cls = side_class(cls, 2); break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  KRO* kro = frame.load(0);
  if (!smr) smr = kro->smr;
  if (!cls) {
    // The machine's own class. A record private to the machine (an edit machine keeps
    // one) goes with it when a change of semiring first converts it to basic, so that
    // case names the registered record.
    cls = kro->cls;
    if (smr != kro->smr && cls->id > 0) cls = KROImportClass(cls->name, "-f arg");
  }
  KRO* result = KROConvert(kro, cls, smr);
  frame.dump(result);
  return 0;
}
