// krounion: writes the union of one or more machines, folded from the left.
#include "ops/rational.h"
#include "tools/lib/ratfold.h"

int main(int argc, char** argv) { return KRORationalFoldMain(argc, argv, KROUnion); }
