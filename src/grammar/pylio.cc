// The grammar archive context: passes, machine references and array sections.
//
// A pass is a table of shared objects (core/delayed.h) plus its kind. Entries are made
// as objects are first met: by a writer or copier keyed by the object's address, by a
// reader as the file introduces ids, one past the last. A machine read or copied is
// represented by a placeholder from the moment its id is known, so that references
// from inside its own body find it; the placeholder takes over the finished machine's
// record and references.
#include "grammar/pylio.h"

#include <algorithm>

#include "core/delayed.h"
#include "core/file.h"
#include "grammar/failure.h"
#include "grammar/pyledit.h"
#include "grammar/pylreplace.h"
#include "lazy/replace.h"

PYLIOContext* PYLIO = nullptr;

namespace {

void placeholder_free(KRO* kro) { kro->handle->memfree(kro->handle, kro); }

int32_t read_nesting = 0;

int begin(int32_t kind, SYSHandle* h) {
  if (PYLIO && PYLIO->kind == kind) {
    PYLIO->table->depth++;
    return 1;
  }
  auto* c = DSTClrAlloc<PYLIOContext>(h, 1);
  if (!c) return 0;
  c->table = KRODelayedTableCreate(h);
  if (!c->table) {
    h->memfree(h, c);
    return 0;
  }
  c->table->depth = 1;
  c->kind = kind;
  c->outer = PYLIO;
  PYLIO = c;
  return 1;
}

void end() {
  PYLIOContext* c = PYLIO;
  if (!c || --c->table->depth > 0) return;
  SYSHandle* h = c->table->handle;
  PYLIO = c->outer;
  KRODelayedTableFree(c->table);
  h->memfree(h, c);
}

// The open pass, which must be of the kind; NULL after reporting that none is open.
KRODelayedTable* pass(int32_t kind, SYSHandle* h, const char* who) {
  if (PYLIO && PYLIO->kind == kind) return PYLIO->table;
  DSTError(h, "no grammar %s pass open -- %s",
           kind == PYL_PASS_READ ? "read" : kind == PYL_PASS_WRITE ? "write" : "copy", who);
  return nullptr;
}

int read_word(FILE* fp, KROReadOptions* ro, int32_t* w) { return kro_read_words(fp, ro, w, 1); }

// An id: one known to the pass, or the next one (given an empty entry; *isnew set).
// -1 after a reported fault.
int32_t read_id(FILE* fp, KROReadOptions* ro, KRODelayedTable* t, int* isnew, const char* who) {
  *isnew = 0;
  int32_t id;
  if (!read_word(fp, ro, &id)) {
    DSTError(ro->handle, "read failed, file=\"%s\" -- %s", ro->source, who);
    return -1;
  }
  if (id >= 0 && id < t->nid) return id;
  if (id != t->nid || !KRODelayedInsert(nullptr, t)) {
    DSTError(ro->handle, "bad grammar id %d, file=\"%s\" -- %s", id, ro->source, who);
    return -1;
  }
  *isnew = 1;
  return id;
}

// Gives the finished machine m's record and references to holder, the placeholder
// that stood for it.
void fill_placeholder(KRO* holder, KRO* m) {
  holder->data = m->data;
  holder->type = m->type;
  holder->cls = m->cls;
  holder->smr = m->smr;
  holder->handle = m->handle;
  holder->refcount += m->refcount - 1;
  m->handle->memfree(m->handle, m);
}

KRO* read_kro(FILE* fp, KROReadOptions* ro, bool slot) {
  static const char* const who = "PYLReadKro";
  SYSHandle* h = ro->handle;
  KRODelayedTable* t = pass(PYL_PASS_READ, h, who);
  if (!t) return nullptr;
  int isnew;
  int32_t id = read_id(fp, ro, t, &isnew, who);
  if (id < 0) return nullptr;
  KRODelayedEntry* e = kro_delayed_entry(t, id);
  if (!isnew) {
    if (e->tag != KRO_DELAYED_MACHINE || !e->kro || (!e->done && !slot)) {
      DSTError(h, "bad grammar machine reference %d, file=\"%s\" -- %s", id, ro->source, who);
      return nullptr;
    }
    return KRORetain(static_cast<KRO*>(e->kro));
  }
  e->tag = KRO_DELAYED_MACHINE;
  int32_t outer = ro->byteorder;
  KROClass* cls = nullptr;
  SMR* smr = nullptr;
  if (!KROHdrRead(fp, &cls, &smr, ro)) {
    ro->byteorder = outer;
    DSTError(h, "bad KRO header, file=\"%s\" -- %s", ro->source, who);
    return nullptr;
  }
  // A nested text header names no byte order: its body follows the one around it,
  // unless it opens with a byte-order word of its own.
  if (ro->byteorder == 0 && !(ro->flags & KRO_READ_BYTEORDER_WORD)) ro->byteorder = outer;
  KRO* holder = KROCreateObject(nullptr, 0, &kro_pyl_placeholder_class_rec, smr, h);
  if (!holder) return nullptr;
  kro_delayed_entry(t, id)->kro = holder;
  KRO* m = cls->read(fp, cls, smr, ro);
  ro->byteorder = outer;
  if (!m) {
    // Holders read inside it keep the placeholder, which stays one.
    KRORelease(holder);
    kro_delayed_entry(t, id)->kro = nullptr;
    DSTError(h, "read failed, file=\"%s\" -- %s", ro->source, who);
    return nullptr;
  }
  fill_placeholder(holder, m);
  kro_delayed_entry(t, id)->done = 1;
  return holder;
}

}  // namespace

KROClass kro_pyl_placeholder_class_rec = {
    .name = "placeholder", .id = 0,
    .free = placeholder_free,
};

// --- Arrays ----------------------------------------------------------------------------

PYLKroArray* PYLCreateKroArray(KRO** kros, int count, SYSHandle* h) {
  auto* a = DSTClrAlloc<PYLKroArray>(h, 1);
  if (!a) return nullptr;
  a->slots.named = DSTVecCreate<uint8_t>(h, 8, uint8_t{0});
  if (!a->slots.named) {
    h->memfree(h, a);
    return nullptr;
  }
  a->slots.kros = count > 0 ? kros : nullptr;
  a->slots.nkros = count > 0 && kros ? count : 0;
  a->slots.count = std::max(count, 0);
  a->refcount = 1;
  a->handle = h;
  return a;
}

void pylFreeKroArray(PYLKroArray* a) {
  SYSHandle* h = a->handle;
  a->refcount = 0;
  kro_rep_slots_clear(&a->slots);
  if (a->aux) h->memfree(h, a->aux);
  if (a->slots.kros) h->memfree(h, a->slots.kros);
  DSTVecFree(a->slots.named);
  h->memfree(h, a);
}

void pyl_release_array(PYLKroArray* a) {
  if (a && a->refcount > 0 && --a->refcount == 0) pylFreeKroArray(a);
}

bool pyl_array_set(PYLKroArray* a, int32_t i, KRO* m) {
  return kro_rep_slots_set(&a->slots, a->handle, i, m);
}

// --- Passes ----------------------------------------------------------------------------

int PYLReadStart(FILE* fp, KROReadOptions* ro) {
  int r = kro_read_byteorder(fp, ro);
  if (r <= 0) {
    DSTError(ro->handle, "%s, file=\"%s\" -- rep_read", r ? "wrong format" : "read failed",
             ro->source);
    return 0;
  }
  return begin(PYL_PASS_READ, ro->handle);
}

void PYLReadEnd() { end(); }

int PYLWriteStart(FILE* fp, SYSHandle* h, KROWriteOptions*) {
  int32_t one = 1;
  fwrite(&one, 4, 1, fp);
  return begin(PYL_PASS_WRITE, h);
}

void PYLWriteEnd() { end(); }

int PYLCopyStart(SYSHandle* h) { return begin(PYL_PASS_COPY, h); }

void PYLCopyEnd() { end(); }

PYLReadLevel::PYLReadLevel(KROReadOptions* ro) {
  int32_t around = ro->table ? ro->table->nesting : 0;
  ok = read_nesting + around < KRO_DELAYED_MAX_NESTING;
  if (ok)
    read_nesting++;
  else
    DSTError(ro->handle, "machines nested too deeply, file=\"%s\" -- PYLReadKro", ro->source);
}

PYLReadLevel::~PYLReadLevel() {
  if (ok) read_nesting--;
}

// --- Machine references ------------------------------------------------------------------

KRO* PYLReadKro(FILE* fp, KROReadOptions* ro) { return read_kro(fp, ro, false); }
KRO* pyl_read_slot(FILE* fp, KROReadOptions* ro) { return read_kro(fp, ro, true); }

int PYLWriteKro(FILE* fp, KRO* kro, KROWriteOptions* wo) {
  KRODelayedTable* t = pass(PYL_PASS_WRITE, kro->handle, "PYLWriteKro");
  if (!t) return -1;
  if (KRODelayedEntry* e = KRODelayedFind(kro, t)) {
    fwrite(&e->id, 4, 1, fp);
    return 0;
  }
  KRODelayedEntry* e = KRODelayedInsert(kro, t);
  if (!e) return -1;
  e->tag = KRO_DELAYED_MACHINE;
  fwrite(&e->id, 4, 1, fp);
  KROClass* cls = KROHdrWrite(fp, kro->cls, kro->smr, wo);
  return cls->write(fp, kro, cls, wo);
}

KRO* PYLCopyKro(KRO* kro) {
  SYSHandle* h = kro->handle;
  KRODelayedTable* t = pass(PYL_PASS_COPY, h, "PYLCopyKro");
  if (!t) return nullptr;
  if (KRODelayedEntry* e = KRODelayedFind(kro, t)) {
    if (e->tag != KRO_DELAYED_MACHINE || !e->kro) return nullptr;
    return KRORetain(static_cast<KRO*>(e->kro));
  }
  KRO* holder = KROCreateObject(nullptr, 0, &kro_pyl_placeholder_class_rec, kro->smr, h);
  if (!holder) return nullptr;
  KRODelayedEntry* e = KRODelayedInsert(kro, t);
  if (!e) return KRORelease(holder), nullptr;
  e->kro = holder;
  e->tag = KRO_DELAYED_MACHINE;
  int32_t id = e->id;
  KRO* c = kro_safe_copy(kro);
  if (!c) {
    kro_delayed_entry(t, id)->kro = nullptr;
    KRORelease(holder);
    return nullptr;
  }
  fill_placeholder(holder, c);
  kro_delayed_entry(t, id)->done = 1;
  return holder;
}

// --- Array sections ----------------------------------------------------------------------

PYLKroArray* PYLReadKroArray(FILE* fp, KROReadOptions* ro) {
  static const char* const who = "PYLReadKroArray";
  SYSHandle* h = ro->handle;
  PYLReadPass p(fp, ro);
  if (!p.ok) return nullptr;
  KRODelayedTable* t = PYLIO->table;
  int isnew;
  int32_t id = read_id(fp, ro, t, &isnew, who);
  if (id < 0) return nullptr;
  KRODelayedEntry* e = kro_delayed_entry(t, id);
  if (!isnew) {
    // An array still being read may be named from inside itself: a grammar whose
    // rules call one another shares one array.
    if (e->tag != KRO_DELAYED_ARRAY || !e->kro) {
      DSTError(h, "bad grammar array reference %d, file=\"%s\" -- %s", id, ro->source, who);
      return nullptr;
    }
    auto* a = static_cast<PYLKroArray*>(e->kro);
    a->refcount++;
    return a;
  }
  e->tag = KRO_DELAYED_ARRAY;
  int32_t count;
  if (!read_word(fp, ro, &count)) {
    DSTError(h, "read failed, file=\"%s\" -- %s", ro->source, who);
    return nullptr;
  }
  if (count < 0) {
    DSTError(h, "bad grammar array count %d, file=\"%s\" -- %s", count, ro->source, who);
    return nullptr;
  }
  // Slot storage grows as slots are filled, so the count costs nothing by itself.
  PYLKroArray* a = PYLCreateKroArray(nullptr, count, h);
  if (!a) return nullptr;
  kro_delayed_entry(t, id)->kro = a;
  // On a fault the entry forgets the array before this reference goes.
  auto drop = [&] {
    kro_delayed_entry(t, id)->kro = nullptr;
    pyl_release_array(a);
    return nullptr;
  };
  int64_t maxslot = kro_rep_slot_bound(fp);
  for (int32_t prev = -1;;) {
    int32_t i;
    if (!read_word(fp, ro, &i)) {
      drop();
      DSTError(h, "read failed, file=\"%s\" -- %s", ro->source, who);
      return nullptr;
    }
    if (i == INT32_MAX) break;
    if (i <= prev || i >= count || i >= maxslot) {
      drop();
      DSTError(h, "bad grammar array slot %d, file=\"%s\" -- %s", i, ro->source, who);
      return nullptr;
    }
    prev = i;
    KRO* m = pyl_read_slot(fp, ro);
    if (!m) return drop();
    if (!pyl_array_set(a, i, m)) {
      KRORelease(m);
      return drop();
    }
  }
  kro_delayed_entry(t, id)->done = 1;
  return a;
}

int PYLWriteKroArray(FILE* fp, PYLKroArray* a, KROWriteOptions* wo) {
  PYLWritePass p(fp, a->handle, wo);
  if (!p.ok) return -1;
  KRODelayedTable* t = PYLIO->table;
  if (KRODelayedEntry* e = KRODelayedFind(a, t)) {
    fwrite(&e->id, 4, 1, fp);
    return 0;
  }
  KRODelayedEntry* e = KRODelayedInsert(a, t);
  if (!e) return -1;
  e->tag = KRO_DELAYED_ARRAY;
  fwrite(&e->id, 4, 1, fp);
  fwrite(&a->slots.count, 4, 1, fp);
  for (int32_t i = 0; i < a->slots.nkros; i++) {
    if (!a->slots.kros[i]) continue;
    fwrite(&i, 4, 1, fp);
    PYLWriteKro(fp, a->slots.kros[i], wo);
  }
  int32_t end = INT32_MAX;
  fwrite(&end, 4, 1, fp);
  return 0;
}

PYLKroArray* PYLCopyKroArray(PYLKroArray* a) {
  SYSHandle* h = a->handle;
  PYLCopyPass p(h);
  if (!p.ok) return nullptr;
  KRODelayedTable* t = PYLIO->table;
  if (KRODelayedEntry* e = KRODelayedFind(a, t)) {
    if (e->tag != KRO_DELAYED_ARRAY || !e->kro) return nullptr;
    auto* b = static_cast<PYLKroArray*>(e->kro);
    b->refcount++;
    return b;
  }
  PYLKroArray* b = PYLCreateKroArray(nullptr, a->slots.count, h);
  if (!b) return nullptr;
  KRODelayedEntry* e = KRODelayedInsert(a, t);
  if (!e) return pyl_release_array(b), nullptr;
  // Known before any slot is copied, so that a slot machine holding the array finds
  // the copy.
  e->kro = b;
  e->tag = KRO_DELAYED_ARRAY;
  int32_t id = e->id;
  for (int32_t i = 0; i < a->slots.nkros; i++) {
    KRO* m = a->slots.kros[i];
    if (!m) continue;
    KRO* c = PYLCopyKro(m);
    if (!c || !pyl_array_set(b, i, c)) {
      KRORelease(c);
      pyl_release_array(b);
      return nullptr;
    }
  }
  kro_delayed_entry(t, id)->done = 1;
  return b;
}

// --- State limits ------------------------------------------------------------------------

int64_t pyl_state_limit(KRO* m) {
  for (int hops = 0; hops < KRO_DELAYED_MAX_NESTING; hops++) {
    KROClass* c = m->cls;
    if (c == &kro_failure_class_rec || c == &kro_input_failure_class_rec ||
        c == &kro_output_failure_class_rec) {
      m = static_cast<PYLFailureData*>(m->data)->kro;
    } else if (c == &kro_pyledit_class_rec) {
      m = static_cast<PYLEditData*>(m->data)->kro;
    } else if (c == &kro_pylreplace_class_rec) {
      return static_cast<PYLRepData*>(m->data)->x.nstates;
    } else if (c == &kro_replace_class_rec || KROTestClass(c, KRO_CAN_NUMSTATES)) {
      return rep_state_limit(m);
    } else {
      return -1;
    }
  }
  return -1;
}
