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
constexpr uint32_t ORDER_BITS =
    KRO_PROP_ILABEL_SORTED | KRO_PROP_OLABEL_SORTED | KRO_PROP_COST_SORTED;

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

// Acyclicity alone: a plain search over every state that notes arcs back onto the
// current path, without the bookkeeping of components.
int32_t note_cycle(int32_t event, int32_t, KROArc*, void* data) {
  if (event == DFS_BACK) *static_cast<bool*>(data) = false;
  return 1;
}

bool acyclic_plain(KRO* kro) {
  bool acyclic = true;
  krodfs(kro, note_cycle, &acyclic);
  return acyclic;
}

// One pass over states and arcs. props holds the assumed bits on entry; the
// potential candidates start true. Besides the bits, the pass refutes the potential
// candidates by what each state shows locally: a state with a potential needs a
// tight arc out (or a tight final weight) to have its potential toward the final
// states, and a tight arc in (unless it is the start) to have it from the start, or
// the tight searches below could not reach it. The checks that need the component
// analysis (every state with a potential accessible or coaccessible) come after it.
struct Scan {
  KRO* kro;
  SMR* smr;
  uint32_t pending;
  uint32_t& props;
  bool initial = true, final = true;
  uint8_t* tightin = nullptr;  // DSTVec by state, for the initial candidate

  ~Scan() { DSTVecFree(tightin); }

  bool live() const {
    return (props & pending & ASSUMED_BITS) ||
           ((pending & KRO_PROP_INITIAL_POTENTIAL) && initial) ||
           ((pending & KRO_PROP_FINAL_POTENTIAL) && final);
  }
  void clear(uint32_t bits) { props &= ~bits; }

  void weight(float w) {
    if ((props & KRO_PROP_COSTLESS) && !smr->equal(smr, w, smr->zero) &&
        !smr->equal(smr, w, smr->one))
      clear(KRO_PROP_COSTLESS);
    if ((props & KRO_PROP_NONNEGATIVE) && clearly_less(smr, w, smr->one))
      clear(KRO_PROP_NONNEGATIVE);
  }

  // The arcs of a state when only weight bits are still open. Over a semiring whose
  // order is the order of floats, non-negativity is a compare per arc.
  void weights(const KROArc* arcs, int32_t n) {
    if ((props & pending & WEIGHT_BITS) == KRO_PROP_NONNEGATIVE &&
        (smr->less == trop_less || smr->less == log_less)) {
      const float one = smr->one;
      for (int32_t k = 0; k < n; k++) {
        float w = arcs[k].cost;
        if (w < one && std::fabs(w - one) > DELTA) {
          clear(KRO_PROP_NONNEGATIVE);
          return;
        }
      }
      return;
    }
    for (int32_t k = 0; k < n && (props & pending & WEIGHT_BITS); k++) weight(arcs[k].cost);
  }

  void run(LabelSet* labels) {
    KROClass* cls = kro->cls;
    bool counted = KROTestClass(cls, KRO_CAN_NUMSTATES) != 0;
    int32_t bound = counted ? cls->numstates(kro) : INT32_MAX;
    if ((pending & KRO_PROP_INITIAL_POTENTIAL) && initial) {
      size_t n = counted && bound > 0 ? static_cast<size_t>(bound) : 8;
      tightin = DSTVecCreate<uint8_t>(kro->handle, n, uint8_t{0});
      if (!tightin) initial = false;
    }
    KROStates it = KROStatesOpen(kro);
    for (int32_t s = it.next(&it); s >= 0 && live(); s = it.next(&it)) {
      bool pots = (pending & POTENTIAL_BITS) && (initial || final);
      float f = smr->zero;
      if ((props & pending & WEIGHT_BITS) || pots) f = cls->final(kro, s);
      if (props & pending & WEIGHT_BITS) weight(f);
      float p = smr->zero;
      bool tightout = false;
      if (pots) {
        p = cls->potential(kro, s);
        tightout = !smr->equal(smr, f, smr->zero) && smr->equal(smr, f, p);
      }
      bool uselabels = labels && (props & pending & LABEL_BITS);
      KROArc* arcs = nullptr;
      int32_t n = cls->arcs(kro, s, &arcs);
      if (!uselabels && !pots && !(props & pending & ~WEIGHT_BITS)) {
        weights(arcs, n);
        continue;
      }
      for (int32_t k = 0; k < n; k++) {
        const KROArc& a = arcs[k];
        int32_t i = a.ilabel, o = a.olabel, t = a.nextstate;
        // Only the bits still assumed are looked at: a refuted or unwanted one would
        // change nothing the caller sees.
        const uint32_t open = props & pending;
        if (uselabels) {
          bool seen = labels->seen(i);
          if (seen) clear(KRO_PROP_DETERMINISTIC);
          if (k > 0 && i != arcs[k - 1].ilabel && (i == 0 || seen)) clear(KRO_PROP_ILABEL_GROUPED);
          labels->mark(i);
        }
        if (k > 0 && (open & ORDER_BITS)) {
          const KROArc& b = arcs[k - 1];
          if (KROILabelCmp(nullptr, &a, &b) < 0) clear(KRO_PROP_ILABEL_SORTED);
          if (KROOLabelCmp(nullptr, &a, &b) < 0) clear(KRO_PROP_OLABEL_SORTED);
          if ((open & KRO_PROP_COST_SORTED) && smr->less(smr, a.cost, b.cost))
            clear(KRO_PROP_COST_SORTED);
        }
        if (t <= s) {
          clear(KRO_PROP_TOP_SORTED);
          if (i == 0) clear(KRO_PROP_TOP_SORTED_IEPS);
          if (i == 0 && o == 0) clear(KRO_PROP_TOP_SORTED_EPS);
        }
        if (i == 0) clear(KRO_PROP_NO_IEPS | KRO_PROP_NO_EPS);
        if (o == 0) clear(KRO_PROP_NO_OEPS);
        if (open & WEIGHT_BITS) weight(a.cost);
        if ((open & KRO_PROP_ARC_COSTS_NONZERO) && smr->equal(smr, a.cost, smr->zero))
          clear(KRO_PROP_ARC_COSTS_NONZERO);
        if (pots) {
          if (t < 0 || t >= bound) {
            // Only an unverified machine gets here; it has no potentials to trust.
            initial = final = false;
            continue;
          }
          float pt = cls->potential(kro, t);
          float forward = smr->times(smr, p, a.cost);
          float backward = smr->times(smr, a.cost, pt);
          if (clearly_less(smr, forward, pt)) initial = false;
          if (clearly_less(smr, backward, p)) final = false;
          if (tightin && initial && near(forward, pt)) DSTVecSet(tightin, static_cast<size_t>(t), uint8_t{1});
          tightout = tightout || near(p, backward);
        }
      }
      if (pots && !tightout && !smr->equal(smr, p, smr->zero)) final = false;
      if (uselabels) labels->reset(arcs, n);
    }
    it.close(&it);
  }

  // After the scan: a state with a potential and no tight arc in, other than the
  // start, cannot be reached by the tight search from the start.
  void check_tight_in() {
    if (!initial || !tightin) return;
    int32_t start = kro->cls->start(kro);
    KROStates it = KROStatesOpen(kro);
    for (int32_t s = it.next(&it); s >= 0 && initial; s = it.next(&it))
      if (s != start && !DSTVecGet(tightin, static_cast<size_t>(s)) &&
          !smr->equal(smr, kro->cls->potential(kro, s), smr->zero))
        initial = false;
    it.close(&it);
  }

  // With the component analysis' flags (NULL: no state is accessible): a state with
  // a potential must be accessible for the initial candidate and coaccessible for
  // the final one.
  void check_flags(const uint8_t* flags) {
    KROStates it = KROStatesOpen(kro);
    for (int32_t s = it.next(&it); s >= 0 && (initial || final); s = it.next(&it)) {
      if (smr->equal(smr, kro->cls->potential(kro, s), smr->zero)) continue;
      uint8_t f = flags ? DSTVecGet(flags, static_cast<size_t>(s)) : 0;
      if (!(f & KRO_STATE_ACCESSIBLE)) initial = false;
      if (!(f & KRO_STATE_COACCESSIBLE)) final = false;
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

  // The scan runs first: what it finds can spare the searches. The epsilon
  // acyclicity bits hold without a search when there is no epsilon arc, so the scan
  // also looks for those while they are pending (the extra bits are not reported).
  uint32_t scanned = pending;
  if (pending & KRO_PROP_ACYCLIC_IEPS) scanned |= KRO_PROP_NO_IEPS;
  if (pending & KRO_PROP_ACYCLIC_EPS) scanned |= KRO_PROP_NO_EPS;
  Scan scan = {kro, smr, scanned, props};
  if (scanned & SCAN_BITS) {
    props |= scanned & ASSUMED_BITS;
    if (scanned & LABEL_BITS) {
      LabelSet labels(kro->handle);
      scan.run(&labels);
    } else {
      scan.run(nullptr);
    }
    scan.check_tight_in();
  }
  bool potentials = ((pending & KRO_PROP_INITIAL_POTENTIAL) && scan.initial) ||
                    ((pending & KRO_PROP_FINAL_POTENTIAL) && scan.final);

  // The first analysis: every arc, with the state flags. Acyclicity alone takes the
  // plain search that stops at the first cycle.
  KROComponentInfo first = {0, 0, 0, 0, 1, 1};
  bool analysed = false;
  uint8_t* flags = nullptr;
  constexpr uint32_t WHOLE = KRO_PROP_CONNECTED | KRO_PROP_ACYCLIC_START;
  if ((pending & WHOLE) || potentials) {
    DFSParams p = DFSDefaultParams;
    p.flags = &flags;
    int32_t n = krocomponents(kro, &p, &first);
    analysed = true;
    // Without a start state no state is accessible: only a machine without states is
    // connected then.
    if (pending & KRO_PROP_CONNECTED)
      assign(props, KRO_PROP_CONNECTED, n ? first.nconnected == n : KROCountStates(kro) == 0);
    if (pending & KRO_PROP_ACYCLIC) assign(props, KRO_PROP_ACYCLIC, first.acyclic);
    if (pending & KRO_PROP_ACYCLIC_START)
      assign(props, KRO_PROP_ACYCLIC_START, first.nostartcycle);
    if (potentials) scan.check_flags(flags);
  } else if (pending & KRO_PROP_ACYCLIC) {
    assign(props, KRO_PROP_ACYCLIC, acyclic_plain(kro));
  }

  // A machine found here to have no cycles has no epsilon cycles either.
  bool acyclic = (pending & KRO_PROP_ACYCLIC) && (props & KRO_PROP_ACYCLIC);
  if (pending & KRO_PROP_ACYCLIC_IEPS)
    assign(props, KRO_PROP_ACYCLIC_IEPS,
           acyclic || (props & KRO_PROP_NO_IEPS) || acyclic_over(kro, KROIEpsArcFilt));
  if (pending & KRO_PROP_ACYCLIC_EPS)
    assign(props, KRO_PROP_ACYCLIC_EPS,
           acyclic || (props & KRO_PROP_NO_EPS) || acyclic_over(kro, KROEpsArcFilt));

  if ((pending & KRO_PROP_INITIAL_POTENTIAL) && scan.initial && analysed) {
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
  if ((pending & KRO_PROP_FINAL_POTENTIAL) && scan.final && analysed) {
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
