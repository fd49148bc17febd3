// Interned label strings: the output strings that label pushing, determinization,
// epsilon normalization and synchronization carry from state to state.
//
// A label string is a length word followed by that many labels. Strings are interned
// in a pool: the pool's chained hash maps each distinct string to one copy kept in the
// pool's region, so within one pool two strings are equal exactly when their pointers
// are, and the string operations of the hot loops (the no-change test of the string
// shortest distance, subset comparison in determinization) are pointer tests. A new
// string is assembled in the pool's scratch buffer and interned; interning costs one
// hash of its labels and, on a hit, one comparison. Every string of a pool lives until
// the pool is freed, all at once. The empty string is the static `sdsmrone`, shared by
// every pool.
#ifndef KRO_SHORTEST_LABELSTRING_H
#define KRO_SHORTEST_LABELSTRING_H

#include <cstdint>

#include "dst/containers.h"
#include "dst/handle.h"
#include "dst/hash.h"

// The length word, then the labels. Strings are made only by a pool
// (or are the static empty string) and are never changed once interned.
struct LabelString {
  int32_t len;
  int32_t label[];  // len labels

  const int32_t* labels() const { return label; }
  int32_t operator[](int32_t i) const { return label[i]; }
  // The first label, 0 for the empty string.
  int32_t first() const { return len ? label[0] : 0; }
};
static_assert(sizeof(LabelString) == sizeof(int32_t));

// The empty string: one of every pool, and the one of the string weights.
extern const LabelString sdsmrone;

// A pool of interned strings.
struct LabelStringPool {
  DSTHash* hash;       // of the interned strings with their hashes
  DSTRegion* region;   // the storage of interned strings (int32 words)
  int32_t* scratch;    // DSTVec of int32: the string being assembled, [0] its length
  SYSHandle* handle;
  int32_t count;       // strings interned so far (the empty string not counted)
};

// Hash and compare callbacks for tables of const LabelString* elements (the key and
// element are pointers to the string pointer), by content. hashstr mixes the length and every label into
// a value below n; compstrs is 0 when the strings are equal.
unsigned hashstr(void* arg, const void* key, unsigned n);
int compstrs(void* arg, const void* a, const void* b);

// Lexicographic order of the labels (signed), a proper prefix before its extensions:
// negative when a comes first, 0 when equal, positive otherwise.
int LabelStringOrder(const LabelString* a, const LabelString* b);

// A new pool, or NULL after the handle reported an allocation failure.
LabelStringPool* LabelStringPoolCreate(SYSHandle* h);
void LabelStringPoolFree(LabelStringPool* p);  // NULL is harmless

// The pooled string equal to s ({len, labels...}), interning a copy when there is
// none; NULL after an allocation failure. s may be the pool's scratch buffer.
const LabelString* new_string(LabelStringPool* p, const int32_t* s);

// The scratch buffer, with room for a string of len labels and its length word set;
// NULL after an allocation failure. Valid until the next scratch request.
int32_t* LabelStringScratch(LabelStringPool* p, int32_t len);

// The pooled string of the len labels at labels.
const LabelString* LabelStringIntern(LabelStringPool* p, const int32_t* labels, int32_t len);

// The pooled string of a's labels from index from, at most n of them (clamped to a).
const LabelString* LabelStringSub(LabelStringPool* p, const LabelString* a, int32_t from,
                                  int32_t n);

// The pooled string label followed by a's labels (label 0 adds nothing), or a's
// labels followed by label.
const LabelString* LabelStringPrepend(LabelStringPool* p, int32_t label, const LabelString* a);
const LabelString* LabelStringAppend(LabelStringPool* p, const LabelString* a, int32_t label);

// The longest common prefix with x = label followed by a's labels (label left out when
// 0): b when a is NULL, the pooled x when b is NULL, else the pooled prefix common to x
// and b. The plus and times of the string weights in one step: NULL is their zero.
const LabelString* LCP(LabelStringPool* p, const LabelString* a, int32_t label,
                       const LabelString* b);

#endif
