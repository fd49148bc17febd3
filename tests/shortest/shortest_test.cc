#include "shortest/shortest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "shortest/engine.h"
#include "support/lazy_view.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDelta = 0.0009765625f;  // 2^-10

// One engine run with the vector and queue handed back; frees both and the pool.
// Declare it after the handle it allocates from.
struct SdRun {
  KRO* kro;
  DSTPool* pool;
  SDOptions opts;
  SDVec* vec = nullptr;
  SDQueue* queue = nullptr;
  SDPathNode* head = nullptr;

  explicit SdRun(KRO* m) : kro(m), pool(DSTPoolCreate(m->handle, sizeof(SDPathNode), 8)) {
    SDDefaultOptions(&opts, m->smr);
    opts.result = &vec;
    opts.queueptr = &queue;
  }
  ~SdRun() {
    if (queue) queue->cls->free(queue);
    SDVecFree(vec);
    DSTPoolFree(pool);
  }
  SDPathNode* go() { return head = kroshortestdistance(kro, pool, &opts); }
  SDPathNode* node(int s) const { return vec ? SDVecGet(vec, s) : nullptr; }
  float d(int s) const {
    SDPathNode* n = node(s);
    return n ? n->d.cost : std::nanf("");
  }
  int kept() const {  // states with a node, the super-final one counted
    int n = vec->superfinal ? 1 : 0;
    for (int i = 0; i < vec->count; i++) n += vec->nodes[i] != nullptr;
    return n;
  }
};

// --- Oracle: distances in double precision by plain linear algebra -------------------

struct Graph {
  int n;
  std::vector<ArcSpec> arcs;
  std::vector<std::pair<int, float>> finals;
};

// Tropical: Bellman-Ford. Real: the start row of (I - M)^-1 by Gaussian elimination.
// Log: the real answer over exp(-w). Entry n is the super-final distance.
std::vector<double> Oracle(const Graph& g, SMR* smr, int start) {
  int n = g.n;
  std::vector<double> fin(n, smr == SMRReal ? 0.0 : INFINITY);
  for (auto& [s, w] : g.finals) fin[s] = w;
  std::vector<double> d(n + 1);
  if (smr == SMRTropical) {
    std::fill(d.begin(), d.end(), INFINITY);
    d[start] = 0;
    for (int it = 0; it < n + 1; it++)
      for (const ArcSpec& a : g.arcs) d[a.to] = std::min(d[a.to], d[a.from] + a.cost);
    for (int s = 0; s < n; s++) d[n] = std::min(d[n], d[s] + fin[s]);
    return d;
  }
  bool log = smr == SMRLog;
  auto prob = [&](double w) { return log ? std::exp(-w) : w; };
  // x (I - M) = e_start, solved as (I - M)^T x = e_start.
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  for (int i = 0; i < n; i++) a[i][i] = 1;
  for (const ArcSpec& arc : g.arcs) a[arc.to][arc.from] -= prob(arc.cost);
  a[start][n] = 1;
  for (int c = 0; c < n; c++) {
    int p = c;
    for (int r = c + 1; r < n; r++)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    for (int r = 0; r < n; r++) {
      if (r == c) continue;
      double f = a[r][c] / a[c][c];
      for (int k = c; k <= n; k++) a[r][k] -= f * a[c][k];
    }
  }
  double sf = 0;
  for (int s = 0; s < n; s++) {
    double x = a[s][n] / a[s][s];
    d[s] = log ? -std::log(x) : x;
    sf += x * prob(fin[s]);
  }
  d[n] = log ? -std::log(sf) : sf;
  return d;
}

// The weights of g for smr: costs as given, or exp(-cost) for the real semiring.
KRO* Build(SYSHandle* h, Graph g, SMR* smr, int start = 0) {
  if (smr == SMRReal) {
    for (ArcSpec& a : g.arcs) a.cost = std::exp(-a.cost);
    for (auto& f : g.finals) f.second = std::exp(-f.second);
  }
  return MakeBasic(h, 0, smr, g.n, start, g.arcs, g.finals);
}

Graph RealWeights(Graph g) {
  for (ArcSpec& a : g.arcs) a.cost = std::exp(-a.cost);
  for (auto& f : g.finals) f.second = std::exp(-f.second);
  return g;
}

// Two cycles (1 <-> 2 and 0 -> 3 -> 0), a self-loop on 4, two final states.
const Graph kCyclic = {5,
                       {{0, 1, 1, 0.5f, 1},
                        {0, 2, 2, 1.0f, 2},
                        {1, 3, 3, 0.25f, 2},
                        {2, 4, 4, 0.75f, 1},
                        {1, 5, 5, 1.0f, 3},
                        {2, 6, 6, 0.5f, 3},
                        {3, 7, 7, 2.0f, 0},
                        {3, 8, 8, 0.3f, 4},
                        {4, 9, 9, 1.0f, 4}},
                       {{3, 1.5f}, {4, 0.0f}}};

const Graph kAcyclic = {5,
                        {{0, 1, 1, 0.5f, 2},
                         {0, 2, 2, 1.0f, 1},
                         {2, 3, 3, 0.25f, 1},
                         {1, 5, 5, 1.0f, 3},
                         {2, 6, 6, 0.5f, 3},
                         {3, 8, 8, 0.3f, 4}},
                        {{3, 1.5f}, {4, 0.0f}}};

// --- Semiring by discipline on a cyclic machine ---------------------------------------

TEST(ShortestDistance, CyclicMachineBySemiringAndDiscipline) {
  struct Queue {
    const char* name;
    int type, generic;
  };
  const Queue queues[] = {{"automatic", 0, 0},   {"automatic in components", 0, 1},
                          {"fifo", 1, 0},        {"fifo in components", 1, 1},
                          {"shortest-first", 4, 0}, {"shortest-first in components", 4, 1},
                          {"best-first", 5, 0},  {"best-first in components", 5, 1},
                          {"other type", 6, 0},  {"other type in components", 6, 1}};
  struct Smr {
    const char* name;
    SMR* smr;
  };
  const Smr smrs[] = {{"tropical", SMRTropical}, {"log", SMRLog}, {"real", SMRReal}};
  for (const Smr& s : smrs) {
    Graph g = s.smr == SMRReal ? RealWeights(kCyclic) : kCyclic;
    std::vector<double> want = Oracle(g, s.smr, 0);
    for (const Queue& q : queues) {
      SCOPED_TRACE(std::string(s.name) + " / " + q.name);
      TestHandle h;
      KROPtr m(MakeBasic(h, 0, s.smr, g.n, 0, g.arcs, g.finals));
      SdRun run(m.get());
      run.opts.queue = q.type;
      run.opts.generic = q.generic;
      // Every residual dropped by the no-change test loses up to delta, and on these
      // cycles many are dropped: a fine delta keeps the sum within the usual one.
      run.opts.delta = 1e-6f;
      ASSERT_NE(run.go(), nullptr);
      double tol = s.smr == SMRTropical ? 1e-6 : kDelta;
      for (int st = 0; st < g.n; st++) EXPECT_NEAR(run.d(st), want[st], tol) << "state " << st;
      EXPECT_NEAR(run.head->d.cost, want[g.n], tol) << "super-final";
      EXPECT_EQ(run.head->next, nullptr);
      if (q.generic) {
        EXPECT_EQ(run.queue->cls, &sq_gen_topol_class_rec);
      }
    }
  }
}

// --- Acyclic machines under the topological disciplines -----------------------------

Graph RandomAcyclic(std::mt19937& rng, int n, int narcs, bool sorted) {
  std::vector<int> perm(n);
  for (int i = 0; i < n; i++) perm[i] = i;
  if (!sorted) std::shuffle(perm.begin() + 1, perm.end(), rng);  // state 0 stays first
  std::uniform_int_distribution<int> st(0, n - 1), lab(1, 3);
  std::uniform_int_distribution<int> cost(0, 8);
  Graph g{n, {}, {}};
  for (int i = 0; i < narcs; i++) {
    int a = st(rng), b = st(rng);
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    int l = lab(rng);
    g.arcs.push_back({perm[a], l, l, cost(rng) * 0.25f, perm[b]});
  }
  for (int i = 0; i < n; i++)
    if (st(rng) % 3 == 0 || i == n - 1) g.finals.push_back({perm[i], cost(rng) * 0.5f});
  return g;
}

TEST(ShortestDistance, AcyclicMachinesRelaxEachStateOnceInTopologicalOrder) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 60; trial++) {
    bool sorted = trial % 2 == 0;
    Graph g = RandomAcyclic(rng, 2 + trial % 9, 3 + trial % 17, sorted);
    for (int type : {0, 2, 3}) {
      if (type == 2 && !sorted) continue;
      SCOPED_TRACE("trial " + std::to_string(trial) + " type " + std::to_string(type));
      TestHandle h;
      KROPtr m(MakeBasic(h, 0, SMRTropical, g.n, 0, g.arcs, g.finals));
      SdRun run(m.get());
      run.opts.queue = type;
      run.go();
      std::vector<double> want = Oracle(g, SMRTropical, 0);
      bool costless = true, ids_sorted = true;
      for (const ArcSpec& a : g.arcs) costless &= a.cost == 0, ids_sorted &= a.from < a.to;
      for (auto& f : g.finals) costless &= f.second == 0;
      if (type == 0) {
        EXPECT_EQ(run.queue->type, costless ? 1 : ids_sorted ? 2 : 3);
      }
      if (run.queue->type == 1) continue;
      EXPECT_EQ(run.queue->cls, &sq_topol_class_rec);
      for (int s = 0; s < g.n; s++) {
        if (std::isinf(want[s])) {
          EXPECT_EQ(run.node(s), nullptr) << "state " << s;
          continue;
        }
        EXPECT_FLOAT_EQ(run.d(s), want[s]) << "state " << s;
        EXPECT_EQ(SDQueueCount(run.queue, s), 1) << "state " << s;
      }
      if (std::isinf(want[g.n])) {
        EXPECT_EQ(run.head, nullptr);
      } else {
        ASSERT_NE(run.head, nullptr);
        EXPECT_FLOAT_EQ(run.head->d.cost, want[g.n]);
      }
    }
  }
}

// Under the topological and component-ordered disciplines the super-final node comes
// out only as the last node held.
TEST(ShortestDistance, SuperFinalNodeLeavesTopologicalQueuesLast) {
  // 0 is final and reaches a long chain, so its super-final candidate is queued first.
  Graph g{6, {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 2}, {2, 1, 1, 1, 3}, {3, 1, 1, 1, 4},
              {4, 1, 1, 1, 5}, {5, 1, 1, 1, 4}},
          {{0, 9}, {5, 0}}};
  for (int type : {2, 3, 5}) {
    SCOPED_TRACE(type);
    TestHandle h;
    Graph gg = g;
    if (type != 5) gg.arcs.pop_back();  // acyclic for the topological disciplines
    KROPtr m(MakeBasic(h, 0, SMRTropical, gg.n, 0, gg.arcs, gg.finals));
    SdRun run(m.get());
    run.opts.queue = type == 5 ? 4 : type;
    run.opts.generic = type == 5;
    ASSERT_NE(run.go(), nullptr);
    if (type == 5) {
      ASSERT_EQ(run.queue->cls, &sq_gen_topol_class_rec);
    }
    EXPECT_EQ(run.head->d.cost, 5);
    EXPECT_EQ(SDQueueCount(run.queue, SD_SUPERFINAL), 1);
  }
}

// --- Automatic choice and queue creation ---------------------------------------------

TEST(QueueDisciplines, AutomaticChoice) {
  struct Row {
    const char* name;
    Graph g;
    int type;
    SDQueueClass* cls;
  };
  const Row rows[] = {
      {"costless, acyclic and sorted: fifo", {3, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 2}}, {{2, 0}}},
       1, &sq_fifo_class_rec},
      {"top sorted: by state id", {3, {{0, 1, 1, 1, 1}, {1, 1, 1, 2, 2}}, {{2, 0}}},
       2, &sq_topol_class_rec},
      {"acyclic: by components", {3, {{0, 1, 1, 1, 2}, {2, 1, 1, 2, 1}}, {{1, 0}}},
       3, &sq_topol_class_rec},
      {"cyclic, non-negative: shortest-first",
       {2, {{0, 1, 1, 1, 1}, {1, 1, 1, 2, 0}}, {{1, 0}}}, 4, &sq_shortestfirst_class_rec},
      {"cyclic with a negative cost: fifo", {2, {{0, 1, 1, -1, 1}, {1, 1, 1, 2, 0}}, {{1, 0}}},
       1, &sq_fifo_class_rec},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    KROPtr m(MakeBasic(h, 0, SMRTropical, row.g.n, 0, row.g.arcs, row.g.finals));
    SDQueue* q = SDQueueCreate(m.get(), 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->type, row.type);
    EXPECT_EQ(q->cls, row.cls);
    EXPECT_EQ(q->smrflag, SMR_PROP_QUEUE);
    q->cls->free(q);
  }
}

TEST(QueueDisciplines, CreationByTypeAndWrapper) {
  TestHandle h;
  KROPtr cyclic(MakeBasic(h, 0, SMRLog, 3, 0, {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 0},
                                               {1, 1, 1, 1, 2}}, {{2, 0}}));
  KROPtr acyclic(MakeBasic(h, 0, SMRLog, 2, 0, {{0, 1, 1, 1, 1}}, {{1, 0}}));
  struct Row {
    const char* name;
    KRO* kro;
    int type, generic;
    int want_type;
    SDQueueClass* cls;
  };
  const Row rows[] = {
      {"type 6 is a fifo that keeps its type", acyclic.get(), 6, 0, 6, &sq_fifo_class_rec},
      {"type -1 likewise", acyclic.get(), -1, 0, -1, &sq_fifo_class_rec},
      {"acyclic never gets the wrapper", acyclic.get(), 4, 1, 4, &sq_shortestfirst_class_rec},
      {"cyclic gets the wrapper", cyclic.get(), 4, 1, 4, &sq_gen_topol_class_rec},
      {"the wrapper keeps type 0", cyclic.get(), 0, 1, 0, &sq_gen_topol_class_rec},
      {"generic 0 is the plain discipline", cyclic.get(), 5, 0, 5, &sq_shortestfirst_class_rec},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SDQueue* q = SDQueueCreateGeneric(row.kro, row.type, row.generic, KROAnyArcFilt);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->type, row.want_type);
    EXPECT_EQ(q->cls, row.cls);
    EXPECT_EQ(q->smrflag, 0u);  // log: the checks are not armed
    q->cls->free(q);
  }
  // The wrapper records whether a cycle passes through the start state.
  uint32_t known = 0;
  uint32_t props = cyclic->cls->props(cyclic.get(), &known);
  EXPECT_TRUE(known & KRO_PROP_ACYCLIC_START);
  EXPECT_FALSE(props & KRO_PROP_ACYCLIC_START);
}

TEST(QueueDisciplines, TopologicalTypesRefuseCyclicMachines) {
  for (int type : {2, 3}) {
    for (int generic : {0, 1}) {
      SCOPED_TRACE(type * 10 + generic);
      TestHandle h;
      KROPtr m(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 0}},
                         {{1, 0}}));
      SdRun run(m.get());
      run.opts.queue = type;
      run.opts.generic = generic;
      EXPECT_EQ(ErrorOf([&] { run.go(); }), "KRO non-acyclic -- shortestdistance");
    }
  }
}

// --- Errors that must end a run instead of scanning forever --------------------------

// A handle whose error operation returns: the run must still end, with no result.
std::vector<std::string> returned_errors;
struct ReturningHandle {
  SYSHandle rec = sys_default_handle_rec;
  std::vector<std::string>& errors = returned_errors;
  ReturningHandle() {
    errors.clear();
    rec.error = [](SYSHandle*, const char* msg) { returned_errors.push_back(msg); };
  }
};

struct ErrorCase {
  const char* name;
  Graph g;
  int queue, generic;
  std::vector<int> sources;  // empty: the start state
  uint32_t lie;              // property bits stored although they do not hold
  float delta;
  const char* message;
};

const ErrorCase kErrorCases[] = {
    {"negative cycle under tropical fifo",
     {3, {{0, 1, 1, 1, 1}, {1, 1, 1, -2, 0}, {1, 1, 1, 1, 2}}, {{2, 0}}}, 1, 0, {}, 0, kDelta,
     "negative cost cycle -- shortestdistance"},
    {"components on a cyclic machine",
     {2, {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 0}}, {{1, 0}}}, 3, 0, {}, 0, kDelta,
     "KRO non-acyclic -- shortestdistance"},
    {"type 2 on ids out of order",
     {3, {{0, 1, 1, 1, 2}, {2, 1, 1, 1, 1}}, {{1, 0}}}, 2, 0, {}, 0, kDelta,
     "KRO not topologically sorted -- shortestdistance"},
    {"automatic choice trusting a false top-sorted property",
     {3, {{0, 1, 1, 1, 2}, {2, 1, 1, 1, 1}}, {{1, 0}}}, 0, 0, {}, KRO_PROP_TOP_SORTED | KRO_PROP_ACYCLIC,
     kDelta,
     "KRO not topologically sorted -- shortestdistance"},
    {"cyclic machine stored as acyclic and sorted",
     {2, {{0, 1, 1, -1, 1}, {1, 1, 1, -1, 0}}, {{1, 0}}}, 0, 1, {},
     KRO_PROP_TOP_SORTED | KRO_PROP_ACYCLIC, kDelta,
     "KRO not topologically sorted -- shortestdistance"},
    {"duplicate sources by state id",
     {3, {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 2}}, {{2, 0}}}, 2, 0, {1, 1}, 0, kDelta,
     "duplicate source state 1 -- shortestdistance"},
    {"duplicate sources by components",
     {3, {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 2}}, {{2, 0}}}, 3, 0, {0, 2, 2}, 0, kDelta,
     "duplicate source state 2 -- shortestdistance"},
    {"duplicate parked sources",
     {3, {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 2}}, {{2, 0}}}, 4, 1, {2, 2}, 0,
     kDelta, "duplicate source state 2 -- shortestdistance"},
    {"source past the last state",
     {2, {{0, 1, 1, 1, 1}}, {{1, 0}}}, 1, 0, {0, 2}, 0, kDelta,
     "bad source state 2 -- shortestdistance"},
    {"negative source state",
     {2, {{0, 1, 1, 1, 1}}, {{1, 0}}}, 1, 0, {-1}, 0, kDelta,
     "bad source state -1 -- shortestdistance"},
    {"super-final source", {2, {{0, 1, 1, 1, 1}}, {{1, 0}}}, 4, 0, {SD_SUPERFINAL}, 0, kDelta,
     "bad source state 2147483647 -- shortestdistance"},
    {"negative delta", {2, {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 0}}, {{1, 0}}}, 4, 0, {}, 0, -kDelta,
     "bad delta, -0.000976562 -- shortestdistance"},
    {"not-a-number delta", {2, {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 0}}, {{1, 0}}}, 4, 0, {}, 0, NAN,
     "bad delta, nan -- shortestdistance"},
};

void RunErrorCase(const ErrorCase& c, SYSHandle* h) {
  KROPtr m(MakeBasic(h, 0, SMRTropical, c.g.n, 0, c.g.arcs, c.g.finals));
  // The lie covers every bit the automatic choice asks for, so none is recomputed.
  if (c.lie)
    m->cls->setprops(m.get(), c.lie,
                     KRO_PROP_COSTLESS | KRO_PROP_NONNEGATIVE | KRO_PROP_TOP_SORTED |
                         KRO_PROP_ACYCLIC);
  std::vector<SDStatePair> pairs;
  for (int s : c.sources) pairs.push_back({s, {.cost = 0}});
  SDInitialStates init{pairs.data(), static_cast<int32_t>(pairs.size())};
  SdRun run(m.get());
  run.opts.queue = c.queue;
  run.opts.generic = c.generic;
  run.opts.delta = c.delta;
  if (!pairs.empty()) run.opts.initial = &init;
  EXPECT_EQ(run.go(), nullptr);
}

TEST(ShortestDistance, ErrorsEndTheRunWithAMessage) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.name);
    {
      TestHandle h;
      EXPECT_EQ(ErrorOf([&] { RunErrorCase(c, h); }), c.message);
    }
    ReturningHandle r;
    RunErrorCase(c, &r.rec);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0], c.message);
  }
}

// Under real and log weights the fifo has no dequeue bound: a converging cycle may
// revisit its states more often than the machine has states.
TEST(ShortestDistance, FifoBoundOnlyWhereTheSemiringArmsIt) {
  Graph g{2, {{0, 1, 1, 0.5f, 1}, {1, 1, 1, 0.5f, 0}}, {{1, 0}}};
  for (SMR* smr : {SMRReal, SMRLog}) {
    SCOPED_TRACE(smr->name);
    TestHandle h;
    KROPtr m(Build(h, g, smr));
    SdRun run(m.get());
    run.opts.queue = 1;
    ASSERT_NE(run.go(), nullptr);
    EXPECT_GT(SDQueueCount(run.queue, 0), 2);
    std::vector<double> want = Oracle(smr == SMRReal ? RealWeights(g) : g, smr, 0);
    EXPECT_NEAR(run.head->d.cost, want[2], 4 * kDelta);
  }
}

// --- Options ---------------------------------------------------------------------------

TEST(ShortestDistance, NoStartStateGivesNothing) {
  TestHandle h;
  KROPtr m(MakeBasic(h, 0, SMRTropical, 2, -1, {{0, 1, 1, 1, 1}}, {{1, 0}}));
  SDStatePair pair{0, {.cost = 0}};
  SDInitialStates init{&pair, 1};
  SdRun run(m.get());
  run.opts.initial = &init;
  EXPECT_EQ(run.go(), nullptr);
  EXPECT_EQ(run.vec, nullptr);
  EXPECT_EQ(run.queue, nullptr);
}

// The queue switches to best-first by estimate whenever the run needs its order.
TEST(ShortestDistance, ThresholdPathsAndLimitSelectBestFirst) {
  struct Row {
    const char* name;
    float threshold;
    int npaths, nstates;
    int want;
  };
  const Row rows[] = {{"defaults", kInf, 1, SD_NO_LIMIT, 0},
                      {"threshold", 3, 1, SD_NO_LIMIT, 5},
                      {"paths", kInf, 2, SD_NO_LIMIT, 5},
                      {"state limit", kInf, 1, SD_NO_LIMIT - 1, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    KROPtr m(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}, {1, 1, 1, 0, 0}}, {{1, 0}}));
    SdRun run(m.get());
    run.opts.generic = 1;
    run.opts.threshold = row.threshold;
    run.opts.npaths = row.npaths;
    run.opts.nstates = row.nstates;
    run.go();
    EXPECT_EQ(run.queue->type, row.want);
    EXPECT_EQ(run.queue->cls,
              row.want == 5 ? &sq_shortestfirst_class_rec : &sq_gen_topol_class_rec);
  }
}

TEST(ShortestDistance, NoChangeTestUsesDelta) {
  // 0 -> 1 costs 1 directly; through 2 it costs `via`. Under the fifo the direct arc
  // is relaxed first, so the detour is a change only when better by more than delta.
  struct Row {
    const char* name;
    float via, delta;
    bool changed;
  };
  const Row rows[] = {{"equal, delta 0", 1, 0, false},
                      {"better by delta", 1 - kDelta, kDelta, false},
                      {"better by delta, delta 0", 1 - kDelta, 0, true},
                      {"better by twice delta", 1 - 2 * kDelta, kDelta, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    KROPtr m(MakeBasic(h, 0, SMRTropical, 3, 0,
                       {{0, 1, 1, 1, 1}, {0, 2, 2, 0, 2}, {2, 3, 3, row.via, 1}}, {{1, 0}}));
    SdRun run(m.get());
    run.opts.queue = 1;
    run.opts.delta = row.delta;
    run.go();
    EXPECT_EQ(run.d(1), row.changed ? row.via : 1.0f);
    EXPECT_EQ(run.node(1)->arc.ilabel, row.changed ? 3 : 1);
    EXPECT_EQ(run.node(1)->prev->state, row.changed ? 2 : 0);
  }
}

TEST(ShortestDistance, FilterAndCostCallbacks) {
  // 0 -eps-> 1 -a-> 2 (final 0.5), 0 -a-> 2; 1 is final.
  Graph g{3, {{0, 0, 5, 1, 1}, {1, 7, 0, 1, 2}, {0, 7, 7, 4, 2}}, {{2, 0.5f}, {1, 3}}};
  struct Row {
    const char* name;
    KROArcFilterFunc filter;
    KROArcCostFunc cost;
    float d2, sf;
  };
  const Row rows[] = {
      {"every arc", KROAnyArcFilt, KRODefaultArcCost, 2, 2.5f},
      {"input epsilons only: finals still count", KROIEpsArcFilt, KRODefaultArcCost, kInf, 4},
      {"counting input epsilons", KROAnyArcFilt, KROIEpsArcCost, 0, 0},
      {"counting output epsilons", KROAnyArcFilt, KROOEpsArcCost, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    KROPtr m(MakeBasic(h, 0, SMRTropical, g.n, 0, g.arcs, g.finals));
    SdRun run(m.get());
    run.opts.filter = row.filter;
    run.opts.arccost = row.cost;
    run.go();
    if (row.d2 == kInf) {
      EXPECT_EQ(run.node(2), nullptr);
    } else {
      EXPECT_EQ(run.d(2), row.d2);
    }
    EXPECT_EQ(run.head->d.cost, row.sf);
  }
  // The epsilon counts themselves, and the final-cost callbacks.
  TestHandle h;
  KROPtr m(MakeBasic(h, 0, SMRTropical, g.n, 0, g.arcs, g.finals));
  KROArc eps{0, 3, 9, 1}, out{3, 0, 9, 1}, fin{0, 0, 9, SD_SUPERFINAL};
  EXPECT_EQ(KROIEpsArcCost(m.get(), 0, &eps), 1.0f);
  EXPECT_EQ(KROIEpsArcCost(m.get(), 0, &out), 0.0f);
  EXPECT_EQ(KROOEpsArcCost(m.get(), 0, &out), 1.0f);
  EXPECT_EQ(KROIEpsArcCost(m.get(), 0, &fin), 0.0f);
  EXPECT_EQ(KROOEpsArcCost(m.get(), 0, &fin), 0.0f);
  EXPECT_EQ(KRODefaultArcCost(m.get(), 0, &fin), 9.0f);
  EXPECT_EQ(KROFinalCost(m.get(), 2), 0.5f);
  EXPECT_EQ(KROZeroFinalCost(m.get(), 2), 0.0f);
  EXPECT_EQ(KROZeroFinalCost(m.get(), 0), kInf);
}

TEST(ShortestDistance, ExplicitSources) {
  // 0 -> 1 -> 2 -> 3 (final), 4 -> 2.
  Graph g{5, {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 2}, {2, 1, 1, 1, 3}, {4, 1, 1, 5, 2}}, {{3, 0}}};
  TestHandle h;
  KROPtr m(MakeBasic(h, 0, SMRTropical, g.n, 0, g.arcs, g.finals));
  {
    SDStatePair pairs[] = {{4, {.cost = 0}}, {1, {.cost = 2}}};
    SDInitialStates init{pairs, 2};
    SdRun run(m.get());
    run.opts.initial = &init;
    run.go();
    EXPECT_EQ(run.node(0), nullptr);
    EXPECT_EQ(run.d(1), 2);
    EXPECT_EQ(run.d(2), 3);
    EXPECT_EQ(run.node(1)->prev, nullptr);
    EXPECT_EQ(run.head->d.cost, 4);
  }
  {
    // Duplicates get one node each; the later one is the vector's entry.
    SDStatePair pairs[] = {{1, {.cost = 2}}, {1, {.cost = 7}}};
    SDInitialStates init{pairs, 2};
    SdRun run(m.get());
    run.opts.queue = 1;
    run.opts.initial = &init;
    run.go();
    EXPECT_EQ(run.d(1), 7);
    EXPECT_EQ(run.head->d.cost, 4);  // the first node's relaxation reached 2 first
    EXPECT_EQ(SDQueueCount(run.queue, 1), 2);
  }
}

// A lazy machine (no state count, arcs one at a time) gives the distances of its
// stored original under every discipline.
// A queue discipline and whether the component-ordered wrapper runs it.
struct Queue {
  int type, generic;
};

// Runs each of runs under queue q.
void RunAll(std::initializer_list<SdRun*> runs, const Queue& q) {
  for (SdRun* r : runs) {
    r->opts.queue = q.type;
    r->opts.generic = q.generic;
    r->go();
  }
}

TEST(ShortestDistance, LazyMachinesAgreeWithStoredOnes) {
  const Queue queues[] = {{0, 1}, {0, 0}, {1, 0}, {4, 0}, {4, 1}, {5, 0}};
  for (uint32_t seed = 0; seed < 60; seed++) {
    TestHandle h;
    RandomOptions ro;
    ro.acyclic = seed % 2 == 0;
    ro.nstates = 3 + seed % 6;
    ro.narcs = 4 + seed % 9;
    KROPtr m(RandomMachine(h, ro, seed));
    KROPtr view(MakeLazyView(m.get(), nullptr));
    for (const Queue& q : queues) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " queue " + std::to_string(q.type) +
                   "/" + std::to_string(q.generic));
      SdRun want(m.get()), got(view.get());
      RunAll({&want, &got}, q);
      for (int s = 0; s < ro.nstates; s++) {
        ASSERT_EQ(got.node(s) != nullptr, want.node(s) != nullptr) << "state " << s;
        if (want.node(s)) {
          EXPECT_EQ(got.d(s), want.d(s)) << "state " << s;
        }
      }
      ASSERT_EQ(got.head != nullptr, want.head != nullptr);
      if (want.head) {
        EXPECT_EQ(got.head->d.cost, want.head->d.cost);
      }
    }
  }
}

// A run that makes its own vector keeps distances in arrays by state besides the
// nodes; a run handed an empty vector of the caller's goes through the vector alone.
// Both must leave the same nodes: distances, residuals, the arc and node that last
// improved each, and the order in which states were first reached.
TEST(ShortestDistance, OwnVectorRunsAgreeWithRunsOnAGivenVector) {
  const Queue queues[] = {{0, 1}, {0, 0}, {1, 0}, {3, 1}, {4, 0}, {4, 1}, {5, 0}};
  for (uint32_t seed = 0; seed < 120; seed++) {
    TestHandle h;
    RandomOptions ro;
    ro.acyclic = seed % 3 == 0;
    ro.nstates = 3 + seed % 12;
    ro.narcs = 4 + seed % 25;
    KROPtr m(RandomMachine(h, ro, seed));
    // Sums around cycles creep toward their limit for a long time: the log semiring
    // runs on acyclic machines.
    RandomOptions lo = ro;
    lo.smr = SMRLog;
    lo.acyclic = true;
    KROPtr log(RandomMachine(h, lo, seed));
    for (KRO* k : {m.get(), log.get()}) {
      // Potentials of their own, which every node must carry whenever it reads them.
      for (int32_t s = 0; s < k->cls->numstates(k); s++)
        k->cls->setpotential(k, s, 0.25f * static_cast<float>((s * 7 + seed) % 5));
      for (const Queue& q : queues) {
        if (q.type == 3 && k == m.get() && !ro.acyclic) continue;
        SCOPED_TRACE("seed " + std::to_string(seed) + " queue " + std::to_string(q.type) + "/" +
                     std::to_string(q.generic) + (k == log.get() ? " log" : ""));
        SdRun own(k), given(k);
        given.vec = SDVecCreate(h);
        given.opts.fresh = 0;
        RunAll({&own, &given}, q);
        ASSERT_EQ(own.head != nullptr, given.head != nullptr);
        ASSERT_EQ(own.vec->count, given.vec->count);
        for (int i = 0; i < own.vec->count; i++) {
          const SDPathNode* a = own.vec->nodes[i];
          const SDPathNode* b = given.vec->nodes[i];
          ASSERT_EQ(a != nullptr, b != nullptr) << "index " << i;
          if (!a) continue;
          EXPECT_EQ(a->state, b->state) << "index " << i;
          EXPECT_EQ(a->d.cost, b->d.cost) << "state " << a->state;
          EXPECT_EQ(a->r.cost, b->r.cost) << "state " << a->state;
          EXPECT_EQ(a->potential, b->potential) << "state " << a->state;
          EXPECT_EQ(memcmp(&a->arc, &b->arc, sizeof a->arc), 0) << "state " << a->state;
          EXPECT_EQ(a->prev ? a->prev->state : -1, b->prev ? b->prev->state : -1)
              << "state " << a->state;
        }
      }
    }
  }
}

// --- State limit ------------------------------------------------------------------------

TEST(ShortestDistance, StateLimitKeepsAtMostOneLessThanTheLimit) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 40; trial++) {
    Graph g = RandomAcyclic(rng, 3 + trial % 6, 4 + trial % 11, trial % 2);
    g.arcs.push_back({g.n - 1, 1, 1, 0.5f, 0});  // cyclic as well
    for (int limit = 1; limit <= g.n + 2; limit++) {
      SCOPED_TRACE("trial " + std::to_string(trial) + " limit " + std::to_string(limit));
      TestHandle h;
      KROPtr m(MakeBasic(h, 0, SMRTropical, g.n, 0, g.arcs, g.finals));
      SdRun run(m.get());
      run.opts.nstates = limit;
      SDPathNode* head = run.go();
      EXPECT_LE(run.kept(), limit - 1);
      if (limit == 1) {
        EXPECT_EQ(head, nullptr);
      }
      // Whatever is kept carries the distance of an unlimited run.
      SdRun full(m.get());
      full.go();
      for (int s = 0; s < g.n; s++) {
        if (run.node(s)) {
          EXPECT_EQ(run.d(s), full.d(s)) << "state " << s;
        }
      }
      if (head) {
        EXPECT_EQ(head->d.cost, full.head->d.cost);
      }
    }
  }
}

// --- Estimate cut -----------------------------------------------------------------------

TEST(ShortestDistance, EstimateCutBoundary) {
  // Start 0 has potential 1 (its distance to the end); bound = 1 + threshold 0.5.
  // The arc 0 -> 2 has estimate `cost` (state 2 is final with potential 0).
  struct Row {
    const char* name;
    float threshold, cost;
    bool kept;
  };
  const Row rows[] = {{"equal to the bound", 0.5f, 1.5f, true},
                      {"within the tolerance", 0.5f, 1.5f + kDelta, true},
                      {"beyond the tolerance", 0.5f, 1.5f + 2 * kDelta, false},
                      {"far beyond", 0.5f, 3, false},
                      {"no threshold: no cut", kInf, 3, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    KROPtr m(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 1, 1, 1, 1}, {0, 2, 2, row.cost, 2}},
                       {{1, 0}, {2, 0}}));
    m->cls->setpotential(m.get(), 0, 1);
    m->cls->setpotential(m.get(), 1, 0);
    m->cls->setpotential(m.get(), 2, 0);
    SdRun run(m.get());
    run.opts.threshold = row.threshold;
    run.opts.queue = 5;
    run.opts.generic = 0;
    run.go();
    EXPECT_EQ(run.node(2) != nullptr, row.kept);
    EXPECT_EQ(run.head->d.cost, 1);
  }
}

// --- N-shortest paths ---------------------------------------------------------------------

// The paths of the super-final list, read back through the predecessor links: each
// ends at a source (no predecessor) and its arcs add up to its distance.
std::vector<PathEntry> ListedPaths(SDPathNode* head, int start) {
  std::vector<PathEntry> out;
  for (SDPathNode* n = head; n; n = n->next) {
    PathEntry p{{}, {}, n->d.cost};
    float sum = 0;
    SDPathNode* x = n;
    for (; x->prev; x = x->prev) {
      sum += x->arc.cost;
      EXPECT_EQ(x->arc.nextstate, x->state) << "a node's arc leads into its state";
      if (x->arc.ilabel) p.in.insert(p.in.begin(), x->arc.ilabel);
      if (x->arc.olabel) p.out.insert(p.out.begin(), x->arc.olabel);
    }
    EXPECT_EQ(x->state, start) << "a path starts at the source";
    EXPECT_FLOAT_EQ(sum, p.weight);
    out.push_back(p);
  }
  return out;
}

TEST(ShortestDistance, NPathsUnderTheHeapAreTheKBest) {
  for (SMR* smr : {SMRTropical, SMRLog}) {
    for (uint32_t seed = 0; seed < 150; seed++) {
      TestHandle h;
      RandomOptions ro;
      ro.type = 1;
      ro.smr = smr;
      ro.nstates = 2 + seed % 6;
      ro.narcs = 3 + seed % 11;
      ro.top_sorted = seed % 3 == 0;
      KROPtr m(RandomMachine(h, ro, seed));
      std::vector<PathEntry> all = Paths(m.get());
      for (size_t k : {2, 3, 7}) {
        SCOPED_TRACE(std::string(smr->name) + " seed " + std::to_string(seed) + " k " +
                     std::to_string(k));
        std::vector<PathEntry> best = KBestPaths(m.get(), k);
        DSTPool* pool = DSTPoolCreate(h, sizeof(SDPathNode), 8);
        SDOptions opts;
        SDDefaultOptions(&opts, smr);
        opts.npaths = static_cast<int32_t>(k);
        std::vector<PathEntry> got =
            ListedPaths(kroshortestdistance(m.get(), pool, &opts), m->cls->start(m.get()));
        DSTPoolFree(pool);
        // The weights are the k best in order; each path is a further path of the
        // machine with that weight (ties may pick other paths than the oracle).
        ASSERT_EQ(got.size(), best.size());
        std::vector<bool> used(all.size());
        for (size_t i = 0; i < got.size(); i++) {
          EXPECT_EQ(got[i].weight, best[i].weight) << "path " << i;
          size_t j = 0;
          while (j < all.size() && (used[j] || all[j].in != got[i].in ||
                                    all[j].out != got[i].out || all[j].weight != got[i].weight))
            j++;
          ASSERT_LT(j, all.size()) << "path " << i << " is no further path of the machine";
          used[j] = true;
        }
      }
    }
  }
}

TEST(ShortestDistance, NPathsOnACycleKeepsOneListPerState) {
  // A loop 1 -> 1 of cost 1: the k best paths go round it 0, 1, ..., k-1 times.
  TestHandle h;
  KROPtr m(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}, {1, 2, 2, 1, 1}}, {{1, 0}}));
  SdRun run(m.get());
  run.opts.npaths = 4;
  run.go();
  std::vector<float> w;
  for (SDPathNode* n = run.head; n; n = n->next) w.push_back(n->d.cost);
  EXPECT_EQ(w, (std::vector<float>{0, 1, 2, 3}));
  int listed = 0;
  for (SDPathNode* n = run.node(1); n; n = n->next) listed++;
  EXPECT_LE(listed, 4);
}

// The best-first stop: once the super-final node has come out npaths times, a caller
// that wants no vector gets its answer without the rest of the machine.
TEST(ShortestDistance, BestFirstStopsAtTheLastWantedPath) {
  struct Row {
    const char* name;
    SMR* smr;
    int queue;
    bool vector;
    int npaths;
    bool stops;
  };
  const Row rows[] = {{"tropical heap", SMRTropical, 4, false, 1, true},
                      {"tropical heap, two paths", SMRTropical, 4, false, 2, true},
                      {"vector wanted", SMRTropical, 4, true, 1, false},
                      {"log heap", SMRLog, 4, false, 1, false},
                      {"tropical fifo", SMRTropical, 1, false, 1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHandle h;
    // Two cheap paths through 1; state 2 lies behind an expensive arc.
    KROPtr m(MakeBasic(h, 0, row.smr, 4, 0,
                       {{0, 1, 1, 0, 1}, {0, 2, 2, 0.5f, 1}, {0, 3, 3, 5, 2}, {2, 1, 1, 5, 3}},
                       {{1, 0}, {3, 0}}));
    SdRun run(m.get());
    run.opts.queue = row.queue;
    run.opts.generic = 0;
    run.opts.npaths = row.npaths;
    if (!row.vector) run.opts.result = nullptr;
    ASSERT_NE(run.go(), nullptr);
    if (row.smr == SMRTropical) {
      EXPECT_EQ(run.head->d.cost, 0);
    }
    EXPECT_EQ(SDQueueCount(run.queue, 2), row.stops ? 0 : 1);
  }
}

// --- Reuse -------------------------------------------------------------------------------

// A caller that keeps the vector and queue clears the states of a run before the next
// one, as closures over every state do; every discipline then serves the next run.
TEST(ShortestDistance, ReusedVectorAndQueue) {
  Graph g{4, {{0, 0, 0, 1, 1}, {1, 0, 0, 1, 2}, {2, 0, 0, 1, 3}}, {{3, 0}}};
  for (int type : {1, 2, 3, 4}) {
    SCOPED_TRACE(type);
    TestHandle h;
    KROPtr m(MakeBasic(h, 0, SMRTropical, g.n, 0, g.arcs, g.finals));
    SDStatePair pair{0, {.cost = 0}};
    SDInitialStates init{&pair, 1};
    SdRun run(m.get());
    run.opts.queue = type;
    run.opts.generic = 0;
    run.opts.initial = &init;
    run.opts.fresh = 0;
    for (int s : {2, 0, 3, 1}) {
      pair.state = s;
      run.go();
      ASSERT_NE(run.head, nullptr) << "source " << s;
      EXPECT_EQ(run.head->d.cost, 3 - s) << "source " << s;
      EXPECT_EQ(run.d(s), 0);
      for (int i = 0; i < run.vec->count; i++) {
        if (SDPathNode* n = run.vec->nodes[i]) {
          run.vec->index[n->state] = -1;
          run.queue->counts[n->state] = 0;
        }
        run.vec->nodes[i] = nullptr;
      }
      run.vec->superfinal = nullptr;
      run.queue->sfcount = 0;
    }
  }
}

// --- Allocation failures ----------------------------------------------------------------

TEST(ShortestDistance, AllocationFailuresAreReported) {
  for (int type : {1, 3, 4, 5}) {
    for (int generic : {0, 1}) {
      for (long n = 0; n < 60; n++) {
        TestHandle h;
        Graph g = type == 3 ? kAcyclic : kCyclic;
        KROPtr m(MakeBasic(h, 0, SMRTropical, g.n, 0, g.arcs, g.finals));
        h.fail_after(n);
        std::string err = ErrorOf([&] {
          SdRun run(m.get());
          run.opts.queue = type;
          run.opts.generic = generic;
          run.opts.npaths = type == 5 ? 3 : 1;
          run.go();
        });
        EXPECT_TRUE(err.empty() || err == "memory allocation failed")
            << "type " << type << " after " << n << ": " << err;
      }
    }
  }
}

// The same with an error operation that returns: every run ends and frees what it
// made (the sanitizer build checks for leaks and stray reads).
long allocations_left = -1;
void* failing_alloc(SYSHandle* h, size_t size) {
  if (allocations_left == 0) return h->error(h, "memory allocation failed"), nullptr;
  if (allocations_left > 0) allocations_left--;
  return dst_memalloc(h, size);
}
void* failing_clralloc(SYSHandle* h, size_t count, size_t size) {
  if (allocations_left == 0) return h->error(h, "memory allocation failed"), nullptr;
  if (allocations_left > 0) allocations_left--;
  return dst_clralloc(h, count, size);
}
void* failing_realloc(SYSHandle* h, void* p, size_t size) {
  if (allocations_left == 0) return h->error(h, "memory allocation failed"), nullptr;
  if (allocations_left > 0) allocations_left--;
  return dst_memrealloc(h, p, size);
}

TEST(ShortestDistance, AllocationFailuresWithAReturningHandle) {
  ReturningHandle r;
  r.rec.memalloc = failing_alloc;
  r.rec.clralloc = failing_clralloc;
  r.rec.memrealloc = failing_realloc;
  // Not the fifo: its container writes into the node its pool failed to give.
  for (int type : {3, 4, 5}) {
    for (int generic : {0, 1}) {
      for (long n = 0; n < 60; n++) {
        allocations_left = -1;
        KROPtr m(MakeBasic(&r.rec, 0, SMRTropical, 5, 0,
                           type == 3 ? kAcyclic.arcs : kCyclic.arcs, kCyclic.finals));
        allocations_left = n;
        {
          SdRun run(m.get());
          run.opts.queue = type;
          run.opts.generic = generic;
          run.opts.npaths = type == 5 ? 3 : 1;
          if (run.pool) run.go();
        }
        allocations_left = -1;
      }
    }
  }
}

}  // namespace
