// Machine verification. Readers run it after building a machine so that every later
// algorithm may index arrays by destination and label without checking again.
#include "core/verify.h"

#include "core/semiring.h"

int32_t kro_verify_head(KRO* kro, const char* source) {
  SYSHandle* h = kro->handle;
  if (static_cast<uint32_t>(kro->type) > 1)
    DSTError(h, "bad KRO type: %d, source=\"%s\" -- KROVerify", kro->type, source);

  int32_t bound = 0x7FFFFFFF;
  int32_t start = kro->cls->start(kro);
  if (KROTestClass(kro->cls, KRO_CAN_NUMSTATES)) {
    int32_t n = kro->cls->numstates(kro);
    if (n < 0) DSTError(h, "bad # of states: %d, source=\"%s\" -- KROVerify", n, source);
    if ((n > 0 && (start < 0 || start >= n)) || (n <= 0 && start != -1))
      DSTError(h, "bad start state: %d, source=\"%s\" -- KROVerify", start, source);
    bound = n;
  } else if (start < 0) {
    bound = 0;
  }
  return bound;
}

namespace {

// Whether every arc passes every check of kro_verify_state: one pass without a call
// or a branch per arc, over the semirings whose members are the numbers. False sends
// the state through the checks one by one, which name the first fault.
bool arcs_sound(const SMR* smr, const KROArc* arcs, int32_t n, bool acceptor, int32_t bound) {
  if (smr->member != trop_member && smr->member != log_member) return false;
  // Labels: no sign bit in either, and in an acceptor no bit where they differ.
  // Destinations: below the bound as unsigned numbers (bound is at least 0).
  const int32_t differ = acceptor ? -1 : 0;
  const auto limit = static_cast<uint32_t>(bound);
  int32_t labels = 0;
  bool ok = true;
  for (int32_t k = 0; k < n; k++) {
    const KROArc& a = arcs[k];
    labels |= a.ilabel | a.olabel;
    ok &= ((a.ilabel ^ a.olabel) & differ) == 0;
    ok &= static_cast<uint32_t>(a.nextstate) < limit;
    ok &= a.cost == a.cost;  // not a NaN
  }
  return ok && labels >= 0;
}

}  // namespace

void kro_verify_state(KRO* kro, int32_t s, int32_t bound, const char* source) {
  SYSHandle* h = kro->handle;
  SMR* smr = kro->smr;
  char w[SMR_COST_TEXT_MAX];
  bool acceptor = kro->type == 0;
  KROArc* arcs = nullptr;
  int32_t n = kro->cls->arcs(kro, s, &arcs);
  if (n < 0)
    DSTError(h, "bad # of arcs, %d, from state %d, source=\"%s\" -- KROVerify", n, s, source);
  float f = kro->cls->final(kro, s);
  if (!smr->member(smr, f)) {
    SMRCostToA(smr, w, f);
    DSTError(h, "bad final cost, %s, for %s semiring at state %d, source=\"%s\" -- KROVerify",
             w, smr->name, s, source);
  }
  float p = kro->cls->potential(kro, s);
  if (!smr->member(smr, p)) {
    SMRCostToA(smr, w, p);
    DSTError(h, "bad potential, %s, for %s semiring at state %d, source=\"%s\" -- KROVerify",
             w, smr->name, s, source);
  }
  // The arcs call above may be replaced by the weight calls of a lazy class: ask
  // again so the array is this state's.
  n = kro->cls->arcs(kro, s, &arcs);
  if (arcs_sound(smr, arcs, n, acceptor, bound)) return;
  for (int32_t k = 0; k < n; k++) {
    const KROArc& a = arcs[k];
    if (a.ilabel < 0)
      DSTError(h, "bad input arc label, %d, from state %d, arc %d, source=\"%s\" -- KROVerify",
               a.ilabel, s, k, source);
    if (a.olabel < 0)
      DSTError(h, "bad output arc label, %d, from state %d, arc %d, source=\"%s\" -- KROVerify",
               a.olabel, s, k, source);
    if (acceptor && a.ilabel != a.olabel)
      DSTError(h,
               "acceptor input arc label %d and output arc label %d do not match from state "
               "%d, arc %d, source=\"%s\" -- KROVerify",
               a.ilabel, a.olabel, s, k, source);
    if (a.nextstate < 0 || a.nextstate >= bound)
      DSTError(h, "bad destination state, %d, from state %d, arc %d, source=\"%s\" -- KROVerify",
               a.nextstate, s, k, source);
    if (!smr->member(smr, a.cost)) {
      SMRCostToA(smr, w, a.cost);
      DSTError(h,
               "bad arc cost, %s, for %s semiring from state %d, arc %d, source=\"%s\" -- "
               "KROVerify",
               w, smr->name, s, k, source);
    }
  }
}

void KROVerify(KRO* kro, const char* source) {
  int32_t bound = kro_verify_head(kro, source);
  KROStates states = KROStatesOpen(kro);
  for (int32_t s = states.next(&states); s >= 0; s = states.next(&states))
    kro_verify_state(kro, s, bound, source);
  states.close(&states);
}
