// The property table and KROTest.
//
// KROTest computes only the wanted bits that the machine does not already know. The
// graph bits (connected, the acyclicity bits) come from up to three component
// analyses, each run only when one of its bits is pending; the local bits (sortedness,
// epsilons, weights, determinism, grouping) come from one scan over states and arcs
// that assumes them true and stops as soon as every pending one is refuted. The two
// potential bits need the scan (no arc may improve on a potential) and one more
// analysis that follows only tight arcs and must reach as many states as the first.
// Time is linear in states plus arcs per pass; memory is a byte per state and a byte
// per input label below 2^20 (larger labels go to a small hash set), reset per state
// only at the labels used.
#include "core/props.h"

#include <cmath>

#include "core/dfs.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "dst/hash.h"

const KROPropInfo propinfo[21] = {
    {0x8, "connected", "connected"},
    {0x10, "acyclic", "acyclic"},
    {0x10000, "acyclic wrt start state", "acyclic wrt start state"},
    {0x20, "", "acyclic wrt input eps"},
    {0x40, "acyclic wrt eps", "acyclic wrt i/o eps"},
    {0x80, "top sorted", "top sorted"},
    {0x100, "", "top sorted wrt input eps"},
    {0x200, "top sorted wrt eps", "top sorted wrt i/o eps"},
    {0x80000, "arcs label grouped", "arcs input label grouped"},
    {0x1, "arcs label sorted", "arcs input label sorted"},
    {0x2, "", "arcs output label sorted"},
    {0x4, "arcs cost sorted", "arcs cost sorted"},
    {0x400, "no eps", "no i/o eps"},
    {0x800, "", "no input eps"},
    {0x1000, "", "no output eps"},
    {0x2000, "costless", "costless"},
    {0x4000, "costs non-negative", "costs non-negative"},
    {0x100000, "arc costs non-zero", "arc costs non-zero"},
    {0x8000, "deterministic", "deterministic"},
    {0x20000, "initial potential", "initial potential"},
    {0x40000, "final potential", "final potential"},
};

namespace {

constexpr float DELTA = 0.0009765625f;  // 2^-10

// Bits of the first component analysis (and the potential bits, which need its flags
// and counts).
constexpr uint32_t COMPONENT_BITS = KRO_PROP_CONNECTED | KRO_PROP_ACYCLIC |
                                    KRO_PROP_ACYCLIC_START | KRO_PROP_INITIAL_POTENTIAL |
                                    KRO_PROP_FINAL_POTENTIAL;
// Everything but the component bits.
constexpr uint32_t SCAN_BITS = 0x1EFF87;
// Scan bits assumed true until an arc or a weight refutes them.
constexpr uint32_t ASSUMED_BITS = 0x18FF87;
constexpr uint32_t POTENTIAL_BITS = KRO_PROP_INITIAL_POTENTIAL | KRO_PROP_FINAL_POTENTIAL;
constexpr uint32_t LABEL_BITS = KRO_PROP_DETERMINISTIC | KRO_PROP_ILABEL_GROUPED;
constexpr uint32_t WEIGHT_BITS = KRO_PROP_COSTLESS | KRO_PROP_NONNEGATIVE;

// Labels at or above this go to the hash set, so that one large label in a machine
// cannot make the flag vector huge.
constexpr int32_t DENSE_LABELS = 1 << 20;

// Input labels seen in the current state.
struct LabelSet {
  uint8_t* dense = nullptr;        // DSTVec, default 0
  DSTOpenHash* sparse = nullptr;  // tracked, made at the first label outside the range
  SYSHandle* h;

  explicit LabelSet(SYSHandle* handle) : h(handle) {
    dense = DSTVecCreate<uint8_t>(h, 256, uint8_t{0});
  }
  ~LabelSet() {
    DSTVecFree(dense);
    DSTOpenHashFree(sparse);
  }
  static bool in_range(int32_t l) { return l >= 0 && l < DENSE_LABELS; }
  bool seen(int32_t l) {
    if (in_range(l)) return DSTVecGet(dense, static_cast<size_t>(l)) != 0;
    return sparse && DSTOpenHashFind(sparse, &l);
  }
  void mark(int32_t l) {
    if (in_range(l)) {
      DSTVecSet(dense, static_cast<size_t>(l), uint8_t{1});
      return;
    }
    if (!sparse)
      sparse = DSTOptOpenHashCreate<int32_t>(h, 16, DSTIntCmp, DSTIntHash, INT32_MIN, nullptr, 1,
                                             nullptr);
    if (sparse) DSTOpenHashInsert(sparse, &l);
  }
  void reset(const KROArc* arcs, int32_t n) {
    for (int32_t k = 0; k < n; k++) {
      int32_t l = arcs[k].ilabel;
      if (in_range(l) && static_cast<size_t>(l) < DSTVecCapacity(dense)) dense[l] = 0;
    }
    if (sparse && sparse->count) DSTOpenHashReset(sparse);
  }
};

// Better than b by more than the tolerance.
bool clearly_less(SMR* smr, float a, float b) {
  return smr->less(smr, a, b) && a != b && std::fabs(a - b) > DELTA;
}

bool near(float a, float b) { return a == b || std::fabs(a - b) <= DELTA; }

int32_t forward_filter(KRO* kro, int32_t s, const KROArc* a) {
  SMR* smr = kro->smr;
  float x = smr->times(smr, kro->cls->potential(kro, s), a->cost);
  return near(x, kro->cls->potential(kro, a->nextstate));
}

int32_t reverse_filter(KRO* kro, int32_t s, const KROArc* a) {
  SMR* smr = kro->smr;
  float x = smr->times(smr, a->cost, kro->cls->potential(kro, a->nextstate));
  return near(kro->cls->potential(kro, s), x);
}

int32_t reverse_final(KRO* kro, int32_t s) {
  SMR* smr = kro->smr;
  float f = kro->cls->final(kro, s);
  return !smr->equal(smr, f, smr->zero) && smr->equal(smr, f, kro->cls->potential(kro, s));
}

void assign(uint32_t& props, uint32_t bit, bool value) {
  props = value ? props | bit : props & ~bit;
}

bool acyclic_over(KRO* kro, KROArcFilterFunc filter) {
  DFSParams p = DFSDefaultParams;
  p.filter = filter;
  KROComponentInfo info;
  krocomponents(kro, &p, &info);
  return info.acyclic != 0;
}

// One pass over states and arcs. props holds the assumed bits on entry; the
// potential candidates start true.
struct Scan {
  KRO* kro;
  SMR* smr;
  uint32_t pending;
  uint32_t& props;
  const uint8_t* flags;  // of the first analysis, NULL when there was no start state
  bool initial = true, final = true;

  bool live() const {
    return (props & pending & ASSUMED_BITS) ||
           ((pending & KRO_PROP_INITIAL_POTENTIAL) && initial) ||
           ((pending & KRO_PROP_FINAL_POTENTIAL) && final);
  }
  void clear(uint32_t bits) { props &= ~bits; }

  void weight(float w) {
    if (!smr->equal(smr, w, smr->zero) && !smr->equal(smr, w, smr->one)) clear(KRO_PROP_COSTLESS);
    if (clearly_less(smr, w, smr->one)) clear(KRO_PROP_NONNEGATIVE);
  }

  void run(LabelSet* labels) {
    KROClass* cls = kro->cls;
    int32_t bound = KROTestClass(cls, KRO_CAN_NUMSTATES) ? cls->numstates(kro) : INT32_MAX;
    KROStates it = KROStatesOpen(kro);
    for (int32_t s = it.next(&it); s >= 0 && live(); s = it.next(&it)) {
      if (props & pending & WEIGHT_BITS) weight(cls->final(kro, s));
      bool pots = (pending & POTENTIAL_BITS) && (initial || final);
      float p = smr->zero;
      if (pots) {
        p = cls->potential(kro, s);
        uint8_t f = flags ? DSTVecGet(flags, static_cast<size_t>(s)) : 0;
        if (!smr->equal(smr, p, smr->zero)) {
          if (!(f & KRO_STATE_ACCESSIBLE)) initial = false;
          if (!(f & KRO_STATE_COACCESSIBLE)) final = false;
        }
      }
      bool uselabels = labels && (props & pending & LABEL_BITS);
      KROArc* arcs = nullptr;
      int32_t n = cls->arcs(kro, s, &arcs);
      for (int32_t k = 0; k < n; k++) {
        const KROArc& a = arcs[k];
        int32_t i = a.ilabel, o = a.olabel, t = a.nextstate;
        if (uselabels) {
          bool seen = labels->seen(i);
          if (seen) clear(KRO_PROP_DETERMINISTIC);
          if (k > 0 && i != arcs[k - 1].ilabel && (i == 0 || seen)) clear(KRO_PROP_ILABEL_GROUPED);
          labels->mark(i);
        }
        if (k > 0) {
          const KROArc& b = arcs[k - 1];
          if (KROILabelCmp(nullptr, &a, &b) < 0) clear(KRO_PROP_ILABEL_SORTED);
          if (KROOLabelCmp(nullptr, &a, &b) < 0) clear(KRO_PROP_OLABEL_SORTED);
          if (smr->less(smr, a.cost, b.cost)) clear(KRO_PROP_COST_SORTED);
        }
        if (t <= s) {
          clear(KRO_PROP_TOP_SORTED);
          if (i == 0) clear(KRO_PROP_TOP_SORTED_IEPS);
          if (i == 0 && o == 0) clear(KRO_PROP_TOP_SORTED_EPS);
        }
        if (i == 0) clear(KRO_PROP_NO_IEPS | KRO_PROP_NO_EPS);
        if (o == 0) clear(KRO_PROP_NO_OEPS);
        weight(a.cost);
        if (smr->equal(smr, a.cost, smr->zero)) clear(KRO_PROP_ARC_COSTS_NONZERO);
        if (pots) {
          if (t < 0 || t >= bound) {
            // Only an unverified machine gets here; it has no potentials to trust.
            initial = final = false;
            continue;
          }
          float pt = cls->potential(kro, t);
          if (clearly_less(smr, smr->times(smr, p, a.cost), pt)) initial = false;
          if (clearly_less(smr, smr->times(smr, a.cost, pt), p)) final = false;
        }
      }
      if (uselabels) labels->reset(arcs, n);
    }
    it.close(&it);
  }
};

}  // namespace

uint32_t KROTest(KRO* kro, uint32_t wanted) {
  wanted &= KRO_ALL_PROPS;
  KROClass* cls = kro->cls;
  uint32_t known = 0;
  uint32_t props = cls->props(kro, &known) & known;
  uint32_t pending = wanted & ~known;
  if (pending == 0) return wanted & props;
  const uint32_t stored = props;
  SMR* smr = kro->smr;

  // The first analysis: every arc, with the state flags.
  KROComponentInfo first = {0, 0, 0, 0, 1, 1};
  uint8_t* flags = nullptr;
  if (pending & COMPONENT_BITS) {
    DFSParams p = DFSDefaultParams;
    p.flags = &flags;
    int32_t n = krocomponents(kro, &p, &first);
    // Without a start state no state is accessible: only a machine without states is
    // connected then.
    if (pending & KRO_PROP_CONNECTED)
      assign(props, KRO_PROP_CONNECTED, n ? first.nconnected == n : KROCountStates(kro) == 0);
    if (pending & KRO_PROP_ACYCLIC) assign(props, KRO_PROP_ACYCLIC, first.acyclic);
    if (pending & KRO_PROP_ACYCLIC_START)
      assign(props, KRO_PROP_ACYCLIC_START, first.nostartcycle);
  }
  if (pending & KRO_PROP_ACYCLIC_IEPS)
    assign(props, KRO_PROP_ACYCLIC_IEPS, acyclic_over(kro, KROIEpsArcFilt));
  if (pending & KRO_PROP_ACYCLIC_EPS)
    assign(props, KRO_PROP_ACYCLIC_EPS, acyclic_over(kro, KROEpsArcFilt));

  Scan scan = {kro, smr, pending, props, flags};
  if (pending & SCAN_BITS) {
    props |= pending & ASSUMED_BITS;
    if (pending & LABEL_BITS) {
      LabelSet labels(kro->handle);
      scan.run(&labels);
    } else {
      scan.run(nullptr);
    }
  }

  if ((pending & KRO_PROP_INITIAL_POTENTIAL) && scan.initial) {
    DFSParams p = DFSDefaultParams;
    p.filter = forward_filter;
    KROComponentInfo info;
    bool holds = true;
    if (krocomponents(kro, &p, &info) != 0) {
      float ps = cls->potential(kro, cls->start(kro));
      holds = info.naccessible == first.naccessible && smr->equal(smr, ps, smr->one);
    }
    assign(props, KRO_PROP_INITIAL_POTENTIAL, holds);
  } else if (pending & KRO_PROP_INITIAL_POTENTIAL) {
    props &= ~KRO_PROP_INITIAL_POTENTIAL;
  }
  if ((pending & KRO_PROP_FINAL_POTENTIAL) && scan.final) {
    DFSParams p = {reverse_filter, reverse_final, nullptr, nullptr};
    KROComponentInfo info;
    bool holds = true;
    if (krocomponents(kro, &p, &info) != 0) holds = info.ncoaccessible == first.ncoaccessible;
    assign(props, KRO_PROP_FINAL_POTENTIAL, holds);
  } else if (pending & KRO_PROP_FINAL_POTENTIAL) {
    props &= ~KRO_PROP_FINAL_POTENTIAL;
  }

  // The scan refutes bits without asking whether they were known: known bits keep
  // the values the machine reported.
  props = (props & ~known) | (stored & known);
  if (KROTestClass(cls, KRO_CAN_SETPROPS)) cls->setprops(kro, wanted & props, wanted);
  DSTVecFree(flags);
  return wanted & props;
}
