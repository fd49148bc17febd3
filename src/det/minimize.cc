// The minimization driver. Every step works in place on one basic machine, each
// taking over the machine the step before returned: push, quantize, encode, sum
// parallel arcs, merge (by heights or by refinement), trim, decode. A semiring whose
// plus does not select one argument is replaced by its min semiring for the duration,
// so that pushing and merging see the best path's weight.
#include "det/minimize.h"

#include <cmath>

#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "det/arcsum.h"
#include "det/encode.h"
#include "det/partition.h"
#include "lazy/quantize.h"
#include "shortest/connect.h"
#include "shortest/push.h"

namespace {

constexpr float kDefaultDelta = 0.0009765625f;  // 2^-10

}  // namespace

void KRODefaultMinimizeOptions(KROMinimizeOptions* opts, SMR*) { *opts = {0, kDefaultDelta}; }

KRO* KROOptMinimize(KRO* kro, KROMinimizeOptions* opts) {
  SMR* smr = kro->smr;
  SYSHandle* h = kro->handle;
  if (!(opts->delta >= 0)) {
    DSTError(h, "bad delta, %g -- KROMinimize", static_cast<double>(opts->delta));
    return nullptr;
  }
  // States without a start state accept nothing.
  if (kro->cls->start(kro) < 0) {
    KRO* empty = KROOptCreate(kro->type, KROBasicClass, smr, h);
    if (empty && opts->mode == 1) KRORelease(kro);
    return empty;
  }
  KRO* m = opts->mode == 1 ? KROConvert(kro, KROBasicClass, smr)
                           : KROBasicClass->copy(kro, KROBasicClass, h);
  if (!m) return nullptr;
  uint32_t props = KROTest(m, KRO_PROP_DETERMINISTIC | KRO_PROP_COSTLESS | KRO_PROP_ACYCLIC);
  if (m->type != 0 || !(props & KRO_PROP_DETERMINISTIC)) {
    DSTError(h, "KRO must be a deterministic acceptor -- KROMinimize");
    KRORelease(m);
    return nullptr;
  }
  bool costless = props & KRO_PROP_COSTLESS;
  SMR* wrapped = nullptr;
  KRO* key = nullptr;
  auto fail = [&](KRO* left) {
    KRORelease(left);
    KRORelease(key);
    SMRMinFree(wrapped);
    return nullptr;
  };
  if (!costless) {
    if (!SMRTest(smr, SMR_PROP_DIV)) {
      DSTError(h, "minimization not defined for %s semiring  -- KROMinimize", smr->name);
      return fail(m);
    }
    if (!SMRTest(smr, SMR_PROP_SELECT)) {
      wrapped = SMRMinCreate(smr);
      if (!wrapped) return fail(m);
      m->cls->setsmr(m, wrapped);
    }
    KROPushOptions push;
    KRODefaultPushOptions(&push, smr);
    push.mode = 1;
    push.flags = KRO_PUSH_COSTS | KRO_PUSH_INITIAL;
    // Pushing needs a tolerance to settle on cycles; exact comparison (delta 0) keeps
    // the default one there and only leaves out the quantization.
    if (opts->delta > 0) push.delta = opts->delta;
    if (!(m = KROOptPush(m, &push))) return fail(nullptr);
    if (opts->delta > 0 && !(m = KROQuantize(m, opts->delta, 1))) return fail(nullptr);
    if (!(m = KROEncode(m, &key, KRO_ENCODE_COSTS | KRO_ENCODE_LABELS, 1))) return fail(nullptr);
  }
  if (!(m = KROArcSum(m, 1))) return fail(nullptr);
  if (props & KRO_PROP_ACYCLIC) {
    // Arcs into states that reach no final state would keep equivalent states apart.
    if (costless && !(m = KROConnect(m, 1))) return fail(nullptr);
    if (!(m = kroacycmin(m))) return fail(nullptr);
  } else {
    // An encoded machine is trimmed already, and its arcs all cost one, so the arc sum
    // dropped none; a costless one may have lost arcs of cost zero.
    if (costless && !(m = KROConnect(m, 1))) return fail(nullptr);
    m = krominimize(m);
  }
  if (!(m = KROConnect(m, 1))) return fail(nullptr);
  if (key) {
    if (!(m = KRODecode(m, key, KRO_ENCODE_COSTS | KRO_ENCODE_LABELS, 1))) return fail(nullptr);
    KRORelease(key);
    key = nullptr;
  }
  if (wrapped) {
    m->cls->setsmr(m, smr);
    SMRMinFree(wrapped);
  }
  return m;
}

KRO* KROMinimize(KRO* kro, int mode) {
  KROMinimizeOptions opts;
  KRODefaultMinimizeOptions(&opts, kro->smr);
  opts.mode = mode;
  return KROOptMinimize(kro, &opts);
}
