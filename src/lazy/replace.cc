// The replace class: machine arrays, the class record, and the body read, written and
// copied with shared top machines and arrays.
//
// Slot storage grows only when a slot is filled, so an array's count (the labels it
// may name) costs nothing until slots below it hold machines. A reader takes nothing
// from the file on trust: the kind, the array's count and slots, and every state tuple
// are checked before they are used, and a tuple is replayed into the table only once
// the machines it names are whole. Kind 1 slot machines name their array while it is
// still being read; their tuples wait in the machine until the array is complete.
#include "lazy/replace.h"

#include <algorithm>

#include "core/basic.h"
#include "core/delayed.h"
#include "core/file.h"
#include "core/semiring.h"

namespace {

KRORep* rec(KRO* kro) { return static_cast<KRORep*>(kro->data); }

int32_t rep_start(KRO* kro) { return kro_rep_start(&rec(kro)->x); }
float rep_final(KRO* kro, int32_t s) { return kro_rep_final(&rec(kro)->x, s); }
float rep_potential(KRO* kro, int32_t s) { return kro_rep_potential(&rec(kro)->x, s); }
KROArcs rep_arcsopen(KRO* kro, int32_t s) { return kro_rep_arcsopen(&rec(kro)->x, s); }

// The one-state arcs cache is dropped when the array changed in place since it was
// filled: a slot filled or emptied turns plain arcs into calls or back.
int32_t rep_arcs(KRO* kro, int32_t s, KROArc** out) {
  KRORep* r = rec(kro);
  if (r->array && r->gen != r->array->slots.gen) {
    r->cache.state = -1;
    r->gen = r->array->slots.gen;
  }
  return kro_generic_arcs(kro, s, out);
}

void rep_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KRORep* r = rec(kro);
  KRORepArray* a = r->array;
  if (a && r->ownsarray && a->refs > 0 && --a->refs == 0) rep_destroy_array(a);
  kro_rep_expand_free(&r->x);
  DSTVecFree(r->deferred);
  DSTStackFree(r->finals);
  KRORelease(r->x.top);
  kro_generic_arcs_free(r->cache);
  h->memfree(h, r);
  h->memfree(h, kro);
}

KRO* rep_copy(KRO* src, KROClass* cls, SYSHandle* h);
KRO* rep_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro);
int32_t rep_write(FILE* fp, KRO* kro, KROClass* cls, KROWriteOptions* wo);

}  // namespace

KROClass kro_replace_class_rec = {
    .name = "replace", .id = 19,
    .start = rep_start,
    .final = rep_final,
    .potential = rep_potential,
    .arcs = rep_arcs,
    .arcsopen = rep_arcsopen,
    .free = rep_free,
    .props = kro_null_props,
    .settype = kro_mutable_settype,
    .copy = rep_copy,
    .read = rep_read,
    .write = rep_write,
};
KROClass* KROReplaceClass = &kro_replace_class_rec;

// --- Records and arrays --------------------------------------------------------------

KRORep* rep_create_rec(SYSHandle* h, SMR* smr) {
  auto* r = DSTClrAlloc<KRORep>(h, 1);
  if (!r) return nullptr;
  kro_generic_arcs_create(&r->cache, h);
  if (!kro_rep_expand_init(&r->x, h, smr) || !r->cache.arcs) {
    rep_free_rec(h, r);
    return nullptr;
  }
  return r;
}

void rep_free_rec(SYSHandle* h, KRORep* r) {
  kro_rep_expand_free(&r->x);
  kro_generic_arcs_free(r->cache);
  h->memfree(h, r);
}

void rep_set_array(KRORep* r, KRORepArray* a, int32_t owns) {
  r->array = a;
  r->ownsarray = owns;
  r->x.slots = &a->slots;
  r->gen = a->slots.gen;
}

int64_t rep_state_limit(KRO* m) {
  if (m->cls == &kro_replace_class_rec) {
    KRORep* r = rec(m);
    return int64_t{r->x.nstates} + (r->deferred ? DSTStackSize(r->deferred) : 0);
  }
  if (KROTestClass(m->cls, KRO_CAN_NUMSTATES)) return m->cls->numstates(m);
  return -1;
}

KRORepArray* rep_create_array(SYSHandle* h, int n) {
  auto* a = DSTClrAlloc<KRORepArray>(h, 1);
  if (!a) return nullptr;
  a->handle = h;
  a->refs = 1;
  a->slots.named = DSTVecCreate<uint8_t>(h, 8, uint8_t{0});
  if (!a->slots.named) {
    h->memfree(h, a);
    return nullptr;
  }
  if (n > 0) {
    a->slots.kros = DSTClrAlloc<KRO*>(h, static_cast<size_t>(n));
    if (!a->slots.kros) {
      rep_destroy_array(a);
      return nullptr;
    }
    a->slots.nkros = n;
  }
  a->slots.count = std::max(n, 0);
  return a;
}

void rep_destroy_array(KRORepArray* a) {
  SYSHandle* h = a->handle;
  a->refs = 0;
  kro_rep_slots_clear(&a->slots);
  if (a->slots.kros) h->memfree(h, a->slots.kros);
  DSTVecFree(a->slots.named);
  DSTVecFree(a->pending);
  h->memfree(h, a);
}

void rep_extend_array(KRORepArray* a, int n) {
  if (n > a->slots.count) a->slots.count = n;
}

bool rep_set_slot(KRORepArray* a, int32_t i, KRO* m) {
  return kro_rep_slots_set(&a->slots, a->handle, i, m);
}

KRORepArray* rep_shallow_copy_array(KRORepArray* a, int n) {
  KRORepArray* b = rep_create_array(a->handle, 0);
  if (!b) return nullptr;
  b->slots.count = std::max(a->slots.count, n);
  for (int32_t i = a->slots.nkros - 1; i >= 0; i--) {
    KRO* m = a->slots.kros[i];
    if (m && rep_set_slot(b, i, m)) KRORetain(m);
  }
  return b;
}

int rep_deep_copy_array(KRORepArray* a, int n, KRORepArray** out) {
  KRODelayedTable* t = kro_delayed_enter(&KROCopyTable, a->handle);
  *out = nullptr;
  if (!t) return 0;
  if (KRODelayedEntry* e = KRODelayedFind(a, t)) {
    *out = static_cast<KRORepArray*>(e->kro);
    kro_delayed_leave(&KROCopyTable);
    return 0;
  }
  KRORepArray* b = rep_create_array(a->handle, 0);
  KRODelayedEntry* e = b ? KRODelayedInsert(a, t) : nullptr;
  if (!e) {
    if (b) rep_destroy_array(b);
    kro_delayed_leave(&KROCopyTable);
    return 0;
  }
  // The copy is known before any slot is copied, so that a slot machine naming the
  // array (kind 1) finds the copy.
  e->kro = b;
  e->tag = KRO_DELAYED_ARRAY;
  int32_t id = e->id;
  b->slots.count = std::max(a->slots.count, n);
  for (int32_t i = a->slots.nkros - 1; i >= 0; i--) {
    KRO* m = a->slots.kros[i];
    if (!m) continue;
    KRODelayedEntry* c = KRODelayedCopy(m);
    if (c && !rep_set_slot(b, i, static_cast<KRO*>(c->kro))) KRORelease(static_cast<KRO*>(c->kro));
  }
  kro_delayed_entry(t, id)->done = 1;
  *out = b;
  kro_delayed_leave(&KROCopyTable);
  return 1;
}

bool rep_check_pairs(SYSHandle* h, const KRORepPair* pairs, int n, int32_t* max) {
  if (max) *max = 0;
  if (n <= 0) return true;
  int32_t* labels = DSTAlloc<int32_t>(h, static_cast<size_t>(n));
  if (!labels) return false;
  for (int i = 0; i < n; i++) labels[i] = pairs[i].label;
  std::sort(labels, labels + n);
  const char* err = nullptr;
  if (labels[0] < 0)
    err = "Negative label number -- rep_update_array";
  else if (labels[n - 1] == INT32_MAX)
    err = "Label number too large -- rep_update_array";
  else if (std::adjacent_find(labels, labels + n) != labels + n)
    err = "Label used twice -- rep_update_array";
  if (max && !err) *max = labels[n - 1] + 1;
  h->memfree(h, labels);
  if (err) DSTError(h, "%s", err);
  return !err;
}

KRORepArray* rep_update_array(SYSHandle* h, KRORepArray* a, const KRORepPair* pairs, int n,
                              int mode) {
  int32_t max = 0;
  if (!rep_check_pairs(h, pairs, n, &max)) return nullptr;
  KRORepArray* b = nullptr;
  if (!a)
    b = rep_create_array(h, max);
  else if (mode == 1)
    b = a;
  else if (mode == 2)
    b = rep_shallow_copy_array(a, max);
  else
    rep_deep_copy_array(a, max, &b);
  if (!b) return nullptr;
  rep_extend_array(b, max);
  for (int i = 0; i < n; i++) {
    KRO* m = pairs[i].kro;
    if (m) KRORetain(m);
    if (!rep_set_slot(b, pairs[i].label, m)) KRORelease(m);
  }
  return b;
}

KRORepArray* rep_get_array(KRO* kro) {
  if (kro->cls != &kro_replace_class_rec) {
    DSTError(kro->handle, "Input KRO not in replace class -- rep_get_array");
    return nullptr;
  }
  return rec(kro)->array;
}

KRO* rep_get_top_kro(KRO* kro) {
  if (kro->cls != &kro_replace_class_rec) {
    DSTError(kro->handle, "Input KRO not in replace class -- rep_get_top_kro");
    return nullptr;
  }
  return rec(kro)->x.top;
}

// --- Body ----------------------------------------------------------------------------

namespace {

KRO* rep_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  if (h != src->handle) {
    DSTError(h, "can't copy using a different system handle -- rep_copy");
    return nullptr;
  }
  if (src->cls != &kro_replace_class_rec) return KROReplace(src, nullptr, 0, 0);
  KRORep* from = rec(src);
  KRODelayedTable* t = kro_delayed_enter(&KROCopyTable, h);
  if (!t) return nullptr;
  KRORep* r = rep_create_rec(h, src->smr);
  KRO* m = r ? KROCreateObject(r, src->type, cls, src->smr, h) : nullptr;
  if (!m) {
    if (r) rep_free_rec(h, r);
    kro_delayed_leave(&KROCopyTable);
    return nullptr;
  }
  if (KRODelayedRoot(src, t)) {
    KRODelayedEntry* e0 = kro_delayed_entry(t, 0);
    e0->kro = m;
    e0->tag = KRO_DELAYED_MACHINE;
    e0->done = 1;
  }
  r->kind = from->kind;
  KRODelayedEntry* te = KRODelayedCopy(from->x.top);
  KRORepArray* a = nullptr;
  int fresh = rep_deep_copy_array(from->array, from->array->slots.count, &a);
  if (!te || !a) {
    if (te) r->x.top = static_cast<KRO*>(te->kro);
    if (a && fresh) rep_set_array(r, a, 1);
    KRORelease(m);
    kro_delayed_leave(&KROCopyTable);
    return nullptr;
  }
  r->x.top = static_cast<KRO*>(te->kro);
  // An array met before in the pass gains a holder, except a kind 1 slot machine's.
  int32_t owns = fresh || r->kind != 1;
  if (!fresh && owns) a->refs++;
  rep_set_array(r, a, owns);
  for (int32_t id = 0; id < from->x.nstates; id++) {
    const KRORepTuple& q = from->x.tuples[id];
    repstate(&r->x, q.state, q.ret, q.sub);
  }
  kro_delayed_leave(&KROCopyTable);
  return m;
}

// --- Writing ---

void write_array(FILE* fp, KRORepArray* a, KROWriteOptions* wo) {
  kro_delayed_enter(&wo->table, a->handle);
  if (KRODelayedWriteId(fp, a, wo)) {
    fwrite(&a->slots.count, 4, 1, fp);
    for (int32_t i = 0; i < a->slots.nkros; i++) {
      if (!a->slots.kros[i]) continue;
      fwrite(&i, 4, 1, fp);
      KRODelayedWrite(fp, a->slots.kros[i], wo);
    }
    int32_t end = INT32_MAX;
    fwrite(&end, 4, 1, fp);
  }
  kro_delayed_leave(&wo->table);
}

int32_t rep_write(FILE* fp, KRO* kro, KROClass*, KROWriteOptions* wo) {
  KRORep* r = rec(kro);
  KRODelayedTable* t = kro_delayed_enter(&wo->table, kro->handle);
  if (!t) return -1;
  KRODelayedRoot(kro, t);
  fwrite(&r->kind, 4, 1, fp);
  KRODelayedWrite(fp, r->x.top, wo);
  write_array(fp, r->array, wo);
  fwrite(&r->x.nstates, 4, 1, fp);
  if (r->x.nstates > 0)
    fwrite(r->x.tuples, sizeof(KRORepTuple), static_cast<size_t>(r->x.nstates), fp);
  kro_delayed_leave(&wo->table);
  return 0;
}

// --- Reading ---

struct Words {
  FILE* fp;
  KROReadOptions* ro;
  bool get(int32_t* w, size_t n = 1) { return kro_read_words(fp, ro, w, n); }
};

bool tuple_ok(KRORep* r, const KRORepTuple& q) {
  int64_t top = rep_state_limit(r->x.top);
  if (q.sub == -1) return q.ret == 0 && q.state >= 0 && q.state < top;
  KRO* m = q.sub >= 0 && q.sub < r->x.slots->count ? kro_rep_slot(r->x.slots, q.sub) : nullptr;
  return m && q.ret >= 0 && q.ret < top && q.state >= 0 && q.state < rep_state_limit(m);
}

// Replays tuples in order: each must be new, so that ids come out as in the file.
bool replay(KRORep* r, const KRORepTuple* q, int32_t n, KROReadOptions* ro) {
  for (int32_t i = 0; i < n; i++) {
    if (!tuple_ok(r, q[i]) || repstate(&r->x, q[i].state, q[i].ret, q[i].sub) != r->x.nstates - 1 ||
        r->x.nstates != i + 1) {
      DSTError(ro->handle, "bad replace state %d, file=\"%s\" -- rep_read", i, ro->source);
      return false;
    }
  }
  return true;
}

// The kind 1 machines that waited for the array: their tuples, now that every slot
// machine is whole.
bool replay_pending(KRORepArray* a, KROReadOptions* ro) {
  if (!a->pending) return true;
  size_t n = DSTStackSize(a->pending);
  for (size_t k = 0; k < n; k++) {
    KRORep* r = a->pending[k];
    KRORepTuple* q = r->deferred;
    int32_t nq = static_cast<int32_t>(DSTStackSize(q));
    for (int32_t i = 0; i < nq; i++)
      if (!tuple_ok(r, q[i])) {
        DSTError(ro->handle, "bad replace state %d, file=\"%s\" -- rep_read", i, ro->source);
        return false;
      }
  }
  for (size_t k = 0; k < n; k++) {
    KRORep* r = a->pending[k];
    KRORepTuple* q = r->deferred;
    r->deferred = nullptr;
    bool ok = replay(r, q, static_cast<int32_t>(DSTStackSize(q)), ro);
    DSTVecFree(q);
    if (!ok) return false;
  }
  DSTVecFree(a->pending);
  a->pending = nullptr;
  return true;
}

void bad_array(KROReadOptions* ro) {
  DSTError(ro->handle, "bad replace array, file=\"%s\" -- rep_read_array", ro->source);
}

// The array section: reads a new array whole, or resolves a reference to one.
bool read_array(FILE* fp, KRORep* r, KROReadOptions* ro) {
  if (!kro_check_pyl_header(fp, ro)) return false;
  Words w = {fp, ro};
  int isnew;
  int32_t id = kro_delayed_read_id(fp, ro, &isnew);
  if (id < 0) return false;
  KRODelayedTable* t = ro->table;
  KRODelayedEntry* e = kro_delayed_entry(t, id);
  if (!isnew) {
    if (e->tag != KRO_DELAYED_ARRAY) return bad_array(ro), false;
    auto* a = static_cast<KRORepArray*>(e->kro);
    // A kind 1 machine names the array it is a slot of, while that array is read; any
    // other holder needs a whole array and takes a reference (a holder inside the
    // array it holds would keep itself alive).
    if ((r->kind == 1) == (e->done != 0)) return bad_array(ro), false;
    if (r->kind != 1) a->refs++;
    rep_set_array(r, a, r->kind != 1);
    return true;
  }
  int32_t count;
  if (!w.get(&count)) return false;
  if (count < 0) return bad_array(ro), false;
  KRORepArray* a = rep_create_array(ro->handle, 0);
  if (!a) return false;
  a->slots.count = count;
  e->kro = a;
  e->tag = KRO_DELAYED_ARRAY;
  rep_set_array(r, a, 1);  // from here the machine releases the array
  // Slots are stored densely up to the highest filled one, so a slot index decides an
  // allocation: it is bounded by what the file can plausibly describe.
  int64_t maxslot = kro_rep_slot_bound(fp);
  int32_t prev = -1;
  for (;;) {
    int32_t i;
    if (!w.get(&i)) return false;
    if (i == INT32_MAX) break;
    if (i <= prev || i >= count || i >= maxslot) return bad_array(ro), false;
    prev = i;
    KRODelayedEntry* me = KRODelayedRead(fp, ro);
    if (!me) return false;
    KRO* m = static_cast<KRO*>(me->kro);
    if (!rep_set_slot(a, i, m)) return KRORelease(m), false;
  }
  kro_delayed_entry(t, id)->done = 1;
  return replay_pending(a, ro);
}

// Reads the tuples into r, or keeps them in r until the array is whole.
bool read_tuples(FILE* fp, KRORep* r, KROReadOptions* ro) {
  Words w = {fp, ro};
  int32_t n;
  if (!w.get(&n)) return false;
  int64_t left = kro_bytes_left(fp);
  if (n < 0 || (left >= 0 && n > left / 12)) {
    DSTError(ro->handle, "bad replace state count %d, file=\"%s\" -- rep_read", n, ro->source);
    return false;
  }
  KRORepTuple* q = DSTStackCreate<KRORepTuple>(ro->handle, 8);
  if (!q) return false;
  for (int32_t i = 0; i < n; i++) {
    KRORepTuple t;
    if (!w.get(&t.state, 3)) return DSTStackFree(q), false;
    DSTStackPush(q, t);
  }
  // A kind 1 slot machine that does not hold its array is read inside that array,
  // whose later slots its tuples may name.
  if (r->kind == 1 && !r->ownsarray) {
    KRORepArray* a = r->array;
    if (!a->pending) a->pending = DSTStackCreate<KRORep*>(ro->handle, 4);
    if (!a->pending) return DSTStackFree(q), false;
    r->deferred = q;
    DSTStackPush(a->pending, r);
    return true;
  }
  bool ok = replay(r, q, n, ro);
  DSTStackFree(q);
  return ok;
}

KRO* rep_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) {
  if (!kro_check_pyl_header(fp, ro)) return nullptr;
  bool text = ro->flags & KRO_READ_BYTEORDER_WORD;
  SYSHandle* h = ro->handle;
  KRODelayedTable* t = kro_delayed_enter(&ro->table, h);
  if (!t) return nullptr;
  KRORep* r = rep_create_rec(h, smr);
  KRO* m = r ? KROCreateObject(r, 0, cls, smr, h) : nullptr;
  if (!m) {
    if (r) rep_free_rec(h, r);
    kro_delayed_leave(&ro->table);
    return nullptr;
  }
  bool ok = true;
  if (!text) {
    if (KRODelayedRoot(nullptr, t)) {
      KRODelayedEntry* e0 = kro_delayed_entry(t, 0);
      e0->kro = m;
      e0->tag = KRO_DELAYED_MACHINE;  // not done: nothing inside may name it
    }
    Words w = {fp, ro};
    ok = w.get(&r->kind);
    if (ok && (r->kind < 0 || r->kind > 3)) {
      DSTError(h, "bad replace kind %d, file=\"%s\" -- rep_read", r->kind, ro->source);
      ok = false;
    }
  }
  if (ok) {
    KRODelayedEntry* te = KRODelayedRead(fp, ro);
    ok = te != nullptr;
    if (ok) r->x.top = static_cast<KRO*>(te->kro);
  }
  ok = ok && read_array(fp, r, ro);
  if (ok) m->type = r->x.top->type;
  ok = ok && read_tuples(fp, r, ro);
  kro_delayed_leave(&ro->table);
  if (!ok) {
    KRORelease(m);
    return nullptr;
  }
  return m;
}

}  // namespace
