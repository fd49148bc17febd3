// The shortest-distance engine, written once over the weight it carries.
//
// sd_run is the whole algorithm: queue and vector set-up, sources, the dequeue loop
// with its state limit, n-paths lists and best-first stop, and the relaxation of a
// node's arcs and final pseudo-arc. What a weight is and how two weights combine comes
// from a weight kind K, a small record whose operations the compiler inlines, so the
// tropical semiring runs without an indirect call per arc while other semirings, label
// strings and string sets reuse the same loop. Per relaxed arc the engine makes one
// filter call, one arc-factor call and at most one potential read (none when the
// destination already has a node). Nodes come from the caller's pool only when a
// candidate changes a distance.
//
// A weight kind K provides:
//   W, F                    the weight held in SDWeight and what one arc contributes
//   kPotential              nodes carry the machine's potentials, and type 5 applies
//                           the estimate cut (W and F are then float, with times/less)
//   kQueueUnchanged         n-paths mode queues a candidate that changes nothing
//   order()                 the heap order of its queues (NULL: the cost order)
//   get(SDWeight), put(W)   conversions to and from the node word
//   zero(), one(), source(const SDStatePair&)
//   factor(kro, s, arc)     the arc's contribution, asked once per relaxed arc
//   extend(r, f)            r followed by the arc
//   plus(a, b), same(old, new)    the sum and the no-change test
//   final_zero(f)           f is the machine semiring's zero (the state is not final)
#ifndef KRO_SHORTEST_ENGINE_H
#define KRO_SHORTEST_ENGINE_H

#include <cmath>
#include <type_traits>

#include "core/semiring.h"
#include "shortest/shortest.h"

// The fixed tolerance of the estimate cut and of pruning tests: 2^-10.
inline constexpr float SD_TOLERANCE = 0.0009765625f;

// The tropical record's own operations, or a record with the same ones.
inline bool sd_tropical(const SMR* smr) {
  return smr->plus == trop_plus && smr->times == trop_times && smr->less == trop_less &&
         smr->equal == trop_equal && smr->zero == INFINITY && smr->one == 0;
}

// Reports an explicit source outside the machine and returns false.
bool sd_sources_ok(KRO* kro, const SDInitialStates* init);

// Forgets a state's node (the state limit).
void sd_vec_drop(SDVec* v, int32_t state);

template <class K>
class SDEngine {
 public:
  using W = typename K::W;
  using F = typename K::F;

  SDEngine(KRO* kro, DSTPool* pool, SDOptions* opts, K& kind)
      : kro_(kro), cls_(kro->cls), pool_(pool), opts_(opts), kind_(kind) {}

  SDPathNode* run() {
    int32_t start = cls_->start(kro_);
    if (start < 0) return nullptr;
    if (opts_->initial && !sd_sources_ok(kro_, opts_->initial)) return nullptr;
    SMR* smr = kro_->smr;
    npmode_ = opts_->npaths > 1;
    filter_ = opts_->filter == KROAnyArcFilt ? nullptr : opts_->filter;

    bool ownq = false, ownv = false;
    if (opts_->queueptr && !opts_->fresh && *opts_->queueptr) {
      q_ = *opts_->queueptr;
      if (q_->failed) return nullptr;  // a queue that reported an error serves no more runs
      SDQueueRestart(q_);
    } else {
      int type = opts_->queue, generic = opts_->generic;
      if (npmode_ || smr->less(smr, opts_->threshold, smr->zero) ||
          opts_->nstates <= SD_NO_LIMIT - 1) {
        type = 5;
        generic = 0;
      }
      type_ = type;
      q_ = SDQueueCreateOrdered(kro_, type, generic,
                                opts_->filter ? opts_->filter : KROAnyArcFilt, kind_.order());
      if (!q_) return nullptr;
      if (opts_->queueptr)
        *opts_->queueptr = q_;
      else
        ownq = true;
    }
    qc_ = q_->cls;
    bool newvec = false;
    if (opts_->result && !opts_->fresh && *opts_->result) {
      v_ = *opts_->result;
    } else {
      v_ = SDVecCreate(kro_->handle);
      newvec = true;
      if (opts_->result)
        *opts_->result = v_;
      else
        ownv = true;
    }

    if (v_) {
      if constexpr (K::kPotential) {
        cut_ = q_->type == 5 && !smr->equal(smr, opts_->threshold, smr->zero);
        if (cut_) bound_ = kind_.times(cls_->potential(kro_, start), opts_->threshold);
      }
      if constexpr (kShadowable) {
        if (newvec && !npmode_ && !cut_) make_shadow();
      }
      if constexpr (K::kPotential) {
        // Nobody reads a node's potential during a run whose queue orders by distance
        // alone: over a class that holds its states, the potentials of the nodes made
        // are read in one pass after it, where their memory waits overlap.
        later_ = newvec && !npmode_ && !cut_ && type_ >= 0 && type_ != 5 && !kind_.order() &&
                 KROTestClass(cls_, KRO_CAN_NUMSTATES | KRO_CAN_ARCSPERSISTENT) ==
                     (KRO_CAN_NUMSTATES | KRO_CAN_ARCSPERSISTENT);
      }
      if (add_sources(start)) loop();
      if (later_) read_potentials();
    }
    DSTVecFree(best_);
    DSTVecFree(node_);

    bool failed = q_->failed || !v_;
    if (ownq) qc_->free(q_);
    SDPathNode* head = v_ ? SDVecReverse(v_) : nullptr;
    if (ownv) SDVecFree(v_);
    return failed ? nullptr : head;
  }

 private:
  SDPathNode* new_node(int32_t state, W d, float potential) {
    auto* n = DSTPoolGet<SDPathNode>(pool_);
    if (!n) return nullptr;
    n->state = state;
    n->d = n->r = K::put(d);
    n->potential = potential;
    n->arc = KROArc{0, 0, 0, 0};
    n->prev = n->next = nullptr;
    n->qh = -1;
    return n;
  }

  // The potentials of the nodes made by a run that left them for later.
  void read_potentials() {
    for (int32_t i = 0; i < v_->count; i++) {
      SDPathNode* n = v_->nodes[i];
      if (n && n->state != SD_SUPERFINAL) n->potential = cls_->potential(kro_, n->state);
    }
  }

  bool add_source(int32_t state, W w) {
    float pot = 0;
    if constexpr (K::kPotential) pot = cls_->potential(kro_, state);
    SDPathNode* n = new_node(state, w, pot);
    if (!n) {
      q_->failed = 1;  // the pool reported the allocation failure
      return false;
    }
    n->qh = qc_->insert(q_, n);
    if (q_->failed) return false;
    if (!npmode_) {
      SDVecSet(v_, state, n);
      if (!shadow(state, n)) return false;
    }
    return true;
  }

  bool add_sources(int32_t start) {
    const SDInitialStates* init = opts_->initial;
    if (!init) return add_source(start, kind_.one());
    for (int32_t i = 0; i < init->count; i++)
      if (!add_source(init->pairs[i].state, kind_.source(init->pairs[i]))) return false;
    return true;
  }

  void loop() {
    const int32_t npaths = opts_->npaths, nstates = opts_->nstates;
    const bool early = (q_->smrflag & SMR_PROP_QUEUE) && qc_ == &sq_shortestfirst_class_rec &&
                       !opts_->result;
    int32_t k = 0;
    // Over a class that holds its states and arcs, asking for the arcs of the state
    // the queue will most likely hand out next changes nothing, and lets that state's
    // memory waits overlap the relaxation of the current one.
    const int32_t ahead = KROTestClass(cls_, KRO_CAN_NUMSTATES | KRO_CAN_ARCSPERSISTENT) ==
                                  (KRO_CAN_NUMSTATES | KRO_CAN_ARCSPERSISTENT)
                              ? cls_->numstates(kro_)
                              : 0;
    while (!qc_->empty(q_)) {
      SDPathNode* u = qc_->remove(q_);
      if (!u || q_->failed) return;
      u->qh = -1;
      if (ahead > 0) read_ahead(ahead);
      int32_t count = SDQueueCount(q_, u->state);
      if (count == 1) k++;
      if (k >= nstates) {
        // The state whose first dequeue reaches the limit is dropped with every later
        // one: at most nstates - 1 states keep a node.
        if (npaths != 1) return;
        sd_vec_drop(v_, u->state);
        if constexpr (kShadowable) {
          if (shadowed(u->state)) {
            DSTVecSet(best_, static_cast<size_t>(u->state), kind_.zero());
            DSTVecSet(node_, static_cast<size_t>(u->state), static_cast<SDPathNode*>(nullptr));
          }
        }
        continue;
      }
      if (npmode_) {
        // Each state passes on at most npaths candidates; beyond that its paths are
        // worse than the ones listed (under the heap) and only cost time.
        if (count > npaths) continue;
        u->next = SDVecGet(v_, u->state);
        SDVecSet(v_, u->state, u);
      }
      if (u->state == SD_SUPERFINAL) {
        if (early && count == npaths) return;
        continue;
      }
      relax(u);
      if (q_->failed) return;
    }
  }

  void read_ahead(int32_t nstates) {
    int32_t next = SDQueuePeekState(q_);
    if (next < 0 || next >= nstates) return;
    KROArc* arcs;
    if (cls_->arcs(kro_, next, &arcs) > 0) __builtin_prefetch(arcs);
  }

  void relax(SDPathNode* u) {
    int32_t s = u->state;
    W r = K::get(u->r);
    u->r = K::put(kind_.zero());
    KROArc* arcs;
    int32_t n = cls_->arcs(kro_, s, &arcs);
    if (best_) {
      for (int32_t i = 0; i < n; i++) {
        auto t = static_cast<size_t>(arcs[i].nextstate);
        if (t < DSTVecCapacity(best_)) __builtin_prefetch(best_ + t);
      }
    } else {
      prefetch(arcs, n);
    }
    for (int32_t i = 0; i < n; i++) {
      const KROArc* a = arcs + i;
      if (filter_ && !filter_(kro_, s, a)) continue;
      if constexpr (kShadowable) {
        if (shadowed(a->nextstate)) {
          relax_shadowed(u, s, r, a, a->nextstate);
          continue;
        }
      }
      relax_arc(u, s, r, a);
    }
    float f = cls_->final(kro_, s);
    if (kind_.final_zero(f)) return;
    KROArc fa{0, 0, f, SD_SUPERFINAL};
    relax_arc(u, s, r, &fa);
  }

  // The destinations' entries in the vector, then their nodes, are asked for before
  // the arcs are relaxed one by one, so that the memory waits of a state's arcs overlap.
  void prefetch(const KROArc* arcs, int32_t n) {
    const int32_t* index = v_->index;
    const size_t cap = DSTVecCapacity(index);
    for (int32_t i = 0; i < n; i++) {
      auto t = static_cast<size_t>(arcs[i].nextstate);
      if (t < cap) __builtin_prefetch(index + t);
    }
    SDPathNode* const* nodes = v_->nodes;
    const size_t nn = DSTVecCapacity(nodes);
    for (int32_t i = 0; i < n; i++) {
      auto t = static_cast<size_t>(arcs[i].nextstate);
      if (t >= cap) continue;
      auto k = static_cast<size_t>(index[t]);
      if (k < nn) __builtin_prefetch(nodes[k]);
    }
  }

  // The shadow: for a run that owns its vector and keeps one node per state (no
  // n-paths lists, no estimate cut), each state's distance and node in arrays by state
  // id, so that an arc that changes nothing (most of them) reads one float near the
  // others instead of the vector's index, its node pointer and the node. best_[t] is
  // always the distance of t's node, zero without one; node_[t] is the vector's node.
  static constexpr bool kShadowable = std::is_same_v<W, float>;

  void make_shadow() {
    SYSHandle* h = kro_->handle;
    size_t room = 8;
    if (KROTestClass(cls_, KRO_CAN_NUMSTATES) && cls_->numstates(kro_) > 0)
      room = static_cast<size_t>(cls_->numstates(kro_));
    SDPathNode* none = nullptr;
    best_ = DSTVecCreate<float>(h, room, kind_.zero());
    node_ = DSTVecCreate<SDPathNode*>(h, room, none);
    if (!best_ || !node_) {
      DSTVecFree(best_);
      DSTVecFree(node_);
      best_ = nullptr;
      node_ = nullptr;
    }
  }

  bool shadowed(int32_t t) const { return best_ && t >= 0 && t != SD_SUPERFINAL; }

  // Records t's node in the shadow; false (the queue failed) when an array could not
  // grow, which the allocator has reported.
  bool shadow(int32_t t, SDPathNode* n) {
    if constexpr (kShadowable) {
      if (!shadowed(t)) return true;
      auto i = static_cast<size_t>(t);
      DSTVecSet(best_, i, K::get(n->d));
      DSTVecSet(node_, i, n);
      if (DSTVecCapacity(best_) <= i || DSTVecCapacity(node_) <= i) {
        q_->failed = 1;
        return false;
      }
    }
    return true;
  }

  // relax_arc over the shadow, with the same calls and the same outcome. The test
  // that most arcs end at is inlined into the loop over a state's arcs.
  [[gnu::always_inline]] void relax_shadowed(SDPathNode* u, int32_t s, W r, const KROArc* a,
                                             int32_t t) {
    auto i = static_cast<size_t>(t);
    W vd = DSTVecGet(best_, i);
    F f = kind_.factor(kro_, s, a);
    W c = kind_.extend(r, f);
    W nd = kind_.plus(vd, c);
    if (kind_.same(vd, nd)) return;
    change_shadowed(u, a, t, nd, c);
  }

  [[gnu::noinline]] void change_shadowed(SDPathNode* u, const KROArc* a, int32_t t, W nd, W c) {
    SDPathNode* v = DSTVecGet(node_, static_cast<size_t>(t));
    bool made = !v;
    if (made) {
      float pd = 0;
      if constexpr (K::kPotential) pd = later_ ? 0 : cls_->potential(kro_, t);
      if (!(v = new_node(t, kind_.zero(), pd))) {
        q_->failed = 1;  // the pool reported the allocation failure
        return;
      }
    }
    improve(u, v, made, t, nd, c, a);
    shadow(t, v);
  }

  // v (made for this candidate when made) takes the new distance nd through arc a of
  // u's state, c more to pass on, and goes into the queue or moves up in it.
  void improve(SDPathNode* u, SDPathNode* v, bool made, int32_t t, W nd, W c, const KROArc* a) {
    v->d = K::put(nd);
    v->r = K::put(kind_.plus(K::get(v->r), c));
    v->arc = *a;
    v->prev = u;
    if (v->qh == -1) {
      v->qh = qc_->insert(q_, v);
      if (made && !npmode_) SDVecSet(v_, t, v);
    } else {
      qc_->update(q_, v->qh, v);
    }
  }

  void relax_arc(SDPathNode* u, int32_t s, W r, const KROArc* a) {
    int32_t t = a->nextstate;
    if constexpr (kShadowable) {
      if (shadowed(t)) return relax_shadowed(u, s, r, a, t);
    }
    SDPathNode* v = SDVecGet(v_, t);
    float pd = 0;
    if constexpr (K::kPotential)
      pd = t == SD_SUPERFINAL ? kind_.one()
           : v                ? v->potential
           : later_           ? 0
                              : cls_->potential(kro_, t);
    F f = kind_.factor(kro_, s, a);
    if constexpr (K::kPotential) {
      if (cut_) {
        float est = kind_.times(kind_.times(K::get(u->d), f), pd);
        if (kind_.less(bound_, est) && std::fabs(bound_ - est) > SD_TOLERANCE) return;
      }
    }
    // In n-paths mode every candidate is a node of its own; a listed node only lent
    // its potential.
    if (npmode_) v = nullptr;
    W c = kind_.extend(r, f);
    W vd = v ? K::get(v->d) : kind_.zero();
    W nd = kind_.plus(vd, c);
    if (kind_.same(vd, nd)) {
      if constexpr (K::kQueueUnchanged) {
        if (npmode_) {
          if (SDPathNode* w = new_node(t, kind_.zero(), pd)) w->qh = qc_->insert(q_, w);
        }
      }
      return;
    }
    bool made = !v;
    if (made && !(v = new_node(t, kind_.zero(), pd))) {
      q_->failed = 1;  // the pool reported the allocation failure
      return;
    }
    improve(u, v, made, t, nd, c, a);
  }

  KRO* kro_;
  KROClass* cls_;
  DSTPool* pool_;
  SDOptions* opts_;
  K& kind_;
  SDQueue* q_ = nullptr;
  SDQueueClass* qc_ = nullptr;
  SDVec* v_ = nullptr;
  KROArcFilterFunc filter_ = nullptr;
  bool npmode_ = false;
  bool cut_ = false;
  bool later_ = false;  // node potentials are read after the run
  int type_ = -1;       // the discipline of a queue the run made; -1 one handed in
  float bound_ = 0;
  float* best_ = nullptr;        // DSTVec by state, default zero: the shadow's distances
  SDPathNode** node_ = nullptr;  // DSTVec by state, default NULL: the shadow's nodes
};

template <class K>
SDPathNode* sd_run(KRO* kro, DSTPool* pool, SDOptions* opts, K& kind) {
  return SDEngine<K>(kro, pool, opts, kind).run();
}

#endif
