// Lazy composition, intersection and difference.
//
// A composed state is a tuple (state of the first operand, state of the second,
// filter state); the class "compose" numbers tuples densely in the order they are met
// and computes a state's arcs only when asked. Per state one operand is iterated and
// the other searched by label: the first operand's output labels meet the second's
// input labels. An epsilon filter, a small table of filter states by move code,
// decides which epsilon moves may interleave, so that each pairing of epsilon paths is
// taken once (matching filter), the first operand's epsilons go first (sequencing), or
// epsilons only pair with epsilons (null filter). An operand that cannot be searched by
// label is memoized once into an input-indexed store through the cache class.
//
// Cost per composed arc: one inline step of each operand's iterator, one label search
// per arc of the iterated operand (a binary search in an indexed store), one semiring
// product and one lookup in a chained hash of tuples. Memory: 12 bytes per tuple, a
// 24-byte chain node and at least a third of a bucket per tuple; no arcs are kept, so
// a state asked again is composed again (trimming composes the states it keeps twice:
// once in its search, once in its copy, which is cheaper than keeping every arc the
// search meets when most of them lead nowhere).
//
// Unless the lazy machine is asked for (mode 2), the result is trimmed by KROConnect,
// which expands the accessible and coaccessible part into a basic machine.
#ifndef KRO_OPS_COMPOSE_H
#define KRO_OPS_COMPOSE_H

#include <cstdint>

#include "core/kro.h"

struct DSTPool;

// One row of an epsilon filter: the filter state after each move code, -1 forbidden.
// A filter is an array of rows ended by a null pointer, at most 127 rows, with a
// non-negative column 0 in every row.
using KROEpsFilter = const int32_t*;

// Move codes, the columns of a filter row.
enum : int32_t {
  KRO_MOVE_MATCH = 0,        // both move on the same non-zero label
  KRO_MOVE_FIRST_ONLYEPS = 1,  // the first moves alone; the second has only epsilons, not final
  KRO_MOVE_FIRST_NOEPS = 2,    // the first moves alone; the second has no epsilon arc
  KRO_MOVE_FIRST_OTHER = 3,    // the first moves alone; the second in any other state
  KRO_MOVE_SECOND_ONLYEPS = 4, // the same with the roles exchanged
  KRO_MOVE_SECOND_NOEPS = 5,
  KRO_MOVE_SECOND_OTHER = 6,
  KRO_MOVE_BOTH_EPS = 7,       // both move on epsilon
};

extern const int32_t mfilt0[8], mfilt1[8], mfilt2[8];
extern const int32_t sfilt0[8], sfilt1[8];
extern const int32_t nfilt0[8];
extern const KROEpsFilter mfilt[4], sfilt[3], nfilt[2];
// The filters callers put into the options: matching (the default), sequencing, null.
extern const KROEpsFilter* KROMatchEpsFilt;
extern const KROEpsFilter* KROSeqEpsFilt;
extern const KROEpsFilter* KRONullEpsFilt;

struct KROComposeOptions {
  int32_t mode;  // 0 trimmed expansion; 1 the same and the first operand's reference is
                 // taken over; 2 the lazy machine
  const KROEpsFilter* filter;
  int32_t reserved;
};

struct KROComposeTuple {
  int32_t s1, s2, filter;
};

// The chain node of id i is element i of the node vector: a copy of the tuple, so that
// walking a chain reads no tuple and a step touches one 16-byte record, and the link
// as the next id plus one.
struct KROComposeHashNode {
  KROComposeTuple key;
  uint32_t next;  // id + 1 of the next node in the chain, 0 at its end
};

// Tuple ids chained by a mix of (s1, s2) over a power-of-two table; rebuilt at a load
// of one. Only the dense ids in insertion order are ever seen outside.
struct KROComposeHash {
  uint32_t nbuckets;  // 1 << bits
  int32_t count;
  uint32_t* buckets;  // id + 1 of each chain's head, 0 for an empty chain
  SYSHandle* handle;
  KROComposeHashNode* nodes;  // DSTVec indexed by id
  uint32_t bits;
};

struct KROComposeData {
  KROGenericArcsCache cache;  // the array of the arcs slot
  KRO* kro1;
  KRO* kro2;  // or the cache made over the second operand
  KROComposeHash* hash;
  KROComposeTuple* tuples;  // DSTVec
  int32_t nstates;
  DSTPool* nodes;  // open iterators
  int32_t match;   // 0 iterate the first and search the second, 1 the other way, 2 per state
  uint32_t cprops1, cprops2;
  const KROEpsFilter* filter;
  KROArc epsloop;  // the virtual epsilon loop of the staying operand
};

// An open iterator of the compose class.
struct KROComposeNode {
  KROComposeData* owner;
  KROArc* cur;  // current arc of the iterated operand, epsloop, or KRONoArc at the end
  KROArcs iter;  // the iterated operand's arcs
  KROArcs seek;  // the searched operand's arcs
  KROArc out;
  int32_t s1, s2;
  int8_t side;    // 0 the first operand is iterated, 1 the second
  int8_t filter;
  int8_t code2;  // the second operand's state as a staying machine: 1, 2 or 3; 0 not asked yet
  int8_t code1;  // the first operand's: 4, 5 or 6; 0 not asked yet
};

extern KROClass kro_compose_class_rec;          // "compose"
extern const KROArcsClass comp_arcs_class_rec;  // "compose arcs"

void KRODefaultComposeOptions(KROComposeOptions* opts);  // {0, KROMatchEpsFilt, 0}
KRO* KROOptCompose(KRO* kro1, KRO* kro2, KROComposeOptions* opts);
KRO* KROCompose(KRO* kro1, KRO* kro2, int mode);
// Composition of two acceptors.
KRO* KROOptIntersect(KRO* kro1, KRO* kro2, KROComposeOptions* opts);
KRO* KROIntersect(KRO* kro1, KRO* kro2, int mode);
// kro1 without the strings of kro2, a costless, deterministic, epsilon-free acceptor;
// always with the matching filter.
KRO* KROOptDifference(KRO* kro1, KRO* kro2, KROComposeOptions* opts);
KRO* KRODifference(KRO* kro1, KRO* kro2, int mode);

// 1 (transducer) when either machine is one, else 0.
int32_t krotype2(KRO* a, KRO* b);

// The lazy composition itself (both operands have start states).
KRO* compose_delay(KRO* kro1, KRO* kro2, KROComposeOptions* opts);
// The id of a tuple, made when it is new.
int32_t compstate(KROComposeData* data, int32_t s1, int32_t s2, int32_t filter);

#endif
