// Fuzz target: every machine that loads is determinized lazily, with flush arcs on
// epsilon and numbered from a label, under the default delta and delta 0, and a
// bounded number of its subsets are expanded (a cyclic machine may have no finite
// determinization); small acyclic machines are also expanded whole, pruned by a
// threshold and by a state limit, and their determinizations pushed in costs and
// labels. Errors are thrown by the test handle and caught here.
#include <cstdint>
#include <cstdio>

#include "core/basic.h"
#include "core/file.h"
#include "core/props.h"
#include "core/semiring.h"
#include "det/determinize.h"
#include "shortest/labelpush.h"
#include "shortest/push.h"
#include "support/test_handle.h"

namespace {

// Subsets of a lazy machine expanded at most; acyclic machines are expanded whole only
// up to this many states (their subsets may still number 2^n). A cyclic transducer's
// residuals can multiply from subset to subset, so the work is bounded by the
// allocations too: residual strings take a block of the pool's region every few
// labels, and the handle fails the allocations past the budget.
constexpr int32_t kMaxSubsets = 200;
constexpr int32_t kWholeStates = 12;
constexpr long kAllocations = 20000;

// Reads start, final weights, potentials and arcs of the first subsets in id order.
void walk(KRO* d) {
  int32_t limit = d->cls->start(d) + 1;
  for (int32_t s = 0; s < limit && s < kMaxSubsets; s++) {
    d->cls->final(d, s);
    d->cls->potential(d, s);
    KROArc* a = nullptr;
    int32_t n = d->cls->arcs(d, s, &a);
    for (int32_t i = 0; i < n; i++)
      if (a[i].nextstate >= limit) limit = a[i].nextstate + 1;
  }
  uint32_t known = 0;
  d->cls->props(d, &known);
}

// The lazy machines read m in its own class; the whole expansions read b, its basic
// copy.
void determinize_all(KRO* m, KRO* b) {
  KRODeterminizeOptions o;
  KRODefaultDeterminizeOptions(&o, m->smr);
  for (int32_t label : {0, 5}) {
    for (float delta : {o.delta, 0.0f}) {
      KRODeterminizeOptions lazy = o;
      lazy.mode = 2;
      lazy.label = label;
      lazy.delta = delta;
      KRO* d = KROOptDeterminize(m, &lazy);
      walk(d);
      KRORelease(d);
    }
  }
  if (b->cls->numstates(b) > kWholeStates || !KROTest(b, KRO_PROP_ACYCLIC)) return;
  // Pushing after determinizing, as a minimization would: costs, labels, both.
  KRO* d = KRODeterminize(b, 0);
  for (uint32_t f : {KRO_PUSH_COSTS | KRO_PUSH_FINAL, KRO_PUSH_LABELS | KRO_PUSH_FINAL,
                     KRO_PUSH_COSTS | KRO_PUSH_LABELS | KRO_PUSH_INITIAL,
                     KRO_PUSH_LABELS | KRO_PUSH_KEEP_TOPOLOGY | KRO_PUSH_FINAL})
    KRORelease(KROPush(d, f, 0));
  KRORelease(d);
  KRODeterminizeOptions p = o;
  p.threshold = b->smr->one;
  KRORelease(KROOptDeterminize(b, &p));
  p = o;
  p.nstates = 3;
  p.label = 2;
  KRORelease(KROOptDeterminize(b, &p));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  h.fail_after(kAllocations);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  try {
    KRO* m = KROLoadStream(in, "fuzz", h);
    KRO* b = KROBasicClass->copy(m, KROBasicClass, h);
    // A file may claim properties it lacks; the copy computes its own.
    static_cast<KROBasicData*>(b->data)->known = 0;
    determinize_all(m, b);
    KRORelease(b);
    KRORelease(m);
  } catch (const KroError&) {
  }
  fclose(in);
  return 0;
}
