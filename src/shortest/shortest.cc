// The cost engine: kroshortestdistance over the machine's own semiring, the distance
// vector, the default options and the arc and final cost callbacks.
//
// The engine itself lives in shortest/engine.h; this file gives it two weight kinds
// for costs. The tropical kind computes min and + inline; the semiring kind calls the
// record's operations and serves every other semiring (a min semiring included). Both
// compute the same values bit for bit where they overlap. The vector maps state ids to
// dense indices handed out in order of discovery: O(1) per lookup, memory in the
// largest state id reached plus the number of states reached.
#include "shortest/shortest.h"

#include <cmath>

#include "core/semiring.h"
#include "shortest/engine.h"

namespace {

constexpr float kInf = INFINITY;

inline SDWeight cost_word(float w) { return SDWeight{.cost = w}; }

struct TropicalCost {
  using W = float;
  using F = float;
  static constexpr bool kPotential = true;
  static constexpr bool kQueueUnchanged = false;

  KROArcCostFunc arccost;  // NULL: the arc's own cost
  float delta;

  const SDQueueOrder* order() const { return nullptr; }
  static W get(SDWeight x) { return x.cost; }
  static SDWeight put(W w) { return cost_word(w); }
  W zero() const { return kInf; }
  W one() const { return 0; }
  W source(const SDStatePair& p) const { return p.weight.cost; }
  F factor(KRO* kro, int32_t s, const KROArc* a) const {
    return arccost ? arccost(kro, s, a) : a->cost;
  }
  static float times(float a, float b) { return a == kInf || b == kInf ? kInf : a + b; }
  static bool less(float a, float b) { return a < b; }
  W extend(W r, F f) const { return times(r, f); }
  W plus(W a, W b) const { return a < b ? a : b; }
  // A distance that is not a number (infinities of opposite signs met) improves on
  // nothing: it counts as no change, or a cycle through it would be relaxed forever.
  bool same(W old, W nd) const { return old == nd || std::fabs(old - nd) <= delta || nd != nd; }
  bool final_zero(float f) const { return f == kInf; }
};

struct SemiringCost {
  using W = float;
  using F = float;
  static constexpr bool kPotential = true;
  static constexpr bool kQueueUnchanged = false;

  SMR* smr;
  KROArcCostFunc arccost;
  float delta;

  const SDQueueOrder* order() const { return nullptr; }
  static W get(SDWeight x) { return x.cost; }
  static SDWeight put(W w) { return cost_word(w); }
  W zero() const { return smr->zero; }
  W one() const { return smr->one; }
  W source(const SDStatePair& p) const { return p.weight.cost; }
  F factor(KRO* kro, int32_t s, const KROArc* a) const {
    return arccost ? arccost(kro, s, a) : a->cost;
  }
  float times(float a, float b) const { return smr->times(smr, a, b); }
  bool less(float a, float b) const { return smr->less(smr, a, b); }
  W extend(W r, F f) const { return times(r, f); }
  W plus(W a, W b) const { return smr->plus(smr, a, b); }
  // As above; here a zero times an infinity also gives no number.
  bool same(W old, W nd) const {
    return smr->equal(smr, old, nd) || std::fabs(old - nd) <= delta || nd != nd;
  }
  bool final_zero(float f) const { return smr->equal(smr, f, smr->zero); }
};

}  // namespace

SDOptions* SDDefaultOptions(SDOptions* opts, SMR* smr) {
  *opts = SDOptions{
      .filter = KROAnyArcFilt,
      .arccost = KRODefaultArcCost,
      .finalcost = KROFinalCost,
      .queue = 0,
      .generic = 1,
      .initial = nullptr,
      .result = nullptr,
      .queueptr = nullptr,
      .fresh = 1,
      .threshold = smr->zero,
      .delta = SD_TOLERANCE,
      .npaths = 1,
      .nstates = SD_NO_LIMIT,
  };
  return opts;
}

SDPathNode* kroshortestdistance(KRO* kro, DSTPool* pool, SDOptions* opts) {
  if (kro->cls->start(kro) < 0) return nullptr;
  // A negative delta counts every relaxation as a change and never ends on a cycle.
  if (!(opts->delta >= 0)) {
    DSTError(kro->handle, "bad delta, %g -- shortestdistance", static_cast<double>(opts->delta));
    return nullptr;
  }
  KROArcCostFunc arccost =
      opts->arccost == KRODefaultArcCost ? nullptr : opts->arccost;
  if (sd_tropical(kro->smr)) {
    TropicalCost kind{arccost, opts->delta};
    return sd_run(kro, pool, opts, kind);
  }
  SemiringCost kind{kro->smr, arccost, opts->delta};
  return sd_run(kro, pool, opts, kind);
}

bool sd_sources_ok(KRO* kro, const SDInitialStates* init) {
  int32_t limit = KROTestClass(kro->cls, KRO_CAN_NUMSTATES) ? kro->cls->numstates(kro)
                                                            : SD_SUPERFINAL;
  for (int32_t i = 0; i < init->count; i++) {
    int32_t s = init->pairs[i].state;
    if (s < 0 || s >= limit) {
      DSTError(kro->handle, "bad source state %d -- shortestdistance", s);
      return false;
    }
  }
  return true;
}

// --- Distance vector ------------------------------------------------------------------

SDVec* SDVecCreate(SYSHandle* h) {
  auto* v = DSTClrAlloc<SDVec>(h, 1);
  if (!v) return nullptr;
  v->handle = h;
  v->nodes = DSTVecCreate<SDPathNode*>(h, 8, nullptr);
  v->index = DSTVecCreate<int32_t>(h, 8, int32_t{-1});
  if (!v->nodes || !v->index) {
    SDVecFree(v);
    return nullptr;
  }
  return v;
}

void SDVecSet(SDVec* v, int32_t state, SDPathNode* n) {
  if (state == SD_SUPERFINAL) {
    v->superfinal = n;
    return;
  }
  size_t s = static_cast<size_t>(state);
  int32_t i = DSTVecGet(v->index, s);
  if (i < 0) {
    i = v->count;
    DSTVecExtend(v->nodes, static_cast<size_t>(i) + 1);
    DSTVecSet(v->index, s, i);
    if (DSTVecCapacity(v->nodes) <= static_cast<size_t>(i) || DSTVecGet(v->index, s) != i)
      return;  // growth failed and was reported
    v->count++;
  }
  v->nodes[i] = n;
}

void sd_vec_drop(SDVec* v, int32_t state) {
  if (state == SD_SUPERFINAL) {
    v->superfinal = nullptr;
    return;
  }
  size_t s = static_cast<size_t>(state);
  int32_t i = DSTVecGet(v->index, s);
  if (i < 0) return;
  v->nodes[i] = nullptr;
  v->index[s] = -1;
}

void SDVecFree(SDVec* v) {
  if (!v) return;
  DSTVecFree(v->nodes);
  DSTVecFree(v->index);
  v->handle->memfree(v->handle, v);
}

SDPathNode* reverse_next(SDPathNode* head) {
  SDPathNode* prev = nullptr;
  while (head) {
    SDPathNode* next = head->next;
    head->next = prev;
    prev = head;
    head = next;
  }
  return prev;
}

SDPathNode* SDVecReverse(SDVec* v) {
  for (int32_t i = 0; i < v->count; i++) v->nodes[i] = reverse_next(v->nodes[i]);
  v->superfinal = reverse_next(v->superfinal);
  return v->superfinal;
}

// --- Cost callbacks ---------------------------------------------------------------------

float KRODefaultArcCost(KRO*, int32_t, const KROArc* arc) { return arc->cost; }

float KROIEpsArcCost(KRO*, int32_t, const KROArc* arc) {
  return arc->nextstate != SD_SUPERFINAL && arc->ilabel == 0 ? 1.0f : 0.0f;
}

float KROOEpsArcCost(KRO*, int32_t, const KROArc* arc) {
  return arc->nextstate != SD_SUPERFINAL && arc->olabel == 0 ? 1.0f : 0.0f;
}

float KROFinalCost(KRO* kro, int32_t state) { return kro->cls->final(kro, state); }

float KROZeroFinalCost(KRO* kro, int32_t state) {
  SMR* smr = kro->smr;
  return smr->equal(smr, kro->cls->final(kro, state), smr->zero) ? smr->zero : smr->one;
}
