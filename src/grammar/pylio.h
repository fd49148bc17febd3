// The grammar archive context: machines and machine arrays shared across one read,
// write or copy pass of the grammar classes, by id.
//
// The grammar edit and grammar replace classes hold other machines and machine arrays
// that several holders may share, and an array may hold machines that hold the array.
// One pass numbers every shared object once: the first occurrence carries the object
// (a machine's header and body, an array's slots), every later one is its id and
// becomes one more reference to the same result. Machines and arrays draw ids from one
// counter and are tagged by kind, so an id of one kind never resolves to the other.
//
// Readers take nothing on trust: an id must be known or exactly the next one, a header
// must read before its class is used, counts and slot indexes are bounded, nesting is
// capped, and a reference to a machine still being read (its placeholder, whose
// operations all report an error) is taken only into an array slot, the one place a
// grammar may refer back to itself; a machine that answers for another (an edit's
// machine, a replacement's top) must be whole, so that no machine answers through
// itself. A pass of another kind started inside a pass (a conversion while reading)
// gets a context of its own.
//
// Costs: one hash probe per object written or copied, one indexing per id read.
#ifndef KRO_GRAMMAR_PYLIO_H
#define KRO_GRAMMAR_PYLIO_H

#include <cstdint>
#include <cstdio>

#include "core/kro.h"
#include "lazy/repexpand.h"

struct KRODelayedTable;

// The machine array of the grammar classes. The slots record is the view the
// replacement expansion reads; every filled slot holds one reference to its machine.
struct PYLKroArray {
  KRORepSlots slots;  // kros by label, count
  int32_t refcount;   // holders, 1 at creation
  void* aux;          // owned block, freed with the array; NULL unless a caller sets it
  SYSHandle* handle;
};

// A new array over kros (count entries from h, owned by the array from here; NULL when
// count is 0), refcount 1. NULL after a reported allocation failure.
PYLKroArray* PYLCreateKroArray(KRO** kros, int count, SYSHandle* h);
// Releases every slot machine and frees aux, the slots and the record (refcount is 0).
void pylFreeKroArray(PYLKroArray* a);
// Drops one holder's reference; frees the array at 0.
void pyl_release_array(PYLKroArray* a);
// Stores m (the caller's reference) in slot i < count. False after a reported failure.
bool pyl_array_set(PYLKroArray* a, int32_t i, KRO* m);

enum : int32_t { PYL_PASS_READ = 1, PYL_PASS_WRITE = 2, PYL_PASS_COPY = 3 };

// The pass in progress; NULL outside passes.
struct PYLIOContext {
  KRODelayedTable* table;  // entries by id, index by object address
  int32_t kind;            // PYL_PASS_*
  PYLIOContext* outer;     // the pass of another kind this one runs inside
};
extern PYLIOContext* PYLIO;

// Opening and closing passes. A Start joins the open pass of its kind or opens a new
// one; the End that matches the first Start closes it. PYLReadStart reads the
// byte-order word and sets ro's byte order (0 after a reported fault, and no pass is
// opened then); PYLWriteStart writes it.
int PYLReadStart(FILE* fp, KROReadOptions* ro);
void PYLReadEnd();
int PYLWriteStart(FILE* fp, SYSHandle* h, KROWriteOptions* wo);
void PYLWriteEnd();
int PYLCopyStart(SYSHandle* h);
void PYLCopyEnd();

// The same, closed when the scope ends (also when an error operation unwinds it).
struct PYLReadPass {
  int ok;
  PYLReadPass(FILE* fp, KROReadOptions* ro) : ok(PYLReadStart(fp, ro)) {}
  ~PYLReadPass() {
    if (ok) PYLReadEnd();
  }
  PYLReadPass(const PYLReadPass&) = delete;
  PYLReadPass& operator=(const PYLReadPass&) = delete;
};
struct PYLWritePass {
  int ok;
  PYLWritePass(FILE* fp, SYSHandle* h, KROWriteOptions* wo) : ok(PYLWriteStart(fp, h, wo)) {}
  ~PYLWritePass() {
    if (ok) PYLWriteEnd();
  }
  PYLWritePass(const PYLWritePass&) = delete;
  PYLWritePass& operator=(const PYLWritePass&) = delete;
};
struct PYLCopyPass {
  int ok;
  explicit PYLCopyPass(SYSHandle* h) : ok(PYLCopyStart(h)) {}
  ~PYLCopyPass() {
    if (ok) PYLCopyEnd();
  }
  PYLCopyPass(const PYLCopyPass&) = delete;
  PYLCopyPass& operator=(const PYLCopyPass&) = delete;
};

// One level of body nesting in a grammar-class reader, refused (ok 0, reported) past
// the cap that also counts the shared sub-machines being read around it.
struct PYLReadLevel {
  int ok;
  explicit PYLReadLevel(KROReadOptions* ro);
  ~PYLReadLevel();
  PYLReadLevel(const PYLReadLevel&) = delete;
  PYLReadLevel& operator=(const PYLReadLevel&) = delete;
};

// Machine references within an open pass. The read and copy forms return the machine
// with one reference for the caller, NULL after a reported fault. pyl_read_slot is
// PYLReadKro for an array slot, which may name a machine still being read.
KRO* PYLReadKro(FILE* fp, KROReadOptions* ro);
KRO* pyl_read_slot(FILE* fp, KROReadOptions* ro);
int PYLWriteKro(FILE* fp, KRO* kro, KROWriteOptions* wo);
KRO* PYLCopyKro(KRO* kro);

// Array sections; each opens and closes a pass of its kind around its work. The read
// and copy forms return the array with one reference for the caller.
PYLKroArray* PYLReadKroArray(FILE* fp, KROReadOptions* ro);
int PYLWriteKroArray(FILE* fp, PYLKroArray* a, KROWriteOptions* wo);
PYLKroArray* PYLCopyKroArray(PYLKroArray* a);

// The class of a machine still being read or copied ("placeholder"): every operation
// reports that it is missing, and the machine takes its real class once it is whole.
extern KROClass kro_pyl_placeholder_class_rec;

// The state ids below which m has states: its state count, the ids a replacement has
// given out, the limit of the machine an edit or failure machine wraps; -1 when the
// class cannot say.
int64_t pyl_state_limit(KRO* m);

#endif
