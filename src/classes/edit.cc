// The edit class.
//
// Every machine has its own copy of the class record whose capability word combines
// what base and overlay can do: the mutators come from the overlay alone, every other
// capability needs both. The word never claims a slot that holds an error filler, nor
// persistent arcs (the arcs slot reuses its scratch array), nor adding states over a
// base that cannot count its states (new ids could meet base states not yet seen).
//
// Reading trusts no entry: overlay states must exist, a state outside the base must be
// an added state, every added state must have its entry, flags stay within the three
// override bits and no state appears twice; with verification on, every state the
// overlay answers for is verified as a state of the edit machine.
#include "classes/edit.h"

#include <algorithm>
#include <cstring>

#include "core/basic.h"
#include "core/delayed.h"
#include "core/file.h"
#include "core/semiring.h"
#include "core/verify.h"
#include "dst/containers.h"
#include "dst/hash.h"

namespace {

// The mutator bits, which come from the overlay alone.
constexpr uint32_t MUTATORS = 0x3FD0;
constexpr uint32_t ALL_CAPS = 0x3FFFFFF;

KROEditData* ed(KRO* kro) { return static_cast<KROEditData*>(kro->data); }

KROEditEntry* find(KROEditData* d, int32_t s) {
  if (d->map->count == 0) return nullptr;
  KROEditEntry key = {s, 0, 0};
  return DSTHashFind<KROEditEntry>(d->map, &key);
}

// Reports a method the machine's capability word lacks; the operation goes on.
void need(KRO* kro, uint32_t bit, const char* method) {
  if (!(kro->cls->cprops & bit))
    DSTError(kro->handle, "Method not available in this edit class instance -- %s", method);
}

void touched(KROEditData* d) { d->props = d->known = 0; }

int32_t edit_numstates(KRO* kro) {
  need(kro, KRO_CAN_NUMSTATES, "KRONumStates");
  return ed(kro)->nstates;
}

int32_t edit_start(KRO* kro) {
  KROEditData* d = ed(kro);
  return d->start != -1 ? d->start : d->base->cls->start(d->base);
}

float edit_final(KRO* kro, int32_t s) {
  KROEditData* d = ed(kro);
  KROEditEntry* e = find(d, s);
  if (e && (e->flags & KRO_EDIT_FINAL)) return d->overlay->cls->final(d->overlay, e->ostate);
  return d->base->cls->final(d->base, s);
}

float edit_potential(KRO* kro, int32_t s) {
  KROEditData* d = ed(kro);
  KROEditEntry* e = find(d, s);
  if (e && (e->flags & KRO_EDIT_POTENTIAL))
    return d->overlay->cls->potential(d->overlay, e->ostate);
  return d->base->cls->potential(d->base, s);
}

// The machine that answers for the arcs of s, and the state to ask it.
KRO* arcs_owner(KROEditData* d, int32_t s, int32_t* q) {
  KROEditEntry* e = find(d, s);
  if (e && (e->flags & KRO_EDIT_ARCS)) {
    *q = e->ostate;
    return d->overlay;
  }
  *q = s;
  return d->base;
}

int32_t edit_numarcs(KRO* kro, int32_t s) {
  need(kro, KRO_CAN_NUMARCS, "KRONumArcs");
  int32_t q;
  KRO* m = arcs_owner(ed(kro), s, &q);
  return m->cls->numarcs(m, q);
}

int32_t edit_numinputeps(KRO* kro, int32_t s) {
  need(kro, KRO_CAN_NUMINPUTEPS, "KRONumInputEps");
  int32_t q;
  KRO* m = arcs_owner(ed(kro), s, &q);
  return m->cls->numinputeps(m, q);
}

int32_t edit_numoutputeps(KRO* kro, int32_t s) {
  need(kro, KRO_CAN_NUMOUTPUTEPS, "KRONumOutputEps");
  int32_t q;
  KRO* m = arcs_owner(ed(kro), s, &q);
  return m->cls->numoutputeps(m, q);
}

// A caller may edit the array in place and hand it back through setarcs, so the base's
// own array (perhaps a read-only mapped file block) is never handed out.
int32_t edit_arcs(KRO* kro, int32_t s, KROArc** out) {
  KROEditData* d = ed(kro);
  int32_t q;
  KRO* m = arcs_owner(d, s, &q);
  if (m == d->overlay) return m->cls->arcs(m, q, out);
  KROArc* arcs = nullptr;
  int32_t n = m->cls->arcs(m, q, &arcs);
  if (n > 0) {
    DSTVecExtend(d->scratch, static_cast<size_t>(n));
    if (DSTVecCapacity(d->scratch) < static_cast<size_t>(n)) n = 0;  // reported
    memcpy(d->scratch, arcs, static_cast<size_t>(n) * sizeof(KROArc));
  }
  *out = d->scratch;
  return n;
}

KROArcs edit_arcsopen(KRO* kro, int32_t s) {
  int32_t q;
  KRO* m = arcs_owner(ed(kro), s, &q);
  return m->cls->arcsopen(m, q);
}

void edit_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROEditData* d = ed(kro);
  DSTHashFree(d->map);
  DSTVecFree(d->scratch);
  KRORelease(d->base);
  KRORelease(d->overlay);
  h->memfree(h, d);
  h->memfree(h, kro);
}

uint32_t edit_props(KRO* kro, uint32_t* known) {
  *known = ed(kro)->known;
  return ed(kro)->props;
}

// Enters s in the map with a new overlay state.
KROEditEntry* new_entry(KROEditData* d, int32_t s, uint32_t flags) {
  int32_t o = d->overlay->cls->addstates(d->overlay, 1);
  KROEditEntry e = {s, o, flags};
  DSTHashInsert(d->map, &e);
  d->nstates = std::max(d->nstates, s + 1);
  return find(d, s);
}

// The entry of s with the flag set, made when there is none.
KROEditEntry* entry_with(KROEditData* d, int32_t s, uint32_t flag) {
  KROEditEntry* e = find(d, s);
  if (!e) return new_entry(d, s, flag);
  e->flags |= flag;
  return e;
}

void edit_setstart(KRO* kro, int32_t s) {
  KROEditData* d = ed(kro);
  d->start = s;
  touched(d);
}

void edit_setfinal(KRO* kro, int32_t s, float w) {
  need(kro, KRO_CAN_SETFINAL, "KROSetFinal");
  KROEditData* d = ed(kro);
  KROEditEntry* e = entry_with(d, s, KRO_EDIT_FINAL);
  if (e) d->overlay->cls->setfinal(d->overlay, e->ostate, w);
  touched(d);
}

void edit_setpotential(KRO* kro, int32_t s, float w) {
  need(kro, KRO_CAN_SETPOTENTIAL, "KROSetPotential");
  KROEditData* d = ed(kro);
  KROEditEntry* e = entry_with(d, s, KRO_EDIT_POTENTIAL);
  if (e) d->overlay->cls->setpotential(d->overlay, e->ostate, w);
  touched(d);
}

void edit_setarcs(KRO* kro, int32_t s, const KROArc* arcs, int32_t n) {
  need(kro, KRO_CAN_SETARCS, "KROSetArcs");
  KROEditData* d = ed(kro);
  KROEditEntry* e = entry_with(d, s, KRO_EDIT_ARCS);
  if (e) d->overlay->cls->setarcs(d->overlay, e->ostate, arcs, n);
  touched(d);
}

void edit_addarcs(KRO* kro, int32_t s, const KROArc* arcs, int32_t n) {
  need(kro, KRO_CAN_ADDARCS, "KROAddArcs");
  KROEditData* d = ed(kro);
  KRO* o = d->overlay;
  KROEditEntry* e = find(d, s);
  bool had = e && (e->flags & KRO_EDIT_ARCS);
  e = entry_with(d, s, KRO_EDIT_ARCS);
  if (!e) return;
  if (!had) {  // the state's arcs so far are the base's
    KROArc* base_arcs = nullptr;
    int32_t k = d->base->cls->arcs(d->base, s, &base_arcs);
    o->cls->setarcs(o, e->ostate, base_arcs, k);
  }
  o->cls->addarcs(o, e->ostate, arcs, n);
  touched(d);
}

int32_t edit_addstates(KRO* kro, int32_t n) {
  need(kro, KRO_CAN_ADDSTATES, "KROAddStates");
  if (n <= 0) return -1;
  KROEditData* d = ed(kro);
  if (static_cast<int64_t>(d->nstates) + n > INT32_MAX) {
    DSTError(kro->handle, "memory allocation failed");
    return -1;
  }
  int32_t first = d->nstates;
  int32_t o = d->overlay->cls->addstates(d->overlay, n);
  if (o < 0) return -1;
  d->nstates += n;
  for (int32_t k = 0; k < n; k++) {
    KROEditEntry e = {first + k, o + k, KRO_EDIT_ALL};
    DSTHashInsert(d->map, &e);
  }
  touched(d);
  return first;
}

// The body has no type word: the overlay carries the type, and the reader takes it
// from there (an edit machine over a transducer may have become an acceptor).
void edit_settype(KRO* kro, int32_t type) {
  KRO* o = ed(kro)->overlay;
  kro->type = type;
  if (KROTestClass(o->cls, KRO_CAN_SETTYPE)) o->cls->settype(o, type);
}

void edit_setprops(KRO* kro, uint32_t bits, uint32_t mask) {
  KROEditData* d = ed(kro);
  d->props = bits;
  d->known = mask;
}

// --- Writing -------------------------------------------------------------------------

int32_t edit_write(FILE* fp, KRO* kro, KROClass*, KROWriteOptions* wo) {
  KROEditData* d = ed(kro);
  KRODelayedTable* t = kro_delayed_enter(&wo->table, kro->handle);
  if (!t) return 0;
  KRODelayedRoot(kro, t);
  int32_t head[3] = {d->start, 0, 0};
  memcpy(&head[1], &d->props, 4);
  memcpy(&head[2], &d->known, 4);
  fwrite(head, 4, 3, fp);
  KRODelayedWrite(fp, d->base, wo);
  KRODelayedWrite(fp, d->overlay, wo);
  DSTHashIter it;
  DSTHashIterOpen(&it, d->map);
  while (auto* e = DSTHashIterNext<KROEditEntry>(&it)) fwrite(e, sizeof *e, 1, fp);
  DSTHashIterClose(&it);
  int32_t end = -1;
  fwrite(&end, 4, 1, fp);
  kro_delayed_leave(&wo->table);
  return 0;
}

// --- Reading -------------------------------------------------------------------------

// Checks the start override and every state the overlay answers for as states of the
// edit machine; the base was verified when it was read.
void verify_changes(KRO* kro, const char* source) {
  KROEditData* d = ed(kro);
  int32_t bound = kro_verify_head(kro, source);
  DSTHashIter it;
  DSTHashIterOpen(&it, d->map);
  while (auto* e = DSTHashIterNext<KROEditEntry>(&it)) kro_verify_state(kro, e->state, bound, source);
  DSTHashIterClose(&it);
}

// The states the base has: its own count, or those found from its start when it cannot
// count them (the base was read from the same file, so the walk is bounded by it).
int32_t base_states(KROEditData* d) {
  return KROTestClass(d->base->cls, KRO_CAN_NUMSTATES) ? d->basestates : KROCountStates(d->base);
}

// The start override must name a state of the machine: every later state walk starts
// from it.
bool start_inside(KRO* kro, int32_t limit, KROReadOptions* ro) {
  int32_t start = ed(kro)->start;
  if (start >= -1 && start < limit) return true;
  DSTError(ro->handle, "bad start state: %d, file=\"%s\" -- edit_read", start, ro->source);
  return false;
}

// Reads the map entries up to the -1 that ends them; false after a report or at the end
// of the file.
bool read_entries(FILE* fp, KRO* kro, KROReadOptions* ro) {
  KROEditData* d = ed(kro);
  SYSHandle* h = ro->handle;
  KROBodyReader r = {fp, ro->byteorder == 2, kro_bytes_left(fp)};
  int32_t nbase = base_states(d);
  int32_t ostates = KROCountStates(d->overlay);
  int64_t added = 0;  // entries for states past the base's
  int32_t limit = nbase;
  for (;;) {
    KROEditEntry e;
    if (!r.words(&e.state, 1)) return false;
    if (e.state == -1) break;
    if (!r.words(&e.ostate, 2)) return false;
    bool inside = e.state >= 0 && e.state < INT32_MAX && e.ostate >= 0 && e.ostate < ostates &&
                  (e.flags & ~uint32_t{KRO_EDIT_ALL}) == 0 &&
                  (e.state < nbase || e.flags == KRO_EDIT_ALL);
    if (!inside) {
      DSTError(h, "bad edit entry: state %d, overlay state %d, flags 0x%x, file=\"%s\" -- edit_read",
               e.state, e.ostate, e.flags, ro->source);
      return false;
    }
    if (find(d, e.state)) {
      DSTError(h, "duplicate edit entry for state %d, file=\"%s\" -- edit_read", e.state,
               ro->source);
      return false;
    }
    DSTHashInsert(d->map, &e);
    d->nstates = std::max(d->nstates, e.state + 1);
    limit = std::max(limit, e.state + 1);
    if (e.state >= nbase) added++;
  }
  // States past the base's exist only in the overlay: each must have its entry, or the
  // base would be asked about a state it does not have.
  if (added != static_cast<int64_t>(limit) - nbase) {
    DSTError(h, "added states without edit entries, file=\"%s\" -- edit_read", ro->source);
    return false;
  }
  return start_inside(kro, limit, ro);
}

KRO* read_body(FILE* fp, KROReadOptions* ro) {
  KRODelayedRoot(nullptr, ro->table);
  KROBodyReader r = {fp, ro->byteorder == 2, -1};
  int32_t head[3];  // start, props, known
  if (!r.words(head, 3)) return nullptr;
  KRODelayedEntry* be = KRODelayedRead(fp, ro);
  if (!be) return nullptr;
  KRO* base = static_cast<KRO*>(be->kro);
  // Overlay arcs lead to edit-level states, so the overlay is verified with the edit
  // machine, not alone.
  uint32_t verify = ro->flags & KRO_READ_VERIFY;
  ro->flags &= ~uint32_t{KRO_READ_VERIFY};
  KRODelayedEntry* oe = KRODelayedRead(fp, ro);
  ro->flags |= verify;
  if (!oe) {
    KRORelease(base);
    return nullptr;
  }
  KRO* kro = edit_create(base, static_cast<KRO*>(oe->kro));
  if (!kro) return nullptr;
  KROEditData* d = ed(kro);
  kro->type = d->overlay->type;
  d->start = head[0];
  memcpy(&d->props, &head[1], 4);
  memcpy(&d->known, &head[2], 4);
  if (!read_entries(fp, kro, ro)) {
    KRORelease(kro);
    return nullptr;
  }
  if (verify) verify_changes(kro, ro->source);
  return kro;
}

// The form that follows a text header: start, one final state with its cost, and the
// base.
KRO* read_text_form(FILE* fp, SMR* smr, KROReadOptions* ro) {
  KROBodyReader r = {fp, ro->byteorder == 2, -1};
  int32_t head[3];  // start, final state, final cost
  if (!r.words(head, 3)) return nullptr;
  float cost = SMRBytesToCost(smr, &head[2]);
  KRODelayedEntry* be = KRODelayedRead(fp, ro);
  if (!be) return nullptr;
  KRO* base = static_cast<KRO*>(be->kro);
  KRO* kro = KROEdit(base, KROBasicClass);
  KRORelease(base);  // the edit machine holds the base now
  if (!kro) return nullptr;
  int32_t nbase = base_states(ed(kro));
  int32_t fs = head[1];
  if (fs < -1 || fs >= nbase) {
    KRORelease(kro);
    DSTError(ro->handle, "bad final state: %d, file=\"%s\" -- edit_read", fs, ro->source);
    return nullptr;
  }
  if (head[0] != -1) kro->cls->setstart(kro, head[0]);
  if (fs != -1) kro->cls->setfinal(kro, fs, cost);
  if (!start_inside(kro, nbase, ro)) {
    KRORelease(kro);
    return nullptr;
  }
  if (ro->flags & KRO_READ_VERIFY) verify_changes(kro, ro->source);
  return kro;
}

KRO* edit_read(FILE* fp, KROClass*, SMR* smr, KROReadOptions* ro) {
  if (!kro_check_pyl_header(fp, ro)) return nullptr;
  if (!kro_delayed_enter(&ro->table, ro->handle)) return nullptr;
  KRO* kro = ro->flags & KRO_READ_BYTEORDER_WORD ? read_text_form(fp, smr, ro) : read_body(fp, ro);
  kro_delayed_leave(&ro->table);
  return kro;
}

// --- Copying -------------------------------------------------------------------------

KRO* edit_copy(KRO* src, KROClass*, SYSHandle* h) {
  if (h != src->handle) {
    DSTError(h, "can't copy using a different system handle -- edit_copy");
    return nullptr;
  }
  if (src->cls->id != 20) {
    if (KROTestClass(src->cls, KRO_CAN_WRITE)) return KROEdit(src, KROBasicClass);
    // A source that cannot be written (a lazy machine, or an object that lives only
    // for this call, such as the empty source of a new machine) would leave the edit
    // machine unwritable as such, or holding what goes away: the base is a basic copy.
    KRO* base = KROBasicClass->copy(src, KROBasicClass, h);
    KRO* kro = base ? KROEdit(base, KROBasicClass) : nullptr;
    KRORelease(base);
    return kro;
  }
  KROEditData* s = ed(src);
  if (!kro_delayed_enter(&KROCopyTable, h)) return nullptr;
  KRO* kro = nullptr;
  KRODelayedEntry* be = KRODelayedCopy(s->base);
  KRO* base = be ? static_cast<KRO*>(be->kro) : nullptr;
  KRODelayedEntry* oe = base ? KRODelayedCopy(s->overlay) : nullptr;
  if (oe) {
    kro = edit_create(base, static_cast<KRO*>(oe->kro));
  } else {
    KRORelease(base);
  }
  if (kro) {
    KROEditData* d = ed(kro);
    DSTHashIter it;
    DSTHashIterOpen(&it, s->map);
    while (auto* e = DSTHashIterNext<KROEditEntry>(&it)) DSTHashInsert(d->map, e);
    DSTHashIterClose(&it);
    kro->type = src->type;
    d->nstates = s->nstates;
    d->start = s->start;
    d->props = s->props;
    d->known = s->known;
  }
  kro_delayed_leave(&KROCopyTable);
  return kro;
}

}  // namespace

KROClass kro_edit_class_rec = {
    .name = "edit", .id = 20,
    .numstates = edit_numstates,
    .start = edit_start,
    .final = edit_final,
    .potential = edit_potential,
    .numarcs = edit_numarcs,
    .numinputeps = edit_numinputeps,
    .numoutputeps = edit_numoutputeps,
    .arcs = edit_arcs,
    .arcsopen = edit_arcsopen,
    .free = edit_free,
    .props = edit_props,
    .settype = edit_settype,
    .setstart = edit_setstart,
    .setfinal = edit_setfinal,
    .setpotential = edit_setpotential,
    .addstates = edit_addstates,
    .setarcs = edit_setarcs,
    .addarcs = edit_addarcs,
    .setprops = edit_setprops,
    .copy = edit_copy,
    .read = edit_read,
    .write = edit_write,
    .cprops = 0,
};
KROClass* KROEditClass = &kro_edit_class_rec;

KRO* edit_create(KRO* base, KRO* overlay) {
  SYSHandle* h = base->handle;
  uint32_t o = KROTestClass(overlay->cls, ALL_CAPS);
  if (!(o & KRO_CAN_ADDSTATES)) {
    const char* name = overlay->cls->name;
    KRORelease(base);
    KRORelease(overlay);
    DSTError(h, "Class %s does not allow adding states -- edit_create", name);
    return nullptr;
  }
  auto* d = DSTClrAlloc<KROEditData>(h, 1);
  KRO* kro = nullptr;
  if (d) {
    d->map = DSTHashCreate<KROEditEntry>(h, 8, DSTIntCmp, DSTIntHash, nullptr);
    d->scratch = DSTVecCreate<KROArc>(h, 8, nullptr);
    if (d->map && d->scratch) kro = KROCreateObject(d, base->type, &d->rec, base->smr, h);
  }
  if (!kro) {
    if (d) {
      DSTHashFree(d->map);
      DSTVecFree(d->scratch);
      h->memfree(h, d);
    }
    KRORelease(base);
    KRORelease(overlay);
    return nullptr;
  }
  d->base = base;
  d->overlay = overlay;
  d->start = -1;
  uint32_t b = KROTestClass(base->cls, ALL_CAPS);
  bool counts = b & KRO_CAN_NUMSTATES;
  if (counts) {
    d->basestates = d->nstates = base->cls->numstates(base);
    if (d->basestates == 0) b = ALL_CAPS;
  }
  d->rec = kro_edit_class_rec;
  uint32_t w = (b & o & ~MUTATORS) | (o & MUTATORS);
  // Never claimed: slots that hold error fillers, arcs that outlive the next arcs call,
  // and adding states where new ids could meet base states not yet seen.
  w &= ~uint32_t{KRO_CAN_SETSMR | KRO_CAN_DELETESTATES | KRO_CAN_ARCSPERSISTENT};
  if (!counts) w &= ~uint32_t{KRO_CAN_ADDSTATES};
  d->rec.cprops = w | KRO_CPROPS_COMPUTED;
  d->props = base->cls->props(base, &d->known);
  return kro;
}

KRO* KROEdit(KRO* base, KROClass* cls) {
  KRORetain(base);
  KRO* overlay = KROOptCreate(base->type, cls, base->smr, base->handle);
  if (!overlay) {
    KRORelease(base);
    return nullptr;
  }
  return edit_create(base, overlay);
}
