// Union, concatenation and closure.
//
// Immediate forms cost O(states + arcs) of the appended operand plus one pass over the
// first operand's states (its final states for concatenation and closure; the
// start-cycle test for union when not known). An instance keeps the final states of
// its top and whether a cycle passes through the top's start, so a delayed operation
// touches only the top states it changes: O(1) for union and star, and for
// concatenation and plus O(final states of the top), each of which stops being final
// or is passed once.
#include "ops/rational.h"

#include <algorithm>

#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "lazy/replace.h"
#include "ops/compose.h"

namespace {

// numstates, settype, setstart, setfinal, setpotential, addstates, deletestates,
// setarcs, addarcs and setprops.
constexpr uint32_t MUTABLE = 0x3fd1;

bool same_context(KRO* a, KRO* b, const char* who) {
  if (a->smr != b->smr) {
    DSTError(a->handle, "Input KROs have different semirings -- %s", who);
    return false;
  }
  if (a->handle != b->handle) {
    DSTError(a->handle, "Input KROs have different system handlers -- %s", who);
    return false;
  }
  return true;
}

KRO* empty_like(KRO* a, int type) { return KROOptCreate(type, KROBasicClass, a->smr, a->handle); }

KRO* basic_copy(KRO* a) { return KROBasicClass->copy(a, KROBasicClass, a->handle); }

// The machine mode 1 rewrites: a itself when mutable, else its basic conversion.
KRO* mutable_input(KRO* a) {
  if (KROTestClass(a->cls, MUTABLE) == MUTABLE) return a;
  return KROConvert(a, KROBasicClass, a->smr);
}

KRORep* inst_rec(KRO* inst) { return static_cast<KRORep*>(inst->data); }

void add_arc(KRO* m, int32_t s, KROArc arc) { m->cls->addarcs(m, s, &arc, 1); }

// The fast path of an instance applies when its top is still the basic machine that
// the operations built and track.
KRO* tracked_top(KRO* inst) {
  KRORep* r = inst_rec(inst);
  return r->hinted && r->x.top->cls == KROBasicClass ? r->x.top : nullptr;
}

// Appends the operand arc of label L: states n -L:L/one-> n + 1, n + 1 final. Returns n.
int32_t append_slot_arc(KRO* top, int32_t label) {
  SMR* smr = top->smr;
  int32_t n = top->cls->addstates(top, 2);
  top->cls->setfinal(top, n + 1, smr->one);
  add_arc(top, n, {label, label, smr->one, n + 1});
  return n;
}

void after_top_change(KRO* inst) { inst_rec(inst)->cache.state = -1; }

// Puts b in the next slot of the instance and returns that label.
bool fill_slot(KRO* inst, int32_t label, KRO* b) {
  KRORepPair pair = {label, b};
  return KROSubstitute(inst, &pair, 1, 1) != nullptr;
}

KRO* delayed(KRO* inst, KRO* b, bool concat) {
  KRORepArray* a = KROReplaceGetKroArray(inst);
  int32_t label = a->slots.count;
  if (label == INT32_MAX) {
    DSTError(inst->handle, "Label number too large -- rep_update_array");
    return nullptr;
  }
  if (KRO* top = tracked_top(inst)) {
    KRORep* r = inst_rec(inst);
    SMR* smr = top->smr;
    if (concat) {
      int32_t n = append_slot_arc(top, label);
      for (size_t i = 0, k = DSTStackSize(r->finals); i < k; i++) {
        int32_t f = r->finals[i];
        add_arc(top, f, {0, 0, top->cls->final(top, f), n});
        top->cls->setfinal(top, f, smr->zero);
      }
      DSTStackClear(r->finals);
      DSTStackPush(r->finals, n + 1);
    } else {
      int32_t sa = top->cls->start(top);
      int32_t n = append_slot_arc(top, label);
      if (r->startacyclic) {
        add_arc(top, sa, {0, 0, smr->one, n});
      } else {
        int32_t t = top->cls->addstates(top, 1);
        top->cls->setstart(top, t);
        KROArc arcs[2] = {{0, 0, smr->one, sa}, {0, 0, smr->one, n}};
        top->cls->addarcs(top, t, arcs, 2);
      }
      top->cls->setprops(top, KRO_PROP_ACYCLIC_START, KRO_PROP_ACYCLIC_START);
      r->startacyclic = 1;
      DSTStackPush(r->finals, n + 1);
    }
    top->cls->settype(top, krotype2(top, inst));
    after_top_change(inst);
  } else {
    KRO* s = KROOptSingleton(inst->type, label, label, inst->smr->one, inst->smr, inst->handle);
    if (!s) return nullptr;
    KROMutateOptions mo = {1, concat ? concat_mutator : union_mutator, s};
    KRO* done = KROOptMutate(inst, &mo);
    KRORelease(s);
    if (!done) return nullptr;
  }
  if (!fill_slot(inst, label, b)) return nullptr;
  inst->type = krotype2(inst, b);
  // A replace machine read from a file takes its top's type: the top follows the
  // instance, so that a transducer operand is still one after a file.
  KRO* top = KROReplaceGetKro(inst);
  if (top->type != inst->type && KROTestClass(top->cls, KRO_CAN_SETTYPE))
    top->cls->settype(top, inst->type);
  return inst;
}

template <class Now, class Delay>
KRO* dispatch(KRO* a, int mode, Now now, Delay delay) {
  if (mode == 1) {
    if (kro_replace_kind(a) == 2) return delay(a);
    KRO* m = mutable_input(a);
    return m ? now(m) : nullptr;
  }
  if (mode == 2) {
    KRO* inst = ratop_new(a);
    if (!inst) return nullptr;
    KRO* r = delay(inst);
    if (!r) KRORelease(inst);
    return r;
  }
  KRO* m = basic_copy(a);
  return m ? now(m) : nullptr;
}

}  // namespace

KRO* append_now(KRO* a, KRO* b) {
  KROClass* c = a->cls;
  int32_t offset = c->numstates(a);
  SYSHandle* h = a->handle;
  KROArc* buf = nullptr;
  int32_t cap = 0;
  int32_t added = 0;
  // Opened first: b may be a itself, whose new states must not be appended again.
  KROStates it = KROStatesOpen(b);
  if (KROTestClass(b->cls, KRO_CAN_NUMSTATES)) {
    int32_t n = b->cls->numstates(b);
    if (n > 0) c->addstates(a, n);
    added = std::max(n, 0);
  }
  for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
    if (s >= added) {
      c->addstates(a, s - added + 1);
      added = s + 1;
    }
    int32_t t = offset + s;
    c->setfinal(a, t, b->cls->final(b, s));
    c->setpotential(a, t, b->cls->potential(b, s));
    KROArc* arcs = nullptr;
    int32_t n = b->cls->arcs(b, s, &arcs);
    if (n <= 0) continue;
    if (n > cap) {
      KROArc* nb = DSTRealloc(h, buf, static_cast<size_t>(n));
      if (!nb) break;
      buf = nb;
      cap = n;
    }
    for (int32_t i = 0; i < n; i++) {
      buf[i] = arcs[i];
      buf[i].nextstate += offset;
    }
    c->setarcs(a, t, buf, n);
  }
  it.close(&it);
  if (buf) h->memfree(h, buf);
  return a;
}

KRO* union_now(KRO* a, KRO* b) {
  KROClass* c = a->cls;
  int32_t n = c->numstates(a);
  int32_t sa = c->start(a);
  int32_t sb = b->cls->start(b);
  int32_t type = krotype2(a, b);
  SMR* smr = a->smr;
  if (sa == -1) {
    // The empty language: the union is b, or nothing when b is empty too.
    KRORelease(a);
    KRO* r = sb == -1 ? empty_like(b, type) : basic_copy(b);
    if (r) r->cls->settype(r, type);
    return r;
  }
  if (sb != -1) {
    bool p = KROTest(a, KRO_PROP_ACYCLIC_START) != 0;
    append_now(a, b);
    if (p) {
      c->setstart(a, sa);
      add_arc(a, sa, {0, 0, smr->one, n + sb});
    } else {
      int32_t t = c->addstates(a, 1);
      c->setstart(a, t);
      KROArc arcs[2] = {{0, 0, smr->one, sa}, {0, 0, smr->one, n + sb}};
      c->addarcs(a, t, arcs, 2);
    }
    if (KROTestClass(c, KRO_CAN_SETPROPS))
      c->setprops(a, KRO_PROP_ACYCLIC_START, KRO_PROP_ACYCLIC_START);
  }
  c->settype(a, type);
  return a;
}

KRO* concat_now(KRO* a, KRO* b) {
  KROClass* c = a->cls;
  int32_t n = c->numstates(a);
  int32_t sb = b->cls->start(b);
  int32_t type = krotype2(a, b);
  if (n == 0 || c->start(a) == -1 || sb == -1) {
    KRO* r = empty_like(a, a->type);
    KRORelease(a);
    if (r) r->cls->settype(r, type);
    return r;
  }
  append_now(a, b);
  SMR* smr = a->smr;
  for (int32_t s = 0; s < n; s++) {
    float f = c->final(a, s);
    if (smr->equal(smr, f, smr->zero)) continue;
    add_arc(a, s, {0, 0, f, n + sb});
    c->setfinal(a, s, smr->zero);
  }
  c->settype(a, type);
  return a;
}

KRO* closure_now(KRO* a, int plus) {
  KROClass* c = a->cls;
  int32_t n = c->numstates(a);
  int32_t st = c->start(a);
  SMR* smr = a->smr;
  if (st != -1) {
    for (int32_t s = 0; s < n; s++) {
      float f = c->final(a, s);
      if (!smr->equal(smr, f, smr->zero)) add_arc(a, s, {0, 0, f, st});
    }
  }
  if (!plus) {
    int32_t t = c->addstates(a, 1);
    c->setstart(a, t);
    c->setfinal(a, t, smr->one);
    if (n > 0 && st != -1) {
      KROArc arc = {0, 0, smr->one, st};
      c->setarcs(a, t, &arc, 1);
    }
  }
  return a;
}

KRO* ratop_new(KRO* a) {
  SMR* smr = a->smr;
  KRO* top = KROOptSingleton(a->type, 1, 1, smr->one, smr, a->handle);
  if (!top) return nullptr;
  KRORepPair pair = {1, a};
  KROReplaceOptions o = {1, 2, &pair, 1};
  KRO* inst = KROOptReplace(top, &o);
  if (!inst) return nullptr;
  KRORep* r = inst_rec(inst);
  r->finals = DSTStackCreate<int32_t>(a->handle, 8);
  // Where one is zero no state is final, and the tracked finals would mislead.
  if (r->finals && !smr->equal(smr, smr->one, smr->zero)) {
    DSTStackPush(r->finals, 1);
    r->startacyclic = 1;
    r->hinted = 1;
  }
  return inst;
}

KRO* union_delay(KRO* inst, KRO* b) { return delayed(inst, b, false); }
KRO* concat_delay(KRO* inst, KRO* b) { return delayed(inst, b, true); }

KRO* closure_delay(KRO* inst, int plus) {
  KRO* top = tracked_top(inst);
  if (!top) {
    KROMutateOptions mo = {1, closure_mutator, &plus};
    return KROOptMutate(inst, &mo);
  }
  KRORep* r = inst_rec(inst);
  SMR* smr = top->smr;
  int32_t st = top->cls->start(top);
  for (size_t i = 0, k = DSTStackSize(r->finals); i < k; i++) {
    int32_t f = r->finals[i];
    add_arc(top, f, {0, 0, top->cls->final(top, f), st});
  }
  if (!plus) {
    int32_t t = top->cls->addstates(top, 1);
    top->cls->setstart(top, t);
    top->cls->setfinal(top, t, smr->one);
    KROArc arc = {0, 0, smr->one, st};
    top->cls->setarcs(top, t, &arc, 1);
    DSTStackPush(r->finals, t);
  }
  // Every state of the top is reached from its start, so with plus some final state
  // now leads back to the start; the star's new start has no arc into it.
  r->startacyclic = !plus;
  after_top_change(inst);
  return inst;
}

KRO* KROUnion(KRO* a, KRO* b, int mode) {
  if (!same_context(a, b, "KROUnion")) return nullptr;
  return dispatch(
      a, mode, [b](KRO* m) { return union_now(m, b); }, [b](KRO* i) { return union_delay(i, b); });
}

KRO* KROConcat(KRO* a, KRO* b, int mode) {
  if (!same_context(a, b, "KROConcat")) return nullptr;
  return dispatch(
      a, mode, [b](KRO* m) { return concat_now(m, b); },
      [b](KRO* i) { return concat_delay(i, b); });
}

KRO* KROClosure(KRO* a, int plus, int mode) {
  return dispatch(
      a, mode, [plus](KRO* m) { return closure_now(m, plus); },
      [plus](KRO* i) { return closure_delay(i, plus); });
}

KRO* union_mutator(KRO* top, int mode, void* arg) {
  return KROUnion(top, static_cast<KRO*>(arg), mode);
}
KRO* concat_mutator(KRO* top, int mode, void* arg) {
  return KROConcat(top, static_cast<KRO*>(arg), mode);
}
KRO* closure_mutator(KRO* top, int mode, void* arg) {
  return KROClosure(top, *static_cast<int*>(arg), mode);
}
