// What krounion and kroconcat share: the left fold of their positional arguments with a
// binary rational operation in mode 1, releasing each operand once it is folded in.
#ifndef KRO_TOOLS_LIB_RATFOLD_H
#define KRO_TOOLS_LIB_RATFOLD_H

#include "core/kro.h"

using KROBinaryOp = KRO* (*)(KRO* a, KRO* b, int mode);

// The whole program: options "F:?", one or more machines, the fold, the dump.
int KRORationalFoldMain(int argc, char** argv, KROBinaryOp op);

#endif
