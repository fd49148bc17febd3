// Building replace machines, substituting slots and mutating the top machine.
//
// Each change comes as a deep copy (mode 0), in place (mode 1) or a shallow copy that
// shares every machine it does not change (mode 2). A change in place keeps the state
// ids given out before, so it is refused where an id would come to name a state of a
// machine that is gone: a slot some tuple names is not replaced in place, and a new
// top that lacks a state a tuple names starts the machine's table afresh. The arcs
// cached for the last state asked are dropped whenever the top or a slot changes.
#include "lazy/replace.h"

#include <cstring>

#include "core/basic.h"
#include "core/delayed.h"
#include "core/semiring.h"

namespace {

KRORep* rec(KRO* kro) { return static_cast<KRORep*>(kro->data); }

// A replace machine over top (whose reference it takes) and array (likewise).
KRO* new_machine(KRO* top, KRORepArray* a, int32_t kind, SMR* smr, SYSHandle* h) {
  KRORep* r = rep_create_rec(h, smr);
  KRO* m = r ? KROCreateObject(r, top ? top->type : 0, KROReplaceClass, smr, h) : nullptr;
  if (!m) {
    if (r) rep_free_rec(h, r);
    KRORelease(top);
    if (a && --a->refs == 0) rep_destroy_array(a);
    return nullptr;
  }
  r->kind = kind;
  r->x.top = top;
  if (a) rep_set_array(r, a, 1);
  return m;
}

// Whether a pair names a slot whose states some tuple of the array's holders names.
int32_t named_slot(KRORepArray* a, const KRORepPair* pairs, int n) {
  for (int i = 0; i < n; i++)
    if (DSTVecGet(a->slots.named, static_cast<size_t>(pairs[i].label))) return pairs[i].label;
  return -1;
}

// After the top changed in place: the table stays unless a tuple names a top state the
// new top lacks.
void keep_or_reset(KRORep* r) {
  if (r->x.nstates == 0) return;
  int64_t n = rep_state_limit(r->x.top);
  bool stale = n < 0;
  for (int32_t id = 0; !stale && id < r->x.nstates; id++) {
    const KRORepTuple& q = r->x.tuples[id];
    stale = (q.sub < 0 ? q.state : q.ret) >= n;
  }
  if (stale) kro_rep_expand_reset(&r->x);
}

}  // namespace

void KRODefaultReplaceOptions(KROReplaceOptions* opts) { *opts = {}; }

KRO* KROOptReplace(KRO* top, KROReplaceOptions* opts) {
  SYSHandle* h = top->handle;
  SMR* smr = top->smr;
  int32_t kind = opts->kind;
  auto* pairs = static_cast<KRORepPair*>(opts->pairs);
  int n = opts->npairs > 0 ? opts->npairs : 0;
  if (kind == 2 && KROTestClass(top->cls, KRO_CAN_STATEREORDERING)) {
    DSTError(h, "To kro of ratops instance must preserve state numbers -- \tKROOptReplace");
    return nullptr;
  }
  KRORepArray* a = nullptr;
  KRORepPair* wrapped = nullptr;
  if (kind == 3) {
    a = static_cast<KRORepArray*>(opts->pairs);  // the caller's reference passes
  } else {
    if (kind == 1) {
      // Every pair needs its machine: each becomes the top of a kind 1 wrapper.
      for (int i = 0; i < n; i++)
        if (!pairs[i].kro) {
          DSTError(h, "Missing KRO in replacement pair -- KROOptReplace");
          return nullptr;
        }
    }
    if (!rep_check_pairs(h, pairs, n, nullptr)) return nullptr;
    if (kind == 1 && n > 0) {
      wrapped = DSTClrAlloc<KRORepPair>(h, static_cast<size_t>(n));
      if (!wrapped) return nullptr;
      for (int i = 0; i < n; i++) {
        KRO* w = new_machine(KRORetain(pairs[i].kro), nullptr, 1, smr, h);
        if (w) w->type = pairs[i].kro->type;
        wrapped[i] = {pairs[i].label, w};
      }
    }
    a = rep_update_array(h, nullptr, wrapped ? wrapped : pairs, n, 1);
    if (!a) {
      for (int i = 0; wrapped && i < n; i++) KRORelease(wrapped[i].kro);
      if (wrapped) h->memfree(h, wrapped);
      return nullptr;
    }
  }
  KRO* t = opts->topmode == 1 ? top : opts->topmode == 2 ? KRORetain(top) : kro_safe_copy(top);
  KRO* m = t ? new_machine(t, a, kind, smr, h) : nullptr;
  if (!t) {
    if (--a->refs == 0) rep_destroy_array(a);
  }
  if (wrapped) {
    // The wrappers name the array without holding it; the array's slots hold their
    // only references.
    for (int i = 0; i < n; i++) {
      KRO* w = wrapped[i].kro;
      if (!w) continue;
      rep_set_array(rec(w), a, 0);
      KRORelease(w);
    }
    h->memfree(h, wrapped);
  }
  return m;
}

KRO* KROReplace(KRO* top, KRORepPair* pairs, int n, int topmode) {
  KROReplaceOptions opts;
  KRODefaultReplaceOptions(&opts);
  opts.topmode = topmode;
  opts.pairs = pairs;
  opts.npairs = n;
  return KROOptReplace(top, &opts);
}

KRO* KROSubstitute(KRO* kro, KRORepPair* pairs, int n, int mode) {
  SYSHandle* h = kro->handle;
  if (kro->cls != KROReplaceClass) {
    DSTError(h, "Input KRO not in replace class -- KROSubstitute");
    return nullptr;
  }
  if (n < 0) n = 0;
  if (!rep_check_pairs(h, pairs, n, nullptr)) return nullptr;
  KRORep* r = rec(kro);
  if (mode == 2) {
    KRORepArray* a = rep_update_array(h, r->array, pairs, n, 2);
    if (!a) return nullptr;
    KRO* top = KRORetain(r->x.top);
    return new_machine(top, a, 0, kro->smr, h);
  }
  // Ids already given out keep naming their tuples: a slot they name stays.
  int32_t used = named_slot(r->array, pairs, n);
  if (used >= 0 && (mode == 1 || r->kind == 1)) {
    DSTError(h, "Slot %d is in use by expanded states -- KROSubstitute", used);
    return nullptr;
  }
  if (mode == 1) {
    if (!rep_update_array(h, r->array, pairs, n, 1)) return nullptr;
    r->cache.state = -1;
    return kro;
  }
  KRO* copy = kro->cls->copy(kro, kro->cls, h);
  if (!copy) return nullptr;
  KRORep* c = rec(copy);
  if (used >= 0) {
    // The copy alone holds its new array: it starts with no states named.
    kro_rep_expand_reset(&c->x);
    uint8_t* named = c->array->slots.named;
    memset(named, 0, DSTVecCapacity(named));
  }
  if (!rep_update_array(h, c->array, pairs, n, 1)) {
    KRORelease(copy);
    return nullptr;
  }
  c->cache.state = -1;
  return copy;
}

void KRODefaultMutateOptions(KROMutateOptions* opts) {
  *opts = {0, default_topmutator, nullptr};
}

KRO* KROOptMutate(KRO* kro, KROMutateOptions* opts) {
  SYSHandle* h = kro->handle;
  if (kro->cls != KROReplaceClass) {
    DSTError(h, "Input kro not in the replace class -- KROOptMutate");
    return nullptr;
  }
  if (!opts->mutator) {
    DSTError(h, "Null mutator function -- KROOptMutate");
    return nullptr;
  }
  KRORep* r = rec(kro);
  if (opts->mode == 1) {
    KRO* top = opts->mutator(r->x.top, 1, opts->arg);
    if (!top) return nullptr;
    r->x.top = top;
    r->cache.state = -1;
    r->hinted = 0;
    keep_or_reset(r);
    return kro;
  }
  KRORepArray* a = nullptr;
  if (opts->mode == 2)
    a = rep_shallow_copy_array(r->array, r->array->slots.count);
  else
    a = KROCopyKroArray(r->array);
  if (!a) return nullptr;
  KRO* top = opts->mutator(r->x.top, opts->mode == 2 ? 2 : 0, opts->arg);
  if (!top) {
    if (--a->refs == 0) rep_destroy_array(a);
    return nullptr;
  }
  return new_machine(top, a, 0, kro->smr, h);
}

KRO* KROMutate(KRO* kro, KRO* arg, int mode) {
  KROMutateOptions opts;
  KRODefaultMutateOptions(&opts);
  opts.mode = mode;
  opts.arg = arg;
  return KROOptMutate(kro, &opts);
}

KRO* default_topmutator(KRO* top, int mode, void* arg) {
  KRO* m = static_cast<KRO*>(arg);
  if (mode == 1) {
    KRORetain(m);
    KRORelease(top);
    return m;
  }
  if (mode == 2) return KRORetain(m);
  return kro_safe_copy(m);
}

KRO* KROReplaceGetKro(KRO* kro) {
  if (kro->cls != KROReplaceClass) {
    DSTError(kro->handle, "Input KRO not in replace class -- KROreplaceGetKro");
    return nullptr;
  }
  return rec(kro)->x.top;
}

KRORepArray* KROReplaceGetKroArray(KRO* kro) {
  if (kro->cls != KROReplaceClass) {
    DSTError(kro->handle, "Input KRO not in replace class -- KROreplaceGetKroArray");
    return nullptr;
  }
  return rec(kro)->array;
}

KRORepArray* KROCopyKroArray(KRORepArray* a) {
  KRORepArray* out = nullptr;
  rep_deep_copy_array(a, a->slots.count, &out);
  return out;
}

int kro_replace_kind(KRO* kro) { return kro->cls == KROReplaceClass ? rec(kro)->kind : 4; }

int32_t kro_top_to_replace(KRO* kro, int32_t s) {
  if (kro->cls != KROReplaceClass) {
    DSTError(kro->handle, "Input KRO not in replace class -- kro_top_to_replace");
    return -1;
  }
  return s < 0 ? -1 : repstate(&rec(kro)->x, s, 0, -1);
}
