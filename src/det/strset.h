// The string-set semiring: weighted sets of output label strings, the weight that
// epsilon normalization carries over the input-epsilon arcs of a transducer, and the
// shortest distance over it.
//
// A weight is a set of label strings with one semiring weight per string; NULL is the
// zero set and {() with weight one} the one set. Times by an arc appends the arc's
// output label to every string and multiplies every weight by the arc's cost; plus
// merges two sets, adding the weights of strings present in both. Sets are canonical:
// their strings are distinct and ascend in the order of STRLEX (labels compared as
// signed numbers, a prefix before its extensions), so plus is one merge and two sets
// are equal exactly when they hold the same string pointers with the same weights
// (within 2^-10). Strings and sets are interned in a pool: equal strings are one
// pointer, and an equal set is found again through a hash over its string pointers,
// so that comparing the sets of two nodes or two output states costs a pointer and
// weight scan. Results are assembled in a scratch vector and copied into the pool's
// regions only when new; nothing is freed before the pool.
//
// The shortest distance is the engine of shortest/engine.h with a weight kind of
// string sets (the same queue records, heaps ordered by set size). Over a cycle of
// followed arcs that emits output labels the sets never settle; the run notices that
// a string has grown longer than the states reached can explain and stops.
#ifndef KRO_DET_STRSET_H
#define KRO_DET_STRSET_H

#include <cstdint>

#include "core/kro.h"
#include "shortest/labelstring.h"
#include "shortest/shortest.h"

struct KROStringSet {
  int32_t n;                          // strings, at least 1
  const float* weights;               // n weights
  const LabelString* const* strings;  // n interned strings in STRLEX order
};

// One string of a set being assembled.
struct KROStringSetElem {
  const LabelString* s;
  float w;
};

struct KROStringSetPool {
  DSTPool* nodes;             // the engine's SDPathNode records
  DSTPool* sets;              // KROStringSet headers of interned sets
  DSTHash* sethash;           // of const KROStringSet*: the sets of the arithmetic, exact
  DSTHash* nearhash;          // of const KROStringSet*: the sets of new_stringset
  LabelStringPool* strings;   // interned strings (their own hash and region)
  DSTRegion* setstrings;      // the strings arrays of interned sets (pointer-size elements)
  DSTRegion* setweights;      // the weights arrays of interned sets
  KROStringSetElem* tmp;      // DSTVec: the set being assembled
  const LabelString** tmpstrings;  // DSTVec: its strings, laid out for lookup
  float* tmpweights;               // DSTVec: its weights
  SYSHandle* handle;
  SMR* smr;
  int32_t nsets;              // sets interned
  int32_t failed;             // nonzero once an allocation failed (and was reported)
  int32_t diverged;           // the last run stopped at this state on a cycle emitting
                              // output labels (or, with unsettled, whose weights do
                              // not settle); -1 none
  int32_t unsettled;          // see diverged
  const LabelString* onestring;
  float oneweight;
  KROStringSet one;           // {1, &oneweight, &onestring}
};

// A pool for weights of smr; NULL after an allocation failure was reported.
KROStringSetPool* sdpool_init(SYSHandle* h, SMR* smr);
void sdpool_free(KROStringSetPool* pool);  // NULL is harmless

// The interned copy of the length-prefixed labels str.
const LabelString* new_string(KROStringSetPool* pool, const int32_t* str);
// Interning comes in two strengths, each with a table of its own. new_stringset finds
// a set whose weights agree within 2^-10 (the first one interned stands for all of
// them): epsilon normalization keys its states by such sets, so near-equal owed
// output shares a state. The arithmetic interns exactly (bit-equal weights): snapping
// a small residual to an earlier set within 2^-10 of it would give it back a weight
// it no longer has, and a run over a cycle of weights below one would then never
// settle; its no-change test applies the 2^-10 tolerance instead. The tables stay
// apart so that a state key is never one of the arithmetic's sets, whose weights
// drift by less than 2^-10 at a time: keyed by them, a cycle would make new states on
// every turn.
//
// The interned copy of a canonical set (set->n at least 1), weights within 2^-10.
const KROStringSet* new_stringset(KROStringSetPool* pool, const KROStringSet* set);
// The same, exact when asked.
const KROStringSet* intern_set(KROStringSetPool* pool, const KROStringSet* set, bool exact);
// The interned set of the n elements at e, which are distinct strings in any order
// (e is sorted in place when needed); n 0 gives zero. NULL after a failure too.
const KROStringSet* KROStringSetIntern(KROStringSetPool* pool, KROStringSetElem* e, int32_t n,
                                       bool exact);

// The callbacks of the set table (elements and keys are const KROStringSet*): the hash
// mixes the size and the string pointers; compare is 0 when the sizes, the string
// pointers and the weights (bit-equal, or within 2^-10 when arg is NULL) agree.
unsigned hashstrset(void* arg, const void* s, unsigned nbuckets);
int compstrsets(void* arg, const void* a, const void* b);

// The first of two strings in set order (a when equal).
const LabelString* STRLEX(const LabelString* a, const LabelString* b);

// set times (label, weight): label appended to every string (label 0 appends nothing),
// every weight multiplied by weight. Zero stays zero.
const KROStringSet* STRSET_TIMES(KROStringSetPool* pool, const KROStringSet* set, int32_t label,
                                 float weight);
// a plus b: the merge of both, weights of common strings added (weights that add up
// to zero stay in the set).
const KROStringSet* STRSET_PLUS(KROStringSetPool* pool, const KROStringSet* a,
                                const KROStringSet* b);

// The longest string of a set (0 for zero).
int32_t KROStringSetMaxLen(const KROStringSet* set);

// The defaults of the cost engine's options.
void SDStringSetDefaultOptions(SDOptions* opts, SMR* smr);

// The engine over string sets: node d and r words and explicit source weights hold
// const KROStringSet* (NULL zero); without sources the start gets the one set. Each
// arc contributes its output label and its own cost (arccost is not consulted);
// threshold and delta play no part beyond the queue choice. Returns the super-final
// list, NULL also when a cycle of followed arcs emitting output labels was found
// (pool->diverged names a state on the way), when a state was taken from the queue
// more than SD_STRSET_TURNS times (a cycle whose weights do not settle; unsettled is
// set too), or when an allocation failed.
inline constexpr int32_t SD_STRSET_TURNS = 1 << 16;
SDPathNode* kroshorteststrset(KRO* kro, KROStringSetPool* pool, SDOptions* opts);

#endif
