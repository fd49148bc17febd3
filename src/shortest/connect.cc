// Connection and partial copy.
//
// The search runs the components visitor without component numbers: with
// keep_all_roots 0 it stops when the start state's tree is finished, so states the
// start does not reach keep flag 0 and go. The in-place path lists the states without
// the coaccessible flag for one deletestates call; the copy path lists the others for
// KROPartialCopy, which reads each kept state's arcs once and writes them with one
// setarcs call. A machine with states but no start state has no successful path:
// both paths then give an empty machine.
#include "shortest/connect.h"

#include "core/basic.h"
#include "core/props.h"
#include "dst/containers.h"

void KRODefaultConnectOptions(KROConnectOptions* opts) {
  *opts = {0, 0, KROAnyArcFilt, KROFinalState};
}

KRO* KROConnect(KRO* kro, int mode) {
  KROConnectOptions opts;
  KRODefaultConnectOptions(&opts);
  opts.mode = mode;
  return KROOptConnect(kro, &opts);
}

namespace {

// Adds the n listed states of kro to result (a new basic machine) in list order, with
// kro's start, final weights and potentials; map gives each of the m old ids its new
// one, -1 for a state left out. The arcs come after.
void copy_listed_states(KRO* result, KRO* kro, const int* states, int32_t n, const int32_t* map,
                        int32_t m) {
  KROClass* from = kro->cls;
  KROClass* rc = result->cls;
  rc->addstates(result, n);
  int32_t start = from->start(kro);
  rc->setstart(result, start >= 0 && start < m ? map[start] : -1);
  for (int32_t i = 0; i < n; i++) {
    rc->setfinal(result, i, from->final(kro, states[i]));
    rc->setpotential(result, i, from->potential(kro, states[i]));
  }
}

// KROPartialCopy of the n states listed (ascending) into a basic machine, taking each
// state's arcs from seen, the arcs a complete search read from kro, instead of asking
// kro again. The kept arcs of all states go into one block, grouped by state in their
// order.
KRO* copy_seen(KRO* kro, const KROSourcedArc* seen, const int32_t* states, int32_t n) {
  SYSHandle* h = kro->handle;
  KRO* result = KROOptCreate(kro->type, KROBasicClass, kro->smr, h);
  if (!result) return nullptr;
  KROClass* rc = result->cls;
  if (n <= 0) {
    rc->setstart(result, -1);
    return result;
  }
  int32_t m = states[n - 1] + 1;
  int32_t* map = DSTAlloc<int32_t>(h, static_cast<size_t>(m));
  auto* first = DSTClrAlloc<size_t>(h, static_cast<size_t>(n) + 1);  // by new id
  if (!map || !first) {
    h->memfree(h, map);
    h->memfree(h, first);
    return result;
  }
  for (int32_t s = 0; s < m; s++) map[s] = -1;
  for (int32_t i = 0; i < n; i++) map[states[i]] = i;
  auto kept = [&](int32_t s) { return s >= 0 && s < m && map[s] >= 0; };
  size_t total = DSTStackSize(seen);
  for (size_t j = 0; j < total; j++)
    if (kept(seen[j].src) && kept(seen[j].arc.nextstate)) first[map[seen[j].src] + 1]++;
  for (int32_t i = 0; i < n; i++) first[i + 1] += first[i];
  copy_listed_states(result, kro, states, n, map, m);
  size_t narcs = first[n];
  KROArc* block = narcs ? DSTAlloc<KROArc>(h, narcs) : nullptr;
  if (block && KROBasicAdoptBlock(result, block)) {
    for (size_t j = 0; j < total; j++) {
      const KROSourcedArc& x = seen[j];
      if (!kept(x.src) || !kept(x.arc.nextstate)) continue;
      KROArc a = x.arc;
      a.nextstate = map[a.nextstate];
      // first[i] walks up to where state i + 1 begins; it is rebuilt below.
      block[first[map[x.src]]++] = a;
    }
    for (int32_t i = n; i > 0; i--) first[i] = first[i - 1];
    first[0] = 0;
    for (int32_t i = 0; i < n; i++)
      if (first[i + 1] > first[i])
        KROBasicPlaceArcs(result, i, block + first[i], static_cast<int32_t>(first[i + 1] - first[i]));
  }
  h->memfree(h, map);
  h->memfree(h, first);
  return result;
}

}  // namespace

KRO* KROOptConnect(KRO* kro, KROConnectOptions* opts) {
  KROClass* cls = kro->cls;
  SYSHandle* h = kro->handle;
  bool counted = KROTestClass(cls, KRO_CAN_NUMSTATES) != 0;
  int32_t nstates = counted ? cls->numstates(kro) : 0;
  KRO* result = nullptr;
  if (counted && nstates == 0) {
    result = opts->mode == 1 ? kro : KROBasicClass->copy(kro, KROBasicClass, h);
  } else {
    size_t room = counted ? static_cast<size_t>(nstates) : 8;
    KROConnectedData d = {};
    d.kro = kro;
    d.keep_all_roots = opts->keep_all_roots;
    d.acyclic = d.nostartcycle = 1;
    d.dfnum = DSTVecCreate<int32_t>(h, room, nullptr);
    d.lowlink = DSTVecCreate<int32_t>(h, room, nullptr);
    d.flags = DSTVecCreate<uint8_t>(h, room, uint8_t{0});
    d.sccstack = DSTStackCreate<int32_t>(h, 8);
    d.filter = opts->filter;
    d.final = opts->final;
    // A machine that does not hold its states computes each state's arcs when asked:
    // the search keeps what it reads, and the copy is made from that.
    KROSourcedArc* seen = counted ? nullptr : DSTStackCreate<KROSourcedArc>(h, 64);
    size_t pushed = 0;
    int32_t n = 0;
    if (d.dfnum && d.lowlink && d.flags && d.sccstack)
      n = seen ? krodfs_components_arcs(kro, &d, &seen, &pushed) : krodfs_components(kro, &d);
    // Only a search that finished the start's tree has read every kept state whole.
    if (seen && (d.trees_finished == 0 || DSTStackSize(seen) != pushed)) {
      DSTStackFree(seen);
      seen = nullptr;
    }
    DSTVecFree(d.dfnum);
    DSTVecFree(d.lowlink);
    DSTStackFree(d.sccstack);
    // Without a start state the search covers nothing, yet every state must go.
    if (n == 0 && counted) n = nstates;
    auto kept = [&](int32_t s) {
      return d.flags && (DSTVecGet(d.flags, static_cast<size_t>(s)) & KRO_STATE_COACCESSIBLE);
    };

    bool inplace = opts->mode == 1 && KROTestClass(cls, KRO_CAN_DELETESTATES);
    int32_t* list = DSTAlloc<int32_t>(h, n > 0 ? static_cast<size_t>(n) : 1);
    int32_t k = 0;
    if (list)
      for (int32_t s = 0; s < n; s++)
        if (kept(s) != inplace) list[k++] = s;
    DSTVecFree(d.flags);
    if (inplace) {
      if (k > 0) cls->deletestates(kro, list, k);
      result = kro;
    } else {
      result = seen ? copy_seen(kro, seen, list, k) : KROPartialCopy(kro, KROBasicClass, list, k);
      if (opts->mode == 1) KRORelease(kro);
    }
    DSTStackFree(seen);
    h->memfree(h, list);
  }
  if (result && KROTestClass(result->cls, KRO_CAN_SETPROPS))
    result->cls->setprops(result, KRO_PROP_CONNECTED, KRO_PROP_CONNECTED);
  return result;
}

KRO* KROPartialCopy(KRO* kro, KROClass* cls, int* states, int n) {
  KROClass* from = kro->cls;
  SYSHandle* h = kro->handle;
  bool counted = KROTestClass(from, KRO_CAN_NUMSTATES) != 0;
  int32_t nstates = counted ? from->numstates(kro) : 0;
  if (counted && n == nstates) return cls->copy(kro, cls, h);

  KRO* result = KROOptCreate(kro->type, KROBasicClass, kro->smr, h);
  if (!result) return nullptr;
  KROClass* rc = result->cls;
  int32_t m = nstates;
  if (m == 0)
    for (int i = 0; i < n; i++)
      if (states[i] >= m) m = states[i] + 1;
  if (m == 0 || n <= 0) {
    rc->setstart(result, -1);
    return result;
  }
  int32_t* map = DSTAlloc<int32_t>(h, static_cast<size_t>(m));
  KROArc* buf = DSTVecCreate<KROArc>(h, 8, nullptr);
  if (!map || !buf) {
    h->memfree(h, map);
    DSTVecFree(buf);
    return result;
  }
  for (int32_t s = 0; s < m; s++) map[s] = -1;
  for (int i = 0; i < n; i++) {
    if (states[i] < 0 || states[i] >= m) {
      DSTError(h, "bad state, %d, in the list of states -- KROPartialCopy", states[i]);
      h->memfree(h, map);
      DSTVecFree(buf);
      return result;
    }
    map[states[i]] = i;
  }
  copy_listed_states(result, kro, states, n, map, m);
  for (int i = 0; i < n; i++) {
    int32_t s = states[i];
    KROArc* arcs = nullptr;
    int32_t na = from->arcs(kro, s, &arcs);
    size_t k = 0;
    for (int32_t j = 0; j < na; j++) {
      int32_t t = arcs[j].nextstate;
      if (t < 0 || t >= m || map[t] < 0) continue;
      KROArc a = arcs[j];
      a.nextstate = map[t];
      DSTVecSet(buf, k++, a);
    }
    if (k > 0) rc->setarcs(result, i, buf, static_cast<int32_t>(k));
  }
  h->memfree(h, map);
  DSTVecFree(buf);
  return result;
}
