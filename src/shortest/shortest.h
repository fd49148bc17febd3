// Single-source shortest distance over any semiring, and the queue disciplines that
// decide its order of relaxation.
//
// The engine is label-correcting with residuals: every reached state has a node
// holding its distance d and the residual r, the part of d not yet passed on; a node
// taken from the queue passes only its residual along its arcs and its final weight
// (a pseudo-arc into the super-final pseudo-state 0x7fffffff). The queue discipline
// fixes the cost: a topological order relaxes each state of an acyclic machine once,
// the best-first heap behaves like Dijkstra's algorithm on non-negative weights, FIFO
// serves any machine, and the component-ordered wrapper runs the strongly connected
// components of a cyclic machine one after another. In n-paths mode every candidate
// path gets a node of its own, so that the n best complete paths can be read back
// through the predecessor links of the super-final list.
//
// The records are shared by every weight the engine carries: d, r and source weights
// are SDWeight words that hold a cost here and an interned pointer in the label-string
// and string-set engines, which instantiate the same engine (shortest/engine.h) and
// the same queues with a heap order of their own.
#ifndef KRO_SHORTEST_SHORTEST_H
#define KRO_SHORTEST_SHORTEST_H

#include <cstdint>

#include "core/dfs.h"
#include "core/kro.h"
#include "dst/callbacks.h"
#include "dst/containers.h"

struct SMR;

// The super-final pseudo-state: the point after a final state.
inline constexpr int32_t SD_SUPERFINAL = 0x7fffffff;
// The default state limit (no limit).
inline constexpr int32_t SD_NO_LIMIT = 0x7fffffff;

// Weight of a path: a cost of the machine's semiring for the cost engine, an interned
// pointer (NULL is zero) for the engines over label strings and string sets.
union SDWeight {
  float cost;
  const void* ptr;
};

struct SDStatePair {
  int32_t state;
  SDWeight weight;
};

// Explicit sources of a run.
struct SDInitialStates {
  SDStatePair* pairs;
  int32_t count;
};

// One node per state, or per path candidate in n-paths mode.
struct SDPathNode {
  int32_t state;      // SD_SUPERFINAL for the super-final pseudo-state
  SDWeight d;         // distance found so far
  SDWeight r;         // residual: the part of d not yet relaxed
  float potential;    // the state's potential, read when the node is made
  KROArc arc;         // the arc that last changed d (the final pseudo-arc for super-final)
  SDPathNode* prev;   // node whose relaxation last changed d; NULL for sources
  SDPathNode* next;   // next node of the same state's list (n-paths mode)
  int32_t qh;         // queue handle: -1 not queued, -2 queued without a handle
};

// The distance vector. A state's node is nodes[index[state]] when index[state] is
// not -1; dense indices are handed out in order of each state's first SDVecSet.
struct SDVec {
  SDPathNode** nodes;      // DSTVec by dense index
  SDPathNode* superfinal;  // head of the super-final list
  int32_t* index;          // DSTVec state -> dense index, default -1
  SYSHandle* handle;
  int32_t count;           // dense indices handed out
};

using KROArcCostFunc = float (*)(KRO* kro, int32_t state, const KROArc* arc);
using KROFinalCostFunc = float (*)(KRO* kro, int32_t state);

struct SDQueue;

struct SDOptions {
  KROArcFilterFunc filter;     // arcs it returns 0 for are not relaxed (never the final pseudo-arc)
  KROArcCostFunc arccost;      // weight of an arc and of the final pseudo-arc
  KROFinalCostFunc finalcost;  // carried for callers; final weights come from the machine
  int32_t queue;               // discipline type, 0 automatic
  int32_t generic;             // nonzero: a cyclic machine gets the component-ordered queue
  SDInitialStates* initial;    // NULL: the start state with weight one
  SDVec** result;              // where the vector is handed out; NULL: freed by the run
  SDQueue** queueptr;          // where the queue is handed out; NULL: freed by the run
  int32_t fresh;               // 0 continues on the vector and queue stored in the holders
  float threshold;             // better than zero: best-first with the estimate cut
  float delta;                 // tolerance of the no-change test; at least 0
  int32_t npaths;              // above 1: n-paths mode
  int32_t nstates;             // limit on distinct dequeued states
};

SDOptions* SDDefaultOptions(SDOptions* opts, SMR* smr);

// Runs the engine. Nodes come from pool (node size sizeof(SDPathNode)); the caller
// frees the pool. Returns the head of the super-final list, or NULL when no complete
// path was found, the machine has no start state, or an error was reported.
SDPathNode* kroshortestdistance(KRO* kro, DSTPool* pool, SDOptions* opts);

SDVec* SDVecCreate(SYSHandle* h);
void SDVecSet(SDVec* v, int32_t state, SDPathNode* n);
void SDVecFree(SDVec* v);  // never the nodes
SDPathNode* SDVecReverse(SDVec* v);
SDPathNode* reverse_next(SDPathNode* head);

// The node of a state, or NULL.
inline SDPathNode* SDVecGet(const SDVec* v, int32_t state) {
  if (state == SD_SUPERFINAL) return v->superfinal;
  int32_t i = DSTVecGet(v->index, static_cast<size_t>(state));
  return i < 0 ? nullptr : v->nodes[i];
}

float KRODefaultArcCost(KRO* kro, int32_t state, const KROArc* arc);
float KROIEpsArcCost(KRO* kro, int32_t state, const KROArc* arc);
float KROOEpsArcCost(KRO* kro, int32_t state, const KROArc* arc);
float KROFinalCost(KRO* kro, int32_t state);
float KROZeroFinalCost(KRO* kro, int32_t state);

// --- Queues -----------------------------------------------------------------------

// Operations of a discipline:
//  insert  adds the node; returns its handle for update (-2 where there is none)
//  remove  takes the next node and counts the dequeue of its state; called only when
//          not empty; NULL after an error has been reported
//  update  the node's distance changed while it was queued
//  empty   nonzero when no node is held
//  free    frees the discipline, the counts and the queue, never the nodes
struct SDQueueClass {
  int32_t (*insert)(SDQueue* q, SDPathNode* n);
  SDPathNode* (*remove)(SDQueue* q);
  void (*update)(SDQueue* q, int32_t handle, SDPathNode* n);
  int (*empty)(SDQueue* q);
  void (*free)(SDQueue* q);
};

struct SDQueue {
  int32_t type;        // discipline type after the automatic choice
  SDQueueClass* cls;
  void* data;          // the discipline's record
  int32_t* counts;     // DSTVec state -> dequeues, default 0
  int32_t sfcount;     // dequeues of the super-final pseudo-state
  uint32_t smrflag;    // SMR_PROP_QUEUE when the checks are armed
  SYSHandle* handle;
  int32_t failed;      // nonzero once the queue has reported an error
};

// How the heap disciplines order nodes of a weight other than a cost, and whether
// the checks are armed whatever the machine's semiring.
struct SDQueueOrder {
  DSTCmpFunc shortestfirst;  // type 4
  DSTCmpFunc astar;          // type 5
  void* arg;                 // handed first to both
  int32_t armed;             // nonzero: smrflag is SMR_PROP_QUEUE
};

// Disciplines: 1 FIFO, 2 topological by state id, 3 topological by components,
// 4 shortest-first, 5 best-first by estimate, 0 automatic, any other FIFO.
SDQueue* SDQueueCreate(KRO* kro, int type);
SDQueue* SDQueueCreateGeneric(KRO* kro, int type, int generic, KROArcFilterFunc filter);
// The same over another weight; order NULL is the cost order of the machine's semiring.
SDQueue* SDQueueCreateOrdered(KRO* kro, int type, int generic, KROArcFilterFunc filter,
                              const SDQueueOrder* order);

// Prepares a queue kept from an earlier run for the next one: an empty topological
// queue starts its cursor over. A component-ordered queue is not rewound: nodes of
// components it has passed go straight to its inner discipline, which costs order but
// not correctness.
void SDQueueRestart(SDQueue* q);
// The state of the node a heap discipline holds on top (the one it would hand out
// next unless a better one comes), -1 when the queue cannot tell without touching
// its nodes. A hint for reading ahead, nothing more.
int32_t SDQueuePeekState(const SDQueue* q);

// Dequeues of a state so far.
inline int32_t SDQueueCount(const SDQueue* q, int32_t state) {
  if (state == SD_SUPERFINAL) return q->sfcount;
  return DSTVecGet(q->counts, static_cast<size_t>(state));
}

// Empties a vector and queue kept from one run for the next (closures run one after
// another on the same machine): visit(node) sees every node of the vector in index
// order once the node has left the vector and the counts; then the node goes back to
// pool (visit must not take nodes from it), the super-final node too. Costs what the
// run reached, never the size of the machine.
template <class Visit>
void SDVecDrain(SDVec* v, SDQueue* q, DSTPool* pool, Visit visit) {
  for (int32_t i = 0; i < v->count; i++) {
    SDPathNode* u = v->nodes[i];
    if (!u) continue;
    v->nodes[i] = nullptr;
    const int32_t t = u->state;
    v->index[t] = -1;
    if (q && static_cast<size_t>(t) < DSTVecCapacity(q->counts)) q->counts[t] = 0;
    visit(static_cast<const SDPathNode*>(u));
    DSTPoolPut(pool, u);
  }
  v->count = 0;
  if (v->superfinal) DSTPoolPut(pool, v->superfinal);
  v->superfinal = nullptr;
  if (q) q->sfcount = 0;
}

int shortestfirst_cmp(void* smr, const void* a, const void* b);
int astar_cmp(void* smr, const void* a, const void* b);

extern SDQueueClass sq_topol_class_rec;
extern SDQueueClass sq_shortestfirst_class_rec;
extern SDQueueClass sq_fifo_class_rec;
extern SDQueueClass sq_gen_topol_class_rec;

#endif
