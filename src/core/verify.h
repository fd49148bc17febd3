// Structural validation of a machine: type, state count, start state, and every
// final weight, potential, label, destination and cost. One pass over the arcs.
#ifndef KRO_CORE_VERIFY_H
#define KRO_CORE_VERIFY_H

#include "core/kro.h"

// Reports each problem through the machine's handle, naming source; with the
// default handle the first report ends the process.
void KROVerify(KRO* kro, const char* source);

#endif
