// Tables of shared sub-machines: one id per shared object per file or per copy pass.
//
// Classes that hold other machines (edit overlays, replace arrays) may hold the same
// machine, or the same machine array, several times, and arrays may hold machines that
// refer back to the array. When such a machine is written, read or copied, every shared
// object is handled once: the first occurrence gets the next id and carries the object
// (a machine's header and body in a file), every later occurrence is the id alone and
// becomes one more reference to the same result. Id 0 is the root, the machine whose
// body holds the table's first use. A lookup is one hash probe keyed by the object's
// address; the entries are a vector indexed by id.
//
// Reading trusts nothing: a new id must be exactly the next id, a back-reference must
// name an object of the expected kind whose reading has finished (machines cannot stand
// for arrays, nor a machine for itself), and nesting is capped so that a crafted file
// cannot exhaust the stack.
//
// Also here: the copy that falls back to the basic class, and the byte-order word that
// bodies behind a text header at the top of a file begin with.
#ifndef KRO_CORE_DELAYED_H
#define KRO_CORE_DELAYED_H

#include <cstdint>
#include <cstdio>

#include "core/kro.h"

struct DSTHash;

// What an entry stands for. Ids of machines and of machine arrays come from one
// counter; the tag keeps a reference of one kind from resolving to the other.
enum : int32_t {
  KRO_DELAYED_NONE = 0,     // given out, nothing known yet
  KRO_DELAYED_MACHINE = 1,  // kro is a KRO*
  KRO_DELAYED_ARRAY = 2,    // kro is a machine array of the replace classes
};

struct KRODelayedEntry {
  void* key;    // the object written or copied; NULL for entries made by a reader
  void* kro;    // the object read or copied for this id; NULL until known
  int32_t id;
  int32_t tag;   // KRO_DELAYED_*
  int32_t done;  // 1 once the object is whole (read or copied to the end)
};

struct KRODelayedTable {
  KRODelayedEntry* entries;  // DSTVec by id, default {NULL, NULL, 0, NONE, 0}
  DSTHash* index;            // {key, id} by identity of key
  int32_t depth;             // nested operations using the table
  int32_t nid;               // next id
  int32_t root;              // 1 once the root is inserted
  int32_t nesting;           // readers: sub-machine bodies being read right now
  SYSHandle* handle;
};

// Deepest nesting of sub-machine bodies a reader accepts.
inline constexpr int32_t KRO_DELAYED_MAX_NESTING = 200;

// The table of the copy pass in progress, NULL outside copies.
extern KRODelayedTable* KROCopyTable;

KRODelayedTable* KRODelayedTableCreate(SYSHandle* h);
// Frees the index, the entries and the table; the objects are not released.
void KRODelayedTableFree(KRODelayedTable* t);
KRODelayedEntry* KRODelayedFind(const void* key, KRODelayedTable* t);
// Gives key the next id and returns the entry {key, NULL, id}. A NULL key is not
// indexed. The pointer is valid until the next insert or read.
KRODelayedEntry* KRODelayedInsert(void* key, KRODelayedTable* t);
// Inserts key as the root (id 0) and returns 1, or returns 0 when a root exists.
int KRODelayedRoot(void* key, KRODelayedTable* t);
// The entry of an id already given out, or NULL.
KRODelayedEntry* kro_delayed_entry(KRODelayedTable* t, int32_t id);

// The protocol of every writer, reader and copier that uses a table: enter takes the
// table held at *slot (creating it on h when there is none) and raises its depth;
// leave lowers the depth and, at 0, frees the table and clears *slot.
KRODelayedTable* kro_delayed_enter(KRODelayedTable** slot, SYSHandle* h);
void kro_delayed_leave(KRODelayedTable** slot);

// Reads an id in the body's byte order. A new id (it must equal the next id) gets an
// empty entry and sets *isnew; an old one is returned as it stands. -1 after reporting
// a short read or a bad id through ro's handle.
int32_t kro_delayed_read_id(FILE* fp, KROReadOptions* ro, int* isnew);
int32_t KRODelayedReadId(FILE* fp, KROReadOptions* ro);
// Reads a machine reference: the id, and at its first occurrence the machine's header
// and body. Returns the entry, whose kro holds a reference for the caller, or NULL
// after reporting the fault through ro's handle.
KRODelayedEntry* KRODelayedRead(FILE* fp, KROReadOptions* ro);

// Writes key's id (host order); 1 when key was new in wo's table.
int KRODelayedWriteId(FILE* fp, const void* key, KROWriteOptions* wo);
// Writes kro's id and, when it is new, its header and body.
void KRODelayedWrite(FILE* fp, KRO* kro, KROWriteOptions* wo);

// The copy of kro in the copy pass of KROCopyTable (which the caller has entered):
// made once per pass, every further call adds a reference. Returns the entry whose kro
// is the copy with a reference for the caller, or NULL when the copy failed.
KRODelayedEntry* KRODelayedCopy(KRO* kro);

// A copy of kro in its own class when that class can copy, else a basic copy, made
// with kro's handle.
KRO* kro_safe_copy(KRO* kro);

// Reads n int32 words in ro's byte order (swapped when it is 2); 0 on a short read.
int kro_read_words(FILE* fp, KROReadOptions* ro, int32_t* w, size_t n);

// Reads a byte-order word: 1 sets ro's byte order to 1 (host) or 2 (swapped) and
// returns 1; a short read returns 0 and a word that is 1 in neither order -1.
int kro_read_byteorder(FILE* fp, KROReadOptions* ro);

// Reads the byte-order word of a body that follows a text header at the top of a file
// (and, once that is seen, of every body nested in it). Returns 1, or 0 after reporting
// an unknown byte order or a short read.
int kro_check_pyl_header(FILE* fp, KROReadOptions* ro);

#endif
