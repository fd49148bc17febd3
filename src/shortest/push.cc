// Reweighting by stored potentials, and pushing: potentials, then reweighting and/or
// label pushing.
//
// Reweighting is one pass over the states: each state's arcs are copied into a
// scratch array, rewritten and handed back with setarcs (an array the class shares is
// never edited), then its final weight is set. The residual rho is fixed before the
// pass from the start state's potential: toward the final states total / V(i), toward
// the initial state V(i) (times total). Placed on the start state, it multiplies the
// start's arcs and final weight when the start lies on no cycle, else it goes on an
// arc from a new start state.
#include "shortest/push.h"

#include <cstring>

#include "core/props.h"
#include "core/semiring.h"
#include "lazy/mode.h"
#include "shortest/potentials.h"

namespace {

// What reweighting edits in place: arcs, final weights, and a new start state for a
// residual that a start on a cycle cannot carry.
constexpr uint32_t kInPlace =
    KRO_CAN_NUMSTATES | KRO_CAN_SETSTART | KRO_CAN_SETFINAL | KRO_CAN_ADDSTATES | KRO_CAN_SETARCS;

int copy_mode(int mode) { return mode == KRO_MODE_INPLACE ? mode : KRO_MODE_COPY; }

}  // namespace

void KRODefaultReweightOptions(KROReweightOptions* opts, SMR* smr) {
  *opts = KROReweightOptions{.mode = 0, .flags = 0, .total = smr->one};
}

KRO* KROOptReweight(KRO* kro, KROReweightOptions* opts) {
  SMR* smr = kro->smr;
  if (!SMRTest(smr, SMR_PROP_DIV)) {
    DSTError(kro->handle, "reweighting not defined for %s semiring  -- KROReweight", smr->name);
    return nullptr;
  }
  KRO* m = kro_mode_input(kro, copy_mode(opts->mode), kInPlace, kInPlace);
  if (!m) return nullptr;
  KROClass* cls = m->cls;
  int32_t start = cls->start(m);
  int dir = kro_push_direction(opts->flags);
  if (start < 0 || dir == 0) return m;

  const uint32_t flags = opts->flags;
  const bool oninitial = flags & KRO_PUSH_RESIDUAL_INITIAL;
  const bool onfinal = !oninitial && !(flags & KRO_PUSH_RESIDUAL_DROP);
  const float one = smr->one, zero = smr->zero, total = opts->total;
  auto times = [smr](float a, float b) { return smr->times(smr, a, b); };
  auto div = [smr](float a, float b) { return smr->div(smr, a, b); };
  auto is_zero = [smr, zero](float w) { return smr->equal(smr, w, zero) != 0; };

  bool nocycle = kro_start_on_no_cycle(m);
  float vi = cls->potential(m, start);
  float rho;
  if (dir == 2)
    rho = is_zero(vi) ? total : div(times(one, total), vi);
  else
    rho = smr->equal(smr, one, zero) ? vi : div(times(total, vi), one);

  SYSHandle* h = m->handle;
  KROArc* buf = DSTVecCreate<KROArc>(h, 8, nullptr);
  if (!buf) {
    KRORelease(m);
    return nullptr;
  }
  int32_t nstates = cls->numstates(m);
  for (int32_t s = 0; s < nstates; s++) {
    float vs = cls->potential(m, s);
    bool onstart = oninitial && nocycle && s == start;
    KROArc* arcs = nullptr;
    int32_t k = cls->arcs(m, s, &arcs);
    DSTVecExtend(buf, static_cast<size_t>(k));
    if (DSTVecCapacity(buf) < static_cast<size_t>(k)) break;  // reported by the handle
    if (k > 0) memcpy(buf, arcs, static_cast<size_t>(k) * sizeof(KROArc));
    for (int32_t i = 0; i < k; i++) {
      KROArc& a = buf[i];
      float vt = cls->potential(m, a.nextstate);
      if (onstart) a.cost = times(a.cost, rho);
      if (dir == 2) {
        if (!is_zero(vt)) a.cost = div(times(vs, a.cost), vt);
      } else {
        a.cost = is_zero(vs) ? vt : div(times(a.cost, vt), vs);
      }
    }
    cls->setarcs(m, s, buf, k);
    float f = cls->final(m, s);
    if (is_zero(f)) continue;
    if (onfinal || onstart) f = times(f, rho);
    if (dir == 2) {
      if (!is_zero(total)) f = div(times(vs, f), total);
    } else {
      f = is_zero(vs) ? total : div(times(f, total), vs);
    }
    cls->setfinal(m, s, f);
  }
  DSTVecFree(buf);
  if (oninitial && !nocycle && !smr->equal(smr, rho, one)) {
    int32_t n = cls->addstates(m, 1);
    KROArc a{0, 0, rho, start};
    cls->setarcs(m, n, &a, 1);
    cls->setstart(m, n);
  }
  return m;
}

KRO* KROReweight(KRO* kro, unsigned flags, int mode) {
  KROReweightOptions opts;
  KRODefaultReweightOptions(&opts, kro->smr);
  opts.flags = flags;
  opts.mode = mode;
  return KROOptReweight(kro, &opts);
}

void KRODefaultPushOptions(KROPushOptions* opts, SMR*) {
  *opts = KROPushOptions{.mode = 0, .flags = 0, .queue = 0, .generic = 1, .delta = 0.0009765625f};
}

float sum_final_potentials(KRO* kro) {
  SMR* smr = kro->smr;
  float sum = smr->zero;
  KROStates it = KROStatesOpen(kro);
  for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
    float f = kro->cls->final(kro, s);
    if (smr->equal(smr, f, smr->zero)) continue;
    sum = smr->plus(smr, sum, smr->times(smr, kro->cls->potential(kro, s), f));
  }
  it.close(&it);
  return sum;
}

KRO* KROOptPush(KRO* kro, KROPushOptions* opts) {
  const uint32_t flags = opts->flags;
  const int dir = kro_push_direction(flags);
  if (!(flags & (KRO_PUSH_COSTS | KRO_PUSH_LABELS)))
    return kro_mode_input(kro, copy_mode(opts->mode), 0, 0);
  KRO* m = kro;
  int mode = copy_mode(opts->mode);
  if (flags & KRO_PUSH_LABELS) {
    m = krostrpush(m, flags, mode);
    if (!m) return nullptr;
    mode = KRO_MODE_INPLACE;  // the machine is the push's own
  }
  if (flags & KRO_PUSH_COSTS) {
    KROPotentialsOptions popts;
    KRODefaultPotentialsOptions(&popts, m->smr);
    // Reweighting toward the final states needs the distances from the start state,
    // toward the initial state the distances to the final states.
    popts.direction = dir == 1 ? 2 : 1;
    popts.queue = opts->queue;
    popts.generic = opts->generic;
    popts.delta = opts->delta;
    popts.mode = mode;
    m = KROOptPotentials(m, &popts);
    if (!m) return nullptr;
    KROReweightOptions ropts;
    KRODefaultReweightOptions(&ropts, m->smr);
    ropts.mode = KRO_MODE_INPLACE;
    ropts.flags = flags & (KRO_PUSH_INITIAL | KRO_PUSH_FINAL | KRO_PUSH_RESIDUAL_INITIAL |
                           KRO_PUSH_RESIDUAL_DROP);
    if (dir == 2) ropts.total = sum_final_potentials(m);
    m = KROOptReweight(m, &ropts);
  }
  return m;
}

KRO* KROPush(KRO* kro, unsigned flags, int mode) {
  KROPushOptions opts;
  KRODefaultPushOptions(&opts, kro->smr);
  opts.flags = flags;
  opts.mode = mode;
  return KROOptPush(kro, &opts);
}
