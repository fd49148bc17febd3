// The equivalence test: canonical working copies, then the union-find walk. The
// classes are one array of parents and sizes over the states of both machines (the
// second machine's states after the first's); the pairs still to merge wait on a
// stack. find is iterative, so a deep class never deepens the call stack.
#include "ops/equiv.h"

#include <cmath>

#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "det/arcsum.h"
#include "dst/containers.h"
#include "lazy/arcsort.h"
#include "lazy/quantize.h"
#include "shortest/connect.h"
#include "shortest/push.h"

namespace {

struct Pair {
  int32_t a, b;
};

struct Classes {
  int32_t* parent;  // -1 for a root
  int32_t* size;    // states in the class of a root

  int32_t find(int32_t x) {
    int32_t r = x;
    while (parent[r] >= 0) r = parent[r];
    while (parent[x] >= 0) {
      int32_t next = parent[x];
      parent[x] = r;
      x = next;
    }
    return r;
  }
  // The smaller class goes under the larger one; on equal sizes x goes under y.
  void join(int32_t x, int32_t y) {
    if (size[x] > size[y]) std::swap(x, y);
    parent[x] = y;
    size[y] += size[x];
  }
};

int32_t count_states(KRO* m) {
  return m->cls->start(m) < 0 ? 0 : m->cls->numstates(m);
}

// The working copy of kro in the basic class and the semiring smr, without parallel
// or zero-weight arcs and trimmed; NULL after a reported failure.
KRO* prepare(KRO* kro, uint32_t p, SMR* smr) {
  KRO* m = KROBasicClass->copy(kro, KROBasicClass, kro->handle);
  if (!m) return nullptr;
  if (smr != kro->smr) m->cls->setsmr(m, smr);
  if (!(p & KRO_PROP_ARC_COSTS_NONZERO) && !(m = KROArcSum(m, 1))) return nullptr;
  if (!KROTest(m, KRO_PROP_CONNECTED) && !(m = KROConnect(m, 1))) return nullptr;
  return m;
}

// Costs pushed toward the start state and rounded to multiples of delta (when not 0).
KRO* canonical_costs(KRO* m, float delta) {
  KROPushOptions push;
  KRODefaultPushOptions(&push, m->smr);
  push.mode = 1;
  push.flags = KRO_PUSH_COSTS | 0x1;
  // Pushing needs a tolerance to settle on cycles; exact comparison keeps its default.
  if (delta > 0) push.delta = delta;
  if (!(m = KROOptPush(m, &push))) return nullptr;
  if (delta > 0) m = KROQuantize(m, delta, 1);
  return m;
}

KRO* sorted(KRO* m) {
  if (KROTest(m, KRO_PROP_ILABEL_SORTED)) return m;
  return KROArcSort(m, KROILabelCmp, nullptr, 1);
}

}  // namespace

void KRODefaultEquivOptions(KROEquivOptions* opts, SMR*) { opts->delta = 0.0009765625f; }

int32_t equiv(KRO* m1, KRO* m2) {
  int32_t n1 = count_states(m1), n2 = count_states(m2);
  if (n1 == 0 || n2 == 0) return n1 == n2;
  SYSHandle* h = m1->handle;
  SMR* smr = m1->smr;
  size_t n = static_cast<size_t>(n1) + static_cast<size_t>(n2);
  Classes c = {DSTAlloc<int32_t>(h, n), DSTAlloc<int32_t>(h, n)};
  Pair* stack = DSTStackCreate<Pair>(h, 64);
  int32_t result = 0;
  if (c.parent && c.size && stack) {
    for (size_t i = 0; i < n; i++) {
      c.parent[i] = -1;
      c.size[i] = 1;
    }
    auto machine = [&](int32_t x) { return x < n1 ? m1 : m2; };
    auto state = [&](int32_t x) { return x < n1 ? x : x - n1; };
    auto node = [&](KRO* m, int32_t s) { return m == m1 ? s : s + n1; };
    DSTStackPush(stack, Pair{m1->cls->start(m1), n1 + m2->cls->start(m2)});
    result = 1;
    while (result && !DSTStackEmpty(stack)) {
      Pair p = DSTStackPop(stack);
      int32_t ra = c.find(p.a), rb = c.find(p.b);
      if (ra == rb) continue;
      KRO *ma = machine(ra), *mb = machine(rb);
      int32_t sa = state(ra), sb = state(rb);
      KROArc *aa = nullptr, *ab = nullptr;
      int32_t ka = ma->cls->arcs(ma, sa, &aa);
      int32_t kb = mb->cls->arcs(mb, sb, &ab);
      if (ka != kb || !smr->equal(smr, ma->cls->final(ma, sa), mb->cls->final(mb, sb))) {
        result = 0;
        break;
      }
      c.join(ra, rb);
      for (int32_t k = 0; k < ka; k++) {
        if (aa[k].ilabel != ab[k].ilabel || !smr->equal(smr, aa[k].cost, ab[k].cost)) {
          result = 0;
          break;
        }
        DSTStackPush(stack, Pair{node(ma, aa[k].nextstate), node(mb, ab[k].nextstate)});
      }
    }
  }
  h->memfree(h, c.parent);
  h->memfree(h, c.size);
  DSTStackFree(stack);
  return result;
}

int32_t KROOptEquiv(KRO* kro1, KRO* kro2, KROEquivOptions* opts) {
  const uint32_t want = KRO_PROP_ARC_COSTS_NONZERO | KRO_PROP_DETERMINISTIC |
                        KRO_PROP_COSTLESS | KRO_PROP_NO_EPS | KRO_PROP_CONNECTED |
                        KRO_PROP_ILABEL_SORTED;
  const uint32_t det = KRO_PROP_DETERMINISTIC | KRO_PROP_NO_EPS;
  SYSHandle* h = kro1->handle;
  uint32_t p1 = KROTest(kro1, want), p2 = KROTest(kro2, want);
  if (kro1->type != 0 || kro2->type != 0 || kro1->smr != kro2->smr || (p1 & det) != det ||
      (p2 & det) != det) {
    DSTError(h,
             "KRO's must be deterministic (epsilon-free) acceptors over the same semiring -- "
             "KROEquiv");
    return 0;
  }
  if (!(opts->delta >= 0)) {
    DSTError(h, "bad delta, %g -- KROEquiv", static_cast<double>(opts->delta));
    return 0;
  }
  SMR* smr = kro1->smr;
  SMR* min = nullptr;
  if (!SMRTest(smr, SMR_PROP_SELECT)) smr = min = SMRMinCreate(smr);
  KRO* m1 = smr ? prepare(kro1, p1, smr) : nullptr;
  KRO* m2 = m1 ? prepare(kro2, p2, smr) : nullptr;
  if (m2 && !(p1 & p2 & KRO_PROP_COSTLESS)) {
    m1 = canonical_costs(m1, opts->delta);
    m2 = m1 ? canonical_costs(m2, opts->delta) : m2;
  }
  if (m1 && m2) m1 = sorted(m1);
  if (m1 && m2) m2 = sorted(m2);
  int32_t r = m1 && m2 ? equiv(m1, m2) : 0;
  KRORelease(m1);
  KRORelease(m2);
  if (min) SMRMinFree(min);
  return r;
}

int32_t KROEquiv(KRO* kro1, KRO* kro2) {
  KROEquivOptions opts;
  KRODefaultEquivOptions(&opts, kro1->smr);
  return KROOptEquiv(kro1, kro2, &opts);
}

int32_t KRONZeroArcFilt(KRO* kro, int32_t, const KROArc* arc) {
  SMR* smr = kro->smr;
  return !smr->equal(smr, arc->cost, smr->zero);
}
