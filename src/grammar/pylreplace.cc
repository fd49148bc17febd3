// The grammar replace class: the class record, building, and the body read, written
// and copied through the grammar archive context.
//
// Tuples read from a file are checked as they are replayed: the slot within the array,
// states and return states not negative and within the machines that are whole, each
// tuple new so that ids come out as the writer's. A slot machine still being read when
// the tuples come (a grammar that calls itself) cannot say its states yet, so opening
// a state checks the state against its machine once more.
#include "grammar/pylreplace.h"

#include <cstddef>

#include "core/basic.h"
#include "core/delayed.h"
#include "core/semiring.h"
#include "det/determinize.h"
#include "det/minimize.h"
#include "det/rmepsilon.h"

namespace {

PYLRepData* rec(KRO* kro) { return static_cast<PYLRepData*>(kro->data); }

// Whether state s may be asked of m: below its limit when m can say.
bool state_ok(KRO* m, int32_t s) {
  int64_t limit = pyl_state_limit(m);
  return limit < 0 || s < limit;
}

// The tuple's own machine when the tuple names one of its states, else NULL.
KRO* own(PYLRepData* r, int32_t s, int32_t* state) {
  const KRORepTuple* t = kro_rep_tuple(&r->x, s);
  if (!t) return nullptr;
  KRO* m = t->sub < 0 ? r->x.top : kro_rep_slot(r->x.slots, t->sub);
  if (!m || (t->sub >= 0 && !state_ok(m, t->state))) return nullptr;
  *state = t->state;
  return m;
}

// Before a call enters slot sub: under the optimize flag, a slot holding a grammar
// replace acceptor gets that machine epsilon-removed, determinized and minimized (its
// own nested slots optimized as it expands), and the call takes the start of the
// machine now in the slot, since those steps number states anew. A slot that a tuple
// of some holder of the array already names keeps its machine: those tuples name its
// states. Transducers stay as they are: minimization takes acceptors only.
KRO* optimize_slot(KRORepExpand* x, int32_t sub, KRO* m) {
  auto* r = reinterpret_cast<PYLRepData*>(reinterpret_cast<char*>(x) - offsetof(PYLRepData, x));
  if (!r->optimize || m->cls != &kro_pylreplace_class_rec || m->type != 0 ||
      DSTVecGet(x->slots->named, static_cast<size_t>(sub)))
    return m;
  rec(m)->optimize = 1;
  // The steps work on a reference of their own: the slot keeps m until the result
  // takes its place.
  KRO* o = KRORmEpsilon(KRORetain(m), 1);
  if (o) o = KRODeterminize(o, 1);
  if (o) o = KROMinimize(o, 1);
  if (!o) return m;
  if (!pyl_array_set(r->array, sub, o)) {
    KRORelease(o);
    return m;
  }
  return o;
}

int32_t pylrep_start(KRO* kro) { return kro_rep_start(&rec(kro)->x); }
float pylrep_final(KRO* kro, int32_t s) { return kro_rep_final(&rec(kro)->x, s); }

float pylrep_potential(KRO* kro, int32_t s) {
  int32_t state;
  if (!own(rec(kro), s, &state)) return kro->smr->one;
  return kro_rep_potential(&rec(kro)->x, s);
}

KROArcs pylrep_arcsopen(KRO* kro, int32_t s) {
  int32_t state;
  if (!own(rec(kro), s, &state)) return KRONullArcsIter;
  return kro_rep_arcsopen(&rec(kro)->x, s);
}

// The one-state arcs cache is dropped when a slot changed since it was filled.
int32_t pylrep_arcs(KRO* kro, int32_t s, KROArc** out) {
  PYLRepData* r = rec(kro);
  if (r->gen != r->array->slots.gen) {
    r->cache.state = -1;
    r->gen = r->array->slots.gen;
  }
  return kro_generic_arcs(kro, s, out);
}

void free_rec(SYSHandle* h, PYLRepData* r) {
  kro_rep_expand_free(&r->x);
  KRORelease(r->x.top);
  pyl_release_array(r->array);
  kro_generic_arcs_free(r->cache);
  h->memfree(h, r);
}

void pylrep_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  free_rec(h, rec(kro));
  h->memfree(h, kro);
}

int32_t pylrep_write(FILE* fp, KRO* kro, KROClass*, KROWriteOptions* wo) {
  PYLRepData* r = rec(kro);
  PYLWritePass p(fp, kro->handle, wo);
  if (!p.ok) return -1;
  PYLWriteKro(fp, r->x.top, wo);
  PYLWriteKroArray(fp, r->array, wo);
  fwrite(&r->optimize, 4, 1, fp);
  fwrite(&r->x.nstates, 4, 1, fp);
  if (r->x.nstates > 0)
    fwrite(r->x.tuples, sizeof(KRORepTuple), static_cast<size_t>(r->x.nstates), fp);
  return 0;
}

// A tuple of a file: within the array and the machines that can say their states,
// and below the plausibility bound elsewhere (the index is dense by slot, return state
// and state).
bool tuple_ok(PYLRepData* r, const KRORepTuple& q, int64_t bound) {
  if (q.sub < -1 || q.sub >= r->x.slots->count || q.sub >= bound || q.state < 0 || q.ret < 0)
    return false;
  int64_t top = pyl_state_limit(r->x.top);
  if (top < 0) top = bound;
  if (q.sub == -1) return q.ret == 0 && q.state < top;
  if (q.ret >= top) return false;
  KRO* m = kro_rep_slot(r->x.slots, q.sub);
  int64_t limit = m ? pyl_state_limit(m) : -1;
  return q.state < (limit >= 0 ? limit : bound);
}

bool read_tuples(FILE* fp, PYLRepData* r, KROReadOptions* ro) {
  SYSHandle* h = ro->handle;
  int32_t n;
  if (!kro_read_words(fp, ro, &n, 1)) {
    DSTError(h, "read failed, file=\"%s\" -- pylrep_read", ro->source);
    return false;
  }
  int64_t left = kro_bytes_left(fp);
  if (n < 0 || (left >= 0 && n > left / 12)) {
    DSTError(h, "bad grammar replace state count %d, file=\"%s\" -- pylrep_read", n, ro->source);
    return false;
  }
  int64_t bound = kro_rep_slot_bound(fp);
  for (int32_t i = 0; i < n; i++) {
    KRORepTuple q;
    if (!kro_read_words(fp, ro, &q.state, 3)) {
      DSTError(h, "read failed, file=\"%s\" -- pylrep_read", ro->source);
      return false;
    }
    if (!tuple_ok(r, q, bound) || repstate(&r->x, q.state, q.ret, q.sub) != i ||
        r->x.nstates != i + 1) {
      DSTError(h, "bad grammar replace state %d, file=\"%s\" -- pylrep_read", i, ro->source);
      return false;
    }
  }
  return true;
}

KRO* pylrep_read(FILE* fp, KROClass*, SMR*, KROReadOptions* ro) {
  PYLReadLevel level(ro);
  if (!level.ok) return nullptr;
  PYLReadPass p(fp, ro);
  if (!p.ok) return nullptr;
  KRO* top = PYLReadKro(fp, ro);
  if (!top) return nullptr;
  PYLKroArray* a = PYLReadKroArray(fp, ro);
  if (!a) return KRORelease(top), nullptr;
  int32_t optimize;
  if (!kro_read_words(fp, ro, &optimize, 1)) {
    KRORelease(top);
    pyl_release_array(a);
    DSTError(ro->handle, "read failed, file=\"%s\" -- pylrep_read", ro->source);
    return nullptr;
  }
  PYLReplaceOptions opts = {optimize, a, 1};
  KRO* m = PYLOptReplace(top, &opts);
  if (!m) return nullptr;
  if (!read_tuples(fp, rec(m), ro)) return KRORelease(m), nullptr;
  return m;
}

KRO* pylrep_copy(KRO* src, KROClass*, SYSHandle*) {
  // A machine of another class becomes the top of a replacement with an empty array.
  if (src->cls != &kro_pylreplace_class_rec) {
    KRO* top = kro_safe_copy(src);
    if (!top) return nullptr;
    PYLKroArray* a = PYLCreateKroArray(nullptr, 0, src->handle);
    if (!a) return KRORelease(top), nullptr;
    return PYLReplace(top, a, 1);
  }
  PYLRepData* from = rec(src);
  PYLCopyPass p(src->handle);
  if (!p.ok) return nullptr;
  KRO* top = PYLCopyKro(from->x.top);
  if (!top) return nullptr;
  PYLKroArray* a = PYLCopyKroArray(from->array);
  if (!a) return KRORelease(top), nullptr;
  PYLReplaceOptions opts = {from->optimize, a, 1};
  KRO* m = PYLOptReplace(top, &opts);
  if (!m) return nullptr;
  for (int32_t id = 0; id < from->x.nstates; id++) {
    const KRORepTuple& q = from->x.tuples[id];
    if (repstate(&rec(m)->x, q.state, q.ret, q.sub) != id) return KRORelease(m), nullptr;
  }
  return m;
}

}  // namespace

KROClass kro_pylreplace_class_rec = {
    .name = "pylreplace", .id = 0,
    .start = pylrep_start,
    .final = pylrep_final,
    .potential = pylrep_potential,
    .arcs = pylrep_arcs,
    .arcsopen = pylrep_arcsopen,
    .free = pylrep_free,
    .props = kro_null_props,
    .settype = kro_mutable_settype,
    .copy = pylrep_copy,
    .read = pylrep_read,
    .write = pylrep_write,
};

void PYLDefaultReplaceOptions(PYLReplaceOptions* opts) { *opts = {0, nullptr, 0}; }

KRO* PYLOptReplace(KRO* top, PYLReplaceOptions* opts) {
  SYSHandle* h = top->handle;
  PYLKroArray* a = opts->array;
  if (!a) {
    DSTError(h, "no machine array given -- PYLOptReplace");
    return nullptr;
  }
  if (opts->topmode == 1) {
    // The references are the caller's: they pass to the machine.
  } else if (opts->topmode == 2) {
    KRORetain(top);
    a->refcount++;
  } else {
    top = kro_safe_copy(top);
    if (!top) return nullptr;
    a = PYLCopyKroArray(a);
    if (!a) return KRORelease(top), nullptr;
  }
  auto* r = DSTClrAlloc<PYLRepData>(h, 1);
  bool ok = r != nullptr;
  if (ok) {
    kro_generic_arcs_create(&r->cache, h);
    ok = kro_rep_expand_init(&r->x, h, top->smr) && r->cache.arcs;
    r->x.top = top;
    r->x.slots = &a->slots;
    r->array = a;
    r->gen = a->slots.gen;
    r->optimize = opts->optimize;
    r->x.enter = optimize_slot;
  }
  KRO* m = ok ? KROCreateObject(r, top->type, &kro_pylreplace_class_rec, top->smr, h) : nullptr;
  if (!m) {
    if (r) {
      free_rec(h, r);
    } else {
      KRORelease(top);
      pyl_release_array(a);
    }
  }
  return m;
}

KRO* PYLReplace(KRO* top, PYLKroArray* array, int topmode) {
  PYLReplaceOptions opts = {0, array, topmode};
  return PYLOptReplace(top, &opts);
}

namespace {

PYLRepData* checked(KRO* kro, const char* who) {
  if (kro->cls == &kro_pylreplace_class_rec) return rec(kro);
  DSTError(kro->handle, "The format of the input Kro is not the Replace Class -- %s", who);
  return nullptr;
}

}  // namespace

KRO* PYLReplaceGetKro(KRO* kro) {
  PYLRepData* r = checked(kro, "PYLReplaceGetKro");
  return r ? r->x.top : nullptr;
}

PYLKroArray* PYLReplaceGetKroArray(KRO* kro) {
  PYLRepData* r = checked(kro, "PYLReplaceGetKroArray");
  return r ? r->array : nullptr;
}

int PYLReplaceGetOpt(KRO* kro) {
  PYLRepData* r = checked(kro, "PYLReplaceGetOpt");
  return r ? r->optimize : 0;
}

void PYLFreeReplace(KRO* kro) {
  PYLRepData* r = checked(kro, "PYLFreeReplace");
  if (!r) return;
  // The machine stays alive while its slots empty, whatever they held.
  KRORetain(kro);
  kro_rep_slots_clear(&r->array->slots);
  KRORelease(kro);
  KRORelease(kro);
}
