// Union, concatenation and closure, immediate and delayed.
//
// The immediate forms edit a mutable first operand: the second operand's states are
// appended after the first's, then epsilon arcs of weight one (or of a final weight)
// join the pieces. The delayed forms copy no operand: a rational-operations instance is
// a replace machine of kind 2 whose small top machine spells the expression, one arc
// per operand labelled with the operand's array slot (1 for the machine the instance
// was made from, then 2, 3, ... in order). A further operation in mode 1 on an instance
// edits its top in place and puts the new operand in the next slot, so a chain of n
// operations costs O(n) until it is expanded, and the expansion costs what the operands'
// states and arcs cost.
//
// A machine with states but no start state is the empty language here: closure adds no
// arc toward a missing start, and union and concatenation never return states without a
// start state.
#ifndef KRO_OPS_RATIONAL_H
#define KRO_OPS_RATIONAL_H

#include "core/kro.h"

// Mode 0: a basic copy of a is changed and returned, a is untouched. Mode 1: the
// caller's reference to a passes to the result (a itself when its class is mutable or a
// is an instance). Mode 2: a new delayed instance. Other values act as 0. The second
// operand b is never consumed.
KRO* KROUnion(KRO* a, KRO* b, int mode);
KRO* KROConcat(KRO* a, KRO* b, int mode);
// plus = 0: the star closure; otherwise the plus closure (without the empty path).
KRO* KROClosure(KRO* a, int plus, int mode);

KRO* ratop_new(KRO* a);
KRO* union_now(KRO* a, KRO* b);
KRO* concat_now(KRO* a, KRO* b);
KRO* closure_now(KRO* a, int plus);
KRO* union_delay(KRO* inst, KRO* b);
KRO* concat_delay(KRO* inst, KRO* b);
KRO* closure_delay(KRO* inst, int plus);
KRO* append_now(KRO* a, KRO* b);

// Mutators for KROOptMutate: the operation on the top with arg as second operand (for
// closure, arg points to the int32 plus flag).
KRO* union_mutator(KRO* top, int mode, void* arg);
KRO* concat_mutator(KRO* top, int mode, void* arg);
KRO* closure_mutator(KRO* top, int mode, void* arg);

#endif
