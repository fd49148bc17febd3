// Best paths over the shortest-distance engine, joined by union.
#include "ops/bestpath.h"

#include "classes/cache.h"
#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "det/determinize.h"
#include "det/rmepsilon.h"
#include "dst/containers.h"
#include "ops/rational.h"
#include "shortest/potentials.h"

// Defaults: one path, the semiring zero as threshold, 0x7fffffff as state limit, and unique, queue
// and reserved all 0.
void KRODefaultBestPathOptions(KROBestPathOptions* opts, SMR* smr) {
  *opts = {1, smr->zero, 0x7fffffff, 0, 0, 0};
}

KRO* path2kro(SDPathNode* node, KRO* kro) {
  KRO* result = KROOptCreate(kro->type, KROBasicClass, kro->smr, kro->handle);
  if (!result || !node) return result;
  // A node reached through a negative cycle can end up among its own predecessors (a
  // file whose property words hide the cycle from the queue's check): the walk
  // follows a second pointer at half speed and reports a chain that meets itself.
  int32_t n = 0;
  const SDPathNode* slow = node->prev;
  // n counts the nodes before the super-final node, while slow moves back one node every second
  // step.
  for (SDPathNode* x = node->prev; x; x = x->prev) {
    n++;
    if (n % 2 == 0) slow = slow->prev;
    if (x->prev && x->prev == slow) {
      DSTError(kro->handle, "negative cost cycle -- KROBestPath");
      return result;
    }
  }
  // A super-final node with no predecessors yields the machine without states.
  if (n == 0) return result;
  KROClass* rc = result->cls;
  KROClass* kc = kro->cls;
  rc->addstates(result, n);
  // States are numbered backwards from the last path node: with n = 3, node->prev becomes final
  // state 2, its predecessor state 1, the first node state 0.
  int32_t i = n - 1;
  SDPathNode* x = node->prev;
  rc->setfinal(result, i, kc->final(kro, x->state));
  for (; x; x = x->prev, i--) {
    rc->setpotential(result, i, kc->potential(kro, x->state));
    if (i > 0) {
      // The arc kept at node x is the one entering x, so it goes on state i - 1 with destination
      // i; state 0 receives none.
      KROArc a = {x->arc.ilabel, x->arc.olabel, x->arc.cost, i};
      rc->setarcs(result, i - 1, &a, 1);
    }
  }
  return result;
}

KRO* KROOptBestPath(KRO* kro, KROBestPathOptions* opts) {
  SMR* smr = kro->smr;
  SDOptions sd;
  SDDefaultOptions(&sd, smr);
  sd.generic = 0;
  sd.threshold = opts->threshold;
  sd.npaths = opts->npaths;
  sd.nstates = opts->nstates;
  if (!SMRTest(smr, SMR_PROP_PATH)) {
    DSTError(kro->handle,
             "shortest path algorithm not defined for %s semiring  -- KROBestPath/KROBestpaths",
             smr->name);
    return nullptr;
  }
  if (kro->cls->start(kro) == -1 || opts->npaths <= 0)
    return KROOptCreate(kro->type, KROBasicClass, smr, kro->handle);
  DSTPool* pool = DSTPoolCreate(kro->handle, sizeof(SDPathNode), 8);
  if (!pool) return nullptr;
  KRO* result = nullptr;
  // A single path needs neither potentials nor determinization; the pool is freed only after
  // path2kro has read its nodes.
  if (opts->npaths == 1) {
    result = path2kro(kroshortestdistance(kro, pool, &sd), kro);
    DSTPoolFree(pool);
    return result;
  }
  uint32_t p = KROTest(kro, KRO_PROP_FINAL_POTENTIAL | KRO_PROP_DETERMINISTIC | KRO_PROP_NO_EPS);
  // Potentials are computed only when the property test did not already report final potentials.
  KRO* m1 = p & KRO_PROP_FINAL_POTENTIAL ? kro : KROPotentials(kro, 2, 2);
  KRO* m2 = m1;
  KRO* m3 = m1;
  KRO* det = nullptr;
  // Epsilons are removed only when present, and determinization is skipped only when the machine
  // is both deterministic and epsilon-free; the determinized machine is read through a basic
  // cache.
  if (m1 && opts->unique) {
    if (!(p & KRO_PROP_NO_EPS)) m2 = KRORmEpsilon(m1, 0);
    m3 = m2;
    if (m2 && (p & (KRO_PROP_DETERMINISTIC | KRO_PROP_NO_EPS)) !=
                  (KRO_PROP_DETERMINISTIC | KRO_PROP_NO_EPS)) {
      det = KRODeterminize(m2, 2);
      m3 = det ? KROCache(det, KROBasicClass, 0x7fffffff) : nullptr;
    }
  }
  if (m3) {
    SDPathNode* head = kroshortestdistance(m3, pool, &sd);
    result = KROOptCreate(m3->type, KROBasicClass, smr, m3->handle);
    // Each path is unioned onto a one-state machine; a failed path ends the loop, keeping the
    // paths already joined.
    if (result) result->cls->addstates(result, 1);
    for (SDPathNode* node = head; node && result; node = node->next) {
      KRO* path = path2kro(node, m3);
      if (!path) break;
      result = KROUnion(result, path, 1);
      KRORelease(path);
    }
  }
  // Each stage is released only when it differs from the one it was built from, so kro itself is
  // never released; det is released whether or not its cache was made.
  if (m3 != m2) KRORelease(m3);
  KRORelease(det);
  if (m2 != m1) KRORelease(m2);
  if (m1 != kro) KRORelease(m1);
  DSTPoolFree(pool);
  return result;
}

KRO* KROBestPath(KRO* kro) {
  KROBestPathOptions opts;
  KRODefaultBestPathOptions(&opts, kro->smr);
  return KROOptBestPath(kro, &opts);
}

KRO* KROBestPaths(KRO* kro, int npaths, float threshold, int nstates, int unique) {
  KROBestPathOptions opts;
  KRODefaultBestPathOptions(&opts, kro->smr);
  opts.npaths = npaths;
  opts.threshold = threshold;
  opts.nstates = nstates;
  opts.unique = unique;
  return KROOptBestPath(kro, &opts);
}
