// kroconcat: writes the concatenation of one or more machines, in argument order.
#include "ops/rational.h"
#include "tools/lib/ratfold.h"

int main(int argc, char** argv) { return KRORationalFoldMain(argc, argv, KROConcat); }
