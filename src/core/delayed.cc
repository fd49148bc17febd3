// Shared sub-machine tables, safe copy and the byte-order word.
//
// The table is a vector of entries by id plus a chained hash from an object's address
// to its id; every operation is one probe or one indexing. A reader numbers entries
// only as the file introduces them, one past the last, so a table never grows faster
// than the file is read. Nested headers read here leave the byte order of the
// surrounding body as they found it.
#include "core/delayed.h"

#include <cstring>

#include "core/basic.h"
#include "core/file.h"
#include "dst/containers.h"
#include "dst/hash.h"

KRODelayedTable* KROCopyTable = nullptr;

namespace {

struct IndexEntry {
  const void* key;
  int32_t id;
};

// The address itself, folded to n buckets.
unsigned addr_hash(void*, const void* elem, unsigned n) {
  const void* p;
  memcpy(&p, elem, sizeof p);
  uint64_t x = reinterpret_cast<uintptr_t>(p);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<unsigned>(x % n);
}

int32_t read_word(FILE* fp, KROReadOptions* ro, int32_t* out) {
  return kro_read_words(fp, ro, out, 1);
}

}  // namespace

KRODelayedTable* KRODelayedTableCreate(SYSHandle* h) {
  auto* t = DSTClrAlloc<KRODelayedTable>(h, 1);
  if (!t) return nullptr;
  KRODelayedEntry def = {nullptr, nullptr, 0, KRO_DELAYED_NONE, 0};
  t->entries = DSTVecCreate<KRODelayedEntry>(h, 8, &def);
  t->index = DSTHashCreate<IndexEntry>(h, 8, DSTPtrCmp, addr_hash, nullptr);
  t->handle = h;
  if (!t->entries || !t->index) {
    KRODelayedTableFree(t);
    return nullptr;
  }
  return t;
}

void KRODelayedTableFree(KRODelayedTable* t) {
  if (!t) return;
  DSTHashFree(t->index);
  DSTVecFree(t->entries);
  t->handle->memfree(t->handle, t);
}

KRODelayedEntry* KRODelayedFind(const void* key, KRODelayedTable* t) {
  IndexEntry k = {key, 0};
  auto* e = DSTHashFind<IndexEntry>(t->index, &k);
  return e ? &t->entries[e->id] : nullptr;
}

KRODelayedEntry* KRODelayedInsert(void* key, KRODelayedTable* t) {
  int32_t id = t->nid;
  if (id == INT32_MAX) {
    DSTError(t->handle, "too many shared machines -- KRODelayedInsert");
    return nullptr;
  }
  DSTVecSet(t->entries, static_cast<size_t>(id), {key, nullptr, id, KRO_DELAYED_NONE, 0});
  if (DSTVecCapacity(t->entries) <= static_cast<size_t>(id)) return nullptr;  // reported
  t->nid = id + 1;
  if (key) {
    IndexEntry e = {key, id};
    DSTHashInsert(t->index, &e);
  }
  return &t->entries[id];
}

int KRODelayedRoot(void* key, KRODelayedTable* t) {
  if (t->root) return 0;
  if (t->nid != 0) {
    DSTError(t->handle, "assertion failed: t->nid == 0 -- delayed");
    return 0;
  }
  if (!KRODelayedInsert(key, t)) return 0;
  t->root = 1;
  return 1;
}

KRODelayedEntry* kro_delayed_entry(KRODelayedTable* t, int32_t id) {
  if (id < 0 || id >= t->nid) return nullptr;
  return &t->entries[id];
}

KRODelayedTable* kro_delayed_enter(KRODelayedTable** slot, SYSHandle* h) {
  if (!*slot) *slot = KRODelayedTableCreate(h);
  if (*slot) (*slot)->depth++;
  return *slot;
}

void kro_delayed_leave(KRODelayedTable** slot) {
  KRODelayedTable* t = *slot;
  if (t && --t->depth <= 0) {
    KRODelayedTableFree(t);
    *slot = nullptr;
  }
}

// --- Reading -------------------------------------------------------------------------

int32_t kro_delayed_read_id(FILE* fp, KROReadOptions* ro, int* isnew) {
  *isnew = 0;
  KRODelayedTable* t = ro->table;
  int32_t id;
  if (!read_word(fp, ro, &id)) {
    DSTError(ro->handle, "read failed, file=\"%s\" -- KRODelayedReadId", ro->source);
    return -1;
  }
  if (id >= 0 && id < t->nid) return id;
  // Ids are handed out in order of first occurrence: anything else is not a file
  // this system wrote, and a far id would size the table from outside input.
  if (id != t->nid || !KRODelayedInsert(nullptr, t)) {
    DSTError(ro->handle, "bad shared machine id %d, file=\"%s\" -- KRODelayedReadId", id,
             ro->source);
    return -1;
  }
  *isnew = 1;
  return id;
}

int32_t KRODelayedReadId(FILE* fp, KROReadOptions* ro) {
  int isnew;
  return kro_delayed_read_id(fp, ro, &isnew);
}

KRODelayedEntry* KRODelayedRead(FILE* fp, KROReadOptions* ro) {
  KRODelayedTable* t = ro->table;
  SYSHandle* h = ro->handle;
  int isnew;
  int32_t id = kro_delayed_read_id(fp, ro, &isnew);
  if (id < 0) return nullptr;
  KRODelayedEntry* e = &t->entries[id];
  if (!isnew) {
    // Only a machine read to the end may be shared: a reference to one still being
    // read (itself, or a machine around it) would make a machine hold itself.
    if (e->tag != KRO_DELAYED_MACHINE || !e->done || !e->kro) {
      DSTError(h, "bad shared machine reference %d, file=\"%s\" -- KRODelayedRead", id,
               ro->source);
      return nullptr;
    }
    KRORetain(static_cast<KRO*>(e->kro));
    return e;
  }
  if (t->nesting >= KRO_DELAYED_MAX_NESTING) {
    DSTError(h, "shared machines nested too deeply, file=\"%s\" -- KRODelayedRead", ro->source);
    return nullptr;
  }
  e->tag = KRO_DELAYED_MACHINE;
  int32_t outer = ro->byteorder;
  KROClass* cls = nullptr;
  SMR* smr = nullptr;
  if (!KROHdrRead(fp, &cls, &smr, ro)) {
    ro->byteorder = outer;
    DSTError(h, "bad KRO header, file=\"%s\" -- KRODelayedRead", ro->source);
    return nullptr;
  }
  // A nested text header names no byte order: its body was written with the body
  // around it, unless it carries a byte-order word of its own.
  if (ro->byteorder == 0 && !(ro->flags & KRO_READ_BYTEORDER_WORD)) ro->byteorder = outer;
  t->nesting++;
  KRO* m = cls->read(fp, cls, smr, ro);
  t->nesting--;
  ro->byteorder = outer;
  if (!m) {
    DSTError(h, "read failed, file=\"%s\" -- KRODelayedRead", ro->source);
    return nullptr;
  }
  e = &t->entries[id];  // the vector may have moved
  e->kro = m;
  e->done = 1;
  return e;
}

// --- Writing -------------------------------------------------------------------------

int KRODelayedWriteId(FILE* fp, const void* key, KROWriteOptions* wo) {
  KRODelayedTable* t = wo->table;
  KRODelayedEntry* e = KRODelayedFind(key, t);
  int fresh = 0;
  if (!e) {
    e = KRODelayedInsert(const_cast<void*>(key), t);
    if (!e) return 0;
    fresh = 1;
  }
  fwrite(&e->id, 4, 1, fp);
  return fresh;
}

void KRODelayedWrite(FILE* fp, KRO* kro, KROWriteOptions* wo) {
  if (!KRODelayedWriteId(fp, kro, wo)) return;
  KROClass* cls = KROHdrWrite(fp, kro->cls, kro->smr, wo);
  cls->write(fp, kro, cls, wo);
}

// --- Copying -------------------------------------------------------------------------

KRODelayedEntry* KRODelayedCopy(KRO* kro) {
  KRODelayedTable* t = KROCopyTable;
  if (KRODelayedEntry* e = KRODelayedFind(kro, t)) {
    if (!e->kro) return nullptr;
    KRORetain(static_cast<KRO*>(e->kro));
    return e;
  }
  // The placeholder stands for the copy while it is made, so that a machine reached
  // again from inside its own copy finds it; it takes over the copy's contents.
  SYSHandle* h = kro->handle;
  KRO* holder = KROCreateObject(nullptr, 0, KROBasicClass, kro->smr, h);
  if (!holder) return nullptr;
  KRODelayedEntry* e = KRODelayedInsert(kro, t);
  if (!e) {
    h->memfree(h, holder);
    return nullptr;
  }
  e->kro = holder;
  e->tag = KRO_DELAYED_MACHINE;
  int32_t id = e->id;
  KRO* c = kro_safe_copy(kro);
  e = &t->entries[id];
  if (!c) {
    e->kro = nullptr;
    h->memfree(h, holder);
    return nullptr;
  }
  holder->data = c->data;
  holder->type = c->type;
  holder->cls = c->cls;
  holder->refcount += c->refcount - 1;
  h->memfree(h, c);
  e->done = 1;
  return e;
}

KRO* kro_safe_copy(KRO* kro) {
  KROClass* cls = KROTestClass(kro->cls, KRO_CAN_COPY) ? kro->cls : KROBasicClass;
  return cls->copy(kro, cls, kro->handle);
}

// --- Byte-order word -----------------------------------------------------------------

int kro_check_pyl_header(FILE* fp, KROReadOptions* ro) {
  if (!ro->table && ro->byteorder == 0) ro->flags |= KRO_READ_BYTEORDER_WORD;
  if (!(ro->flags & KRO_READ_BYTEORDER_WORD)) return 1;
  int r = kro_read_byteorder(fp, ro);
  if (r == 0)
    DSTError(ro->handle, "read failed, file=\"%s\" -- KRODelayedPYLHeader", ro->source);
  else if (r < 0)
    DSTError(ro->handle, "unknown byte order, file=\"%s\" -- KRODelayedPYLHeader", ro->source);
  return r > 0 ? 1 : 0;
}

int kro_read_words(FILE* fp, KROReadOptions* ro, int32_t* w, size_t n) {
  if (fread(w, 4, n, fp) != n) return 0;
  if (ro->byteorder == 2) DSTNByteSwap(w, w, 4, n);
  return 1;
}

int kro_read_byteorder(FILE* fp, KROReadOptions* ro) {
  int32_t w;
  if (fread(&w, 4, 1, fp) != 1) return 0;
  if (w == 1)
    ro->byteorder = 1;
  else if (DSTIntSwap(w) == 1)
    ro->byteorder = 2;
  else
    return -1;
  return 1;
}
