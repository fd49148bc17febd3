// The replace class: machines spliced lazily into the arcs of a top machine.
//
// A replace machine holds a top (structure) machine and a label-indexed array of
// machines; every top arc whose input label names a filled slot becomes a call into
// that slot's machine, which returns by an epsilon arc to the top arc's destination
// (the rules and the state tuples are those of lazy/repexpand.h). Arrays are shared:
// replace machines made from one another by substitution and mutation share arrays and
// slot machines by reference, and files and copies keep that sharing through the
// tables of shared sub-machines (core/delayed.h). Kinds: 0 plain, 1 recursive (each
// slot holds a kind 1 replace machine over the same array, which holds no reference to
// it), 2 an instance of the rational operations, 3 over an array given by the caller.
//
// Costs: building, substituting and mutating are O(1) plus the pairs and the arrays
// touched; expansion is O(1) per arc handed out (three vector indexings per tuple);
// reading and writing are linear in the body, each shared object once.
#ifndef KRO_LAZY_REPLACE_H
#define KRO_LAZY_REPLACE_H

#include <cstdint>

#include "core/kro.h"
#include "lazy/repexpand.h"

// A machine array. Every filled slot holds one reference to its machine.
struct KRORepArray {
  KRORepSlots slots;  // the slots the expansions of its holders read
  int32_t refs;       // references held by replace machines, 1 at creation
  SYSHandle* handle;
  struct KRORep** pending;  // reading only: kind 1 holders whose states wait for the array
};

struct KRORep {
  KROGenericArcsCache cache;  // first: the arcs slot is kro_generic_arcs
  KRORepExpand x;             // top, slots view and tuple table
  KRORepArray* array;
  int32_t kind;
  int32_t ownsarray;  // the machine holds one of the array's refs
  uint32_t gen;       // the array generation the arcs cache was filled in
  KRORepTuple* deferred;  // reading only: tuples replayed once the array is whole
  // Kind 2: what the rational operations know of the top they built, so that a further
  // operation need not scan it. Valid while hinted is set; any other change of the top
  // clears it.
  int32_t* finals;       // DSTStack: the final states of the top
  int32_t startacyclic;  // no cycle passes through the top's start state
  int32_t hinted;
};

struct KRORepPair {
  int32_t label;
  KRO* kro;  // NULL empties the slot
};

struct KROReplaceOptions {
  int32_t topmode;  // 0 a safe copy of top, 1 top itself (the reference passes), 2 shared
  int32_t kind;     // 0 plain, 1 recursive, 2 rational operations, 3 given array
  void* pairs;      // KRORepPair list, or the KRORepArray for kind 3
  int32_t npairs;
};

using KROMutatorFunc = KRO* (*)(KRO* top, int mode, void* arg);

struct KROMutateOptions {
  int32_t mode;  // 0 deep copy, 1 in place, 2 shallow copy
  KROMutatorFunc mutator;
  void* arg;
};

extern KROClass kro_replace_class_rec;
extern KROClass* KROReplaceClass;

// --- Arrays ---------------------------------------------------------------------------

KRORepArray* rep_create_array(SYSHandle* h, int n);
void rep_destroy_array(KRORepArray* a);
// Grows a to count n (slots stay empty until filled).
void rep_extend_array(KRORepArray* a, int n);
// Stores m (with the reference the caller gives) in slot i < count, releasing the
// machine there before. Returns false when the storage could not grow (reported).
bool rep_set_slot(KRORepArray* a, int32_t i, KRO* m);
KRORepArray* rep_shallow_copy_array(KRORepArray* a, int n);
int rep_deep_copy_array(KRORepArray* a, int n, KRORepArray** out);
// Validates the pairs, then chooses the array (mode 1 a itself, 0 a deep copy, 2 a
// shallow copy, a new one when a is NULL) and stores the pairs' machines. NULL after
// reporting a bad pair list; nothing has changed then.
// Reports a negative label, a label whose successor overflows, or a label named twice;
// otherwise stores the highest label + 1 (0 without pairs) in *max when max is set.
bool rep_check_pairs(SYSHandle* h, const KRORepPair* pairs, int n, int32_t* max);
KRORepArray* rep_update_array(SYSHandle* h, KRORepArray* a, const KRORepPair* pairs, int n,
                              int mode);
KRORepArray* rep_get_array(KRO* kro);
KRO* rep_get_top_kro(KRO* kro);

// --- Building and changing replace machines ---------------------------------------------

void KRODefaultReplaceOptions(KROReplaceOptions* opts);
KRO* KROOptReplace(KRO* top, KROReplaceOptions* opts);
KRO* KROReplace(KRO* top, KRORepPair* pairs, int n, int topmode);
KRO* KROSubstitute(KRO* kro, KRORepPair* pairs, int n, int mode);
void KRODefaultMutateOptions(KROMutateOptions* opts);
KRO* KROOptMutate(KRO* kro, KROMutateOptions* opts);
KRO* KROMutate(KRO* kro, KRO* arg, int mode);
KRO* default_topmutator(KRO* top, int mode, void* arg);
KRO* KROReplaceGetKro(KRO* kro);
KRORepArray* KROReplaceGetKroArray(KRO* kro);
KRORepArray* KROCopyKroArray(KRORepArray* a);
// The kind of a replace machine; 4 for a machine of any other class.
int kro_replace_kind(KRO* kro);
// The id of top state s, the tuple (s, 0, -1).
int32_t kro_top_to_replace(KRO* kro, int32_t s);

// A new replace machine record on h (empty table, no top, no array, kind 0), and the
// release of one that never became a machine.
KRORep* rep_create_rec(SYSHandle* h, SMR* smr);
void rep_free_rec(SYSHandle* h, KRORep* r);
// Makes a the array of r; owns: r holds one of the array's refs.
void rep_set_array(KRORep* r, KRORepArray* a, int32_t owns);
// States 0 .. limit - 1 of m that a state tuple may name: the ids a replace machine has
// given out (or will, once its tuples waiting for their array are replayed), the state
// count of a class that counts; -1 when the class cannot say.
int64_t rep_state_limit(KRO* m);

#endif
