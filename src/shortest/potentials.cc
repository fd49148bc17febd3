// The potentials class and the computation behind it.
//
// One engine run fills the distance vector; one walk over the input's states copies
// each state's distance into a float vector (the semiring zero where the engine made
// no node). Toward the final states the run goes over the reversed machine, whose
// state s + 1 is the input's state s and whose start reaches every old final state
// through its final weight, so forward distances there are distances to the finals
// here. The wrapper answers potential from the vector and passes everything else to
// the wrapped machine. Time: the engine run (and the reversal, linear) plus one pass
// over the states; memory: one float per state in the wrapper.
#include "shortest/potentials.h"

#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "lazy/reverse.h"

namespace {

constexpr uint32_t POTENTIAL_BITS = KRO_PROP_INITIAL_POTENTIAL | KRO_PROP_FINAL_POTENTIAL;

KROPotentialsData* rec(KRO* kro) { return static_cast<KROPotentialsData*>(kro->data); }

int32_t potentials_numstates(KRO* kro) { return rec(kro)->nstates; }

int32_t potentials_start(KRO* kro) {
  KRO* src = rec(kro)->src;
  return src->cls->start(src);
}

float potentials_final(KRO* kro, int32_t s) {
  KRO* src = rec(kro)->src;
  return src->cls->final(src, s);
}

float potentials_potential(KRO* kro, int32_t s) {
  // A negative id converts to a huge index and reads the default, the zero.
  return DSTVecGet(rec(kro)->pot, static_cast<size_t>(s));
}

int32_t potentials_arcs(KRO* kro, int32_t s, KROArc** out) {
  KRO* src = rec(kro)->src;
  return src->cls->arcs(src, s, out);
}

KROArcs potentials_arcsopen(KRO* kro, int32_t s) {
  KRO* src = rec(kro)->src;
  return src->cls->arcsopen(src, s);
}

void potentials_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROPotentialsData* p = rec(kro);
  DSTVecFree(p->pot);
  KRORelease(p->src);
  h->memfree(h, p);
  h->memfree(h, kro);
}

uint32_t potentials_props(KRO* kro, uint32_t* known) {
  KROPotentialsData* p = rec(kro);
  uint32_t k = 0;
  uint32_t props = p->src->cls->props(p->src, &k);
  *known = k | POTENTIAL_BITS;
  return (props & ~POTENTIAL_BITS) | p->props;
}

// One engine run on m with the potentials options; the vector in *vec (NULL when the
// run reported an error).
void run_engine(KRO* m, DSTPool* pool, const KROPotentialsOptions* opts, SDVec** vec) {
  SDOptions sd;
  SDDefaultOptions(&sd, m->smr);
  sd.filter = opts->filter;
  sd.arccost = opts->arccost;
  sd.queue = opts->queue;
  sd.generic = opts->generic;
  sd.initial = opts->initial;
  sd.threshold = opts->threshold;
  sd.delta = opts->delta;
  sd.nstates = opts->nstates;
  SDQueue* q = nullptr;
  sd.result = vec;
  sd.queueptr = &q;
  kroshortestdistance(m, pool, &sd);
  bool failed = !q || q->failed;
  if (q) q->cls->free(q);
  if (failed) {
    SDVecFree(*vec);
    *vec = nullptr;
  }
}

}  // namespace

KROClass kro_potentials_class_rec = {
    .name = "potentials", .id = 0,
    .numstates = potentials_numstates,
    .start = potentials_start,
    .final = potentials_final,
    .potential = potentials_potential,
    .arcs = potentials_arcs,
    .arcsopen = potentials_arcsopen,
    .free = potentials_free,
    .props = potentials_props,
    .cprops = 0,
};

void KRODefaultPotentialsOptions(KROPotentialsOptions* opts, SMR* smr) {
  *opts = KROPotentialsOptions{
      .mode = 0,
      .queue = 0,
      .generic = 1,
      .initial = nullptr,
      .threshold = smr->zero,
      .nstates = SD_NO_LIMIT,
      .delta = 0.0009765625f,
      .direction = 0,
      .filter = KROAnyArcFilt,
      .arccost = KRODefaultArcCost,
      .finalcost = KROFinalCost,
  };
}

KRO* potentials_delay(KRO* kro, KROPotentialsOptions* opts) {
  SYSHandle* h = kro->handle;
  SMR* smr = kro->smr;
  if (kro->cls->start(kro) < 0) return KROOptCreate(kro->type, KROBasicClass, smr, h);

  bool counted = KROTestClass(kro->cls, KRO_CAN_NUMSTATES) != 0;
  size_t room = counted ? static_cast<size_t>(kro->cls->numstates(kro)) : 0;
  float* pot = DSTVecCreate<float>(h, room > 0 ? room : 8, smr->zero);
  if (!pot) return nullptr;

  SDVec* vec = nullptr;
  DSTPool* pool = nullptr;  // the nodes the vector points to
  int32_t shift = 0;        // state s of the input is state s + shift of the machine run on
  uint32_t props = 0;
  if (opts->direction == 1 || opts->direction == 2) {
    pool = DSTPoolCreate(h, sizeof(SDPathNode), 8);
    if (pool) {
      if (opts->direction == 1) {
        run_engine(kro, pool, opts, &vec);
        props = KRO_PROP_INITIAL_POTENTIAL;
      } else {
        KRO* rev = KROReverse(kro, 0);
        if (rev) run_engine(rev, pool, opts, &vec);
        KRORelease(rev);
        shift = 1;
        props = KRO_PROP_FINAL_POTENTIAL;
      }
    }
    if (!vec) {  // the engine or an allocation reported an error
      DSTPoolFree(pool);
      DSTVecFree(pot);
      return nullptr;
    }
  }

  // The walk sets every state, also those the engine did not reach (zero), so that
  // the vector has room for every state before the wrapper answers anything; then
  // the reached states take their distances, in the order their nodes were made.
  int32_t nstates = 0;
  const float unreached = vec ? smr->zero : smr->one;
  KROStates it = KROStatesOpen(kro);
  for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
    DSTVecSet(pot, static_cast<size_t>(s), unreached);
    nstates++;
  }
  it.close(&it);
  if (vec) {
    // The reversed machine's states are shifted by one and end below the super-final
    // slot, which holds no state of the input.
    const size_t room = DSTVecCapacity(pot);
    for (int32_t i = 0; i < vec->count; i++) {
      const SDPathNode* n = vec->nodes[i];
      if (!n || n->state == SD_SUPERFINAL) continue;
      int64_t s = int64_t{n->state} - shift;
      if (s >= 0 && s < nstates && static_cast<size_t>(s) < room) pot[s] = n->d.cost;
    }
  }
  SDVecFree(vec);
  DSTPoolFree(pool);

  auto* data = DSTClrAlloc<KROPotentialsData>(h, 1);
  KRO* p = data ? KROCreateObject(data, kro->type, &kro_potentials_class_rec, smr, h) : nullptr;
  if (!p) {
    h->memfree(h, data);
    DSTVecFree(pot);
    return nullptr;
  }
  data->src = KRORetain(kro);
  data->pot = pot;
  data->nstates = nstates;
  data->props = props;
  return p;
}

KRO* KROOptPotentials(KRO* kro, KROPotentialsOptions* opts) {
  KROClass* cls = kro->cls;
  bool inplace = opts->mode == 1 && KROTestClass(cls, KRO_CAN_SETPOTENTIAL);
  // Without a start state there is nothing to write; the input keeps its potentials
  // and what it knows of its properties.
  if (inplace && cls->start(kro) < 0) return kro;

  KRO* p = potentials_delay(kro, opts);
  if (opts->mode == 1) {
    if (inplace) {
      if (!p) return kro;
      // The graph is unchanged, so what the input knew before still holds; the wrapper
      // adds the potential bits.
      uint32_t known = 0;
      uint32_t props = p->cls->props(p, &known);
      int32_t n = p->cls->numstates(p);
      for (int32_t s = 0; s < n; s++) cls->setpotential(kro, s, p->cls->potential(p, s));
      if (KROTestClass(cls, KRO_CAN_SETPROPS)) cls->setprops(kro, props, known);
      KRORelease(p);
      return kro;
    }
    KRORelease(kro);  // the wrapper holds a reference of its own
  }
  if (!p) return nullptr;
  if (opts->mode == 2) return p;
  return KROConvert(p, KROBasicClass, p->smr);
}

KRO* KROPotentials(KRO* kro, int direction, int mode) {
  KROPotentialsOptions opts;
  KRODefaultPotentialsOptions(&opts, kro->smr);
  opts.direction = direction;
  opts.mode = mode;
  return KROOptPotentials(kro, &opts);
}

KRO* kroepspotentials(KRO* kro, int direction, int mode) {
  SYSHandle* h = kro->handle;
  KROPotentialsOptions opts;
  KRODefaultPotentialsOptions(&opts, kro->smr);
  opts.queue = 4;
  opts.arccost = KROOEpsArcCost;
  opts.finalcost = KROZeroFinalCost;
  opts.direction = direction;
  opts.mode = mode;

  int32_t n = KROCountStates(kro);
  SDStatePair* pairs = DSTAlloc<SDStatePair>(h, n > 0 ? static_cast<size_t>(n) : 1);
  if (!pairs) return nullptr;
  int32_t count = 0;
  int32_t shift = direction == 2 ? 1 : 0;
  KROStates it = KROStatesOpen(kro);
  for (int32_t s = it.next(&it); s >= 0 && count < n; s = it.next(&it))
    pairs[count++] = SDStatePair{s + shift, SDWeight{.cost = kro->cls->potential(kro, s)}};
  it.close(&it);
  SDInitialStates init = {pairs, count};
  opts.initial = &init;
  KRO* result = KROOptPotentials(kro, &opts);
  h->memfree(h, pairs);
  return result;
}
