// Structural validation of a machine: type, state count, start state, and every
// final weight, potential, label, destination and cost. One pass over the arcs.
#ifndef KRO_CORE_VERIFY_H
#define KRO_CORE_VERIFY_H

#include "core/kro.h"

// Reports each problem through the machine's handle, naming source; with the
// default handle the first report ends the process.
void KROVerify(KRO* kro, const char* source);

// The two parts of KROVerify, for readers that check only what they built: the type
// and start state, returning the bound destinations must stay below; and one state's
// weights and arcs.
int32_t kro_verify_head(KRO* kro, const char* source);
void kro_verify_state(KRO* kro, int32_t s, int32_t bound, const char* source);

#endif
