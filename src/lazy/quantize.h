// Cost quantization: every final cost and arc cost that is not the semiring zero is
// rounded to the nearest multiple of a step delta (halves upward), so that costs that
// differ only by rounding noise become equal. One in-place pass over states and arcs.
#ifndef KRO_LAZY_QUANTIZE_H
#define KRO_LAZY_QUANTIZE_H

#include "core/kro.h"

// mode (lazy/mode.h): 1 rewrites kro when its class has setfinal and setarcs (else
// its basic conversion); every other value, 2 included, rewrites a basic copy. delta
// must be positive and finite: anything else would write NaN or infinite costs and is
// reported ("bad quantization delta, %g -- KROQuantize"); the result is then NULL and
// kro is left to the caller.
KRO* KROQuantize(KRO* kro, float delta, int mode);

// The rounding: delta * floor(x / delta + 0.5), the division in single precision, the
// rest in double precision, rounded to single precision once at the end.
float kro_quantize_cost(float x, float delta);

#endif
