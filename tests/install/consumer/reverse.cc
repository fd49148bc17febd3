// Loads a machine file, reverses the machine and writes the result.
#include <kro/core/file.h>
#include <kro/lazy/reverse.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  KRO* machine = KROLoad(argv[1]);
  KRO* reversed = KROReverse(machine, 0);
  KRODump(argv[2], reversed);
  KRORelease(reversed);
  KRORelease(machine);
  return 0;
}
