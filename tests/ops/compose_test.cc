/*
 * Checks weighted composition, intersection and difference, lazy and trimmed, against relations
 * worked out independently. Tuples walks a lazy composition by state id and prints each state's
 * operand pair and filter code; Product and NullProduct build the expected relation from the
 * operands' enumerated or raw paths. Presentations hands the same basic machines over as shared,
 * indexed copies or lazy views, each paired with the matching mode the composition must pick.
 * Further tests cover iterator bookkeeping during trimming, resets, operands without start states,
 * reference counts per mode, precondition messages, failed allocations and difference.
 */
#include "ops/compose.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "classes/indexed.h"
#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "ops/complete.h"
#include "shortest/connect.h"
#include "support/lazy_view.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// Valid only for a lazy composition, whose data is a KROComposeData; on a trimmed, basic result
// the cast reads unrelated data.
KROComposeData* comp(KRO* lazy) { return static_cast<KROComposeData*>(lazy->data); }

// Every state of a lazy composition in id order, with its tuple and its arcs in the
// order the iterator hands them out.
std::string Tuples(KRO* lazy) {
  std::string out;
  char line[160];
  // Asking for the start first makes the start state numbered before the loop reads nstates.
  lazy->cls->start(lazy);
  // The bound is read again on each pass, so states first numbered while an earlier state's arcs
  // are handed out are listed as well.
  for (int32_t s = 0; s < comp(lazy)->nstates; s++) {
    KROComposeTuple q = comp(lazy)->tuples[s];
    snprintf(line, sizeof line, "%d (%d,%d,%d)\n", s, q.s1, q.s2, q.filter);
    out += line;
    KROArcs it = lazy->cls->arcsopen(lazy, s);
    for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it)) {
      // The target's tuple is read only after the iterator has handed out the arc, because that is
      // when a newly met target gets its id.
      KROComposeTuple t = comp(lazy)->tuples[a->nextstate];
      snprintf(line, sizeof line, "  %d:%d/%g -> %d (%d,%d,%d)\n", a->ilabel, a->olabel, a->cost,
               a->nextstate, t.s1, t.s2, t.filter);
      out += line;
    }
    KROArcsClose(it);
  }
  return out;
}

// A copy of a basic machine in another class (the basic one stays the caller's).
KRO* InClass(KRO* m, KROClass* cls) { return cls->copy(m, cls, m->handle); }

// Starts from the defaults and overrides only the mode and the filter; in these tests mode 0 gives
// a trimmed basic machine and mode 2 the lazy one.
KROComposeOptions Options(int mode, const KROEpsFilter* filter) {
  KROComposeOptions o;
  KRODefaultComposeOptions(&o);
  o.mode = mode;
  o.filter = filter;
  return o;
}

// --- Filters -----------------------------------------------------------------------

// The epsilon examples, with operands that count their epsilons (so that every
// staying code is exact) and again with basic operands, which trim to the same machine.
TEST(ComposeFilters, EpsilonExamples) {
  TestHandle h;
  enum { A = 1, B = 2, C = 3, D = 4 };
  // 0 -a:eps-> 1 (final) against 0 -eps:b-> 1 (final).
  KROPtr aeps(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, A, 0, 0.5f, 1}}, {{1, 0.f}}));
  KROPtr epsb(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 0, B, 1.f, 1}}, {{1, 0.f}}));
  // 0 -a:eps-> 1 -b:c-> 2 (final) against 0 -c:d-> 1 (final).
  KROPtr abc(MakeBasic(h, 1, SMRTropical, 3, 0, {{0, A, 0, 0.f, 1}, {1, B, C, 0.f, 2}}, {{2, 0.f}}));
  KROPtr cd(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, C, D, 0.f, 1}}, {{1, 0.f}}));
  struct Row {
    const char* name;
    KRO *first, *second;
    const KROEpsFilter* filter;
    std::string tuples, trimmed;
  };
  // The trimmed result expected when a:eps and eps:b are taken together as one arc a:b; in the
  // tropical semiring its cost is 0.5 + 1 = 1.5.
  const std::string one_arc = "type 1 start 0\n0 final=Infinity pot=0\n  1:2/1.5 -> 1\n"
                              "1 final=0 pot=0\n";
  // Matching and null filters pair the two epsilon moves into one step to (1,1); sequencing lets
  // the first operand move alone to (1,0) and then the second to (1,1), giving an extra state. The
  // filter code stays 0 in every expected tuple.
  std::vector<Row> rows = {
      {"matching", aeps.get(), epsb.get(), KROMatchEpsFilt,
       "0 (0,0,0)\n  1:2/1.5 -> 1 (1,1,0)\n1 (1,1,0)\n", one_arc},
      {"null", aeps.get(), epsb.get(), KRONullEpsFilt,
       "0 (0,0,0)\n  1:2/1.5 -> 1 (1,1,0)\n1 (1,1,0)\n", one_arc},
      {"sequencing", aeps.get(), epsb.get(), KROSeqEpsFilt,
       "0 (0,0,0)\n  1:0/0.5 -> 1 (1,0,0)\n1 (1,0,0)\n  0:2/1 -> 2 (1,1,0)\n2 (1,1,0)\n",
       "type 1 start 0\n0 final=Infinity pot=0\n  1:0/0.5 -> 1\n1 final=Infinity pot=0\n"
       "  0:2/1 -> 2\n2 final=0 pot=0\n"},
      {"matching after an epsilon", abc.get(), cd.get(), KROMatchEpsFilt,
       "0 (0,0,0)\n  1:0/0 -> 1 (1,0,0)\n1 (1,0,0)\n  2:4/0 -> 2 (2,1,0)\n2 (2,1,0)\n",
       "type 1 start 0\n0 final=Infinity pot=0\n  1:0/0 -> 1\n1 final=Infinity pot=0\n"
       "  2:4/0 -> 2\n2 final=0 pot=0\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // An output-indexed first operand and an input-indexed second one make both searchable, so the
    // composition must choose match 2.
    KROPtr first(InClass(r.first, KROOutputIndexedClass));
    KROPtr second(InClass(r.second, KROInputIndexedClass));
    KROComposeOptions lazy = Options(2, r.filter);
    KROPtr c(KROOptCompose(first.get(), second.get(), &lazy));
    EXPECT_EQ(comp(c.get())->match, 2);
    EXPECT_EQ(Tuples(c.get()), r.tuples);
    KROComposeOptions trim = Options(0, r.filter);
    KROPtr t(KROOptCompose(first.get(), second.get(), &trim));
    EXPECT_EQ(Describe(t.get()), r.trimmed);
    KROPtr tb(KROOptCompose(r.first, r.second, &trim));
    EXPECT_EQ(Describe(tb.get()), r.trimmed) << "basic operands";
  }
}

// With the null filter no operand ever moves alone.
TEST(ComposeFilters, NullFilterPairsEpsilonsOnly) {
  TestHandle h;
  KROPtr a(MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 1, 0, 0.f, 1}, {1, 2, 3, 0.f, 2}}, {{2, 0.f}}));
  KROPtr b(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 3, 4, 0.f, 1}}, {{1, 0.f}}));
  KROComposeOptions o = Options(0, KRONullEpsFilt);
  KROPtr c(KROOptCompose(a.get(), b.get(), &o));
  // The a:eps arc of the first operand has no epsilon input on the second to pair with, and the
  // null filter never lets it move alone, so no path succeeds and the trimmed result has no start.
  EXPECT_EQ(Describe(c.get()), "type 1 start -1\n");
}

// --- Relations ---------------------------------------------------------------------

// The relational product: (x, z) gets the sum of w1 * w2 over the (x, y, w1) of r1 and
// the (y, z, w2) of r2.
Relation Product(const Relation& r1, const Relation& r2, SMR* smr) {
  // r2 is indexed by its input sequence so that each (x, y) of r1 meets exactly the r2 entries
  // reading y. For example, tropical r1 {(a,b):1} and r2 {(b,c):2} give {(a,c):3}; a second route
  // to (a,c) is combined with plus.
  std::multimap<Labels, std::pair<Labels, float>> by_input;
  for (const auto& [key, w] : r2) by_input.emplace(key.first, std::make_pair(key.second, w));
  Relation p;
  for (const auto& [key, w1] : r1) {
    auto [lo, hi] = by_input.equal_range(key.second);
    for (auto it = lo; it != hi; ++it) {
      float w = smr->times(smr, w1, it->second.second);
      auto [at, fresh] = p.emplace(std::make_pair(key.first, it->second.first), w);
      if (!fresh) at->second = smr->plus(smr, at->second, w);
    }
  }
  // Pairs whose total equals the semiring zero are dropped, so they count as absent from the
  // expected relation.
  for (auto it = p.begin(); it != p.end();)
    it = smr->equal(smr, it->second, smr->zero) ? p.erase(it) : std::next(it);
  return p;
}

// Successful paths with their raw label sequences, epsilons kept.
struct RawPath {
  Labels in, out;
  float weight;
};
// Recurses over every path with no visited set, so it ends only on machines without reachable
// cycles. A path is recorded at each state with a non-zero final weight, its weight times that
// final weight.
void RawWalk(KRO* m, int32_t s, RawPath& p, std::vector<RawPath>& all) {
  SMR* smr = m->smr;
  float f = m->cls->final(m, s);
  if (!smr->equal(smr, f, smr->zero)) all.push_back({p.in, p.out, smr->times(smr, p.weight, f)});
  KROArc* arcs = nullptr;
  int32_t n = m->cls->arcs(m, s, &arcs);
  // The arcs are copied before recursing, so later calls to arcs for other states cannot change
  // the list being walked.
  std::vector<KROArc> copy(arcs, arcs + n);
  for (const KROArc& a : copy) {
    RawPath next = {p.in, p.out, smr->times(smr, p.weight, a.cost)};
    next.in.push_back(a.ilabel);
    next.out.push_back(a.olabel);
    RawWalk(m, a.nextstate, next, all);
  }
}
std::vector<RawPath> RawPaths(KRO* m) {
  std::vector<RawPath> all;
  RawPath p = {{}, {}, m->smr->one};
  // A machine without a start state has no paths, and both products built from it are empty.
  if (m->cls->start(m) >= 0) RawWalk(m, m->cls->start(m), p, all);
  return all;
}
// Drops label 0, the epsilon, keeping the order of the rest.
Labels NoEps(const Labels& l) {
  Labels r;
  for (int32_t x : l)
    if (x) r.push_back(x);
  return r;
}

// Under the null filter a pair of paths composes when the first's raw output sequence
// is the second's raw input sequence, epsilons included.
Relation NullProduct(KRO* a, KRO* b) {
  // Paths pair only when their raw sequences are equal, so an output [0,3] composes with an input
  // [0,3] but not with [3]; the key then keeps the first path's input and the second's output
  // without epsilons.
  SMR* smr = a->smr;
  std::vector<RawPath> pa = RawPaths(a), pb = RawPaths(b);
  Relation r;
  for (const RawPath& x : pa)
    for (const RawPath& y : pb) {
      if (x.out != y.in) continue;
      float w = smr->times(smr, x.weight, y.weight);
      auto [at, fresh] = r.emplace(std::make_pair(NoEps(x.in), NoEps(y.out)), w);
      if (!fresh) at->second = smr->plus(smr, at->second, w);
    }
  for (auto it = r.begin(); it != r.end();)
    it = smr->equal(smr, it->second, smr->zero) ? r.erase(it) : std::next(it);
  return r;
}

// How the operands are presented: each row gives the two machines handed to the
// composition, built from basic ones, and the matching mode it must choose.
struct Presentation {
  const char* name;
  std::function<KRO*(KRO*)> first, second;
  int match;
};
std::vector<Presentation> Presentations() {
  // The shared basic machine gets one more reference, so the KROPtr releasing it leaves the
  // caller's count unchanged.
  auto same = [](KRO* m) { return KRORetain(m); };
  auto out_indexed = [](KRO* m) { return InClass(m, KROOutputIndexedClass); };
  auto in_indexed = [](KRO* m) { return InClass(m, KROInputIndexedClass); };
  // A lazy view over the basic machine with no counters attached; its arcs are reached only
  // through iterators.
  auto view = [](KRO* m) { return MakeLazyView(m, nullptr); };
  // The expected match is 0 whenever the first operand is not searchable, 1 when only the first
  // is, and 2 when both are.
  return {
      {"basic operands, second cached", same, same, 0},
      {"second searchable", same, in_indexed, 0},
      {"first searchable", out_indexed, same, 1},
      {"both searchable", out_indexed, in_indexed, 2},
      {"lazy operands", view, view, 0},
  };
}

TEST(ComposeRelation, AgainstTheProductOfRandomMachines) {
  TestHandle h;
  int checked = 0;
  for (SMR* smr : AllSemirings()) {
    for (uint32_t seed = 0; seed < 60; seed++) {
      RandomOptions ro;
      ro.type = 1;
      ro.smr = smr;
      ro.nstates = 6;
      ro.narcs = 10;
      ro.nlabels = 2;
      ro.eps = 0.35;
      KROPtr a(RandomMachine(h, ro, seed));
      KROPtr b(RandomMachine(h, ro, seed + 1000));
      // Matching and sequencing filters must both give the plain relational product; only the null
      // filter is held to the raw, epsilon-exact product.
      Relation want = Product(Enumerate(a.get()), Enumerate(b.get()), smr);
      Relation want_null = NullProduct(a.get(), b.get());
      for (const Presentation& p : Presentations()) {
        KROPtr x(p.first(a.get())), y(p.second(b.get()));
        struct {
          const char* name;
          const KROEpsFilter* filter;
          const Relation* want;
        } filters[] = {{"matching", KROMatchEpsFilt, &want},
                       {"sequencing", KROSeqEpsFilt, &want},
                       {"null", KRONullEpsFilt, &want_null}};
        for (auto& f : filters) {
          KROComposeOptions lazy = Options(2, f.filter);
          KROPtr c(KROOptCompose(x.get(), y.get(), &lazy));
          // ASSERT stops this seed once the mode is wrong, since the relation checks below would
          // then test the wrong matching path.
          ASSERT_EQ(comp(c.get())->match, p.match) << p.name;
          EXPECT_TRUE(SameRelation(*f.want, Enumerate(c.get()), smr))
              << smr->name << " seed " << seed << ", " << p.name << ", " << f.name;
          KROComposeOptions trim = Options(0, f.filter);
          KROPtr t(KROOptCompose(x.get(), y.get(), &trim));
          EXPECT_TRUE(SameRelation(*f.want, Enumerate(t.get()), smr))
              << smr->name << " seed " << seed << ", " << p.name << ", " << f.name << ", trimmed";
          // Only non-empty expectations count, so the final check asks for more than 500
          // comparisons that could actually fail, out of semirings times 60 seeds times 5
          // presentations times 3 filters.
          checked += !f.want->empty();
        }
      }
    }
  }
  EXPECT_GT(checked, 500);
}

// Chains: a lazy composition as the first operand is iterated, as the second it is
// cached; both give the product of the three relations.
TEST(ComposeRelation, ChainsOfThree) {
  TestHandle h;
  for (uint32_t seed = 0; seed < 80; seed++) {
    RandomOptions ro;
    ro.type = 1;
    ro.nstates = 5;
    ro.narcs = 8;
    ro.nlabels = 2;
    ro.eps = 0.3;
    KROPtr a(RandomMachine(h, ro, seed)), b(RandomMachine(h, ro, seed + 500)),
        c(RandomMachine(h, ro, seed + 900));
    // RandomOptions picks the semiring here, since ro.smr is left at its default.
    SMR* smr = ro.smr;
    Relation want =
        Product(Product(Enumerate(a.get()), Enumerate(b.get()), smr), Enumerate(c.get()), smr);
    KROPtr ab(KROCompose(a.get(), b.get(), 2));
    KROPtr left(KROCompose(ab.get(), c.get(), 0));
    EXPECT_TRUE(SameRelation(want, Enumerate(left.get()), smr)) << "left, seed " << seed;
    KROPtr bc(KROCompose(b.get(), c.get(), 2));
    KROPtr right(KROCompose(a.get(), bc.get(), 0));
    EXPECT_TRUE(SameRelation(want, Enumerate(right.get()), smr)) << "right, seed " << seed;
  }
}

// A lexicon-like case of about a hundred thousand tuples: two letter tries over the
// same words, the first writing letters through epsilon-split arcs, the second reading
// them through its own splits, checked against the product of their relations.
KRO* WordTrie(SYSHandle* h, const std::vector<Labels>& words, bool first, uint32_t seed) {
  // The child map sends (state, letter) to the state it leads to, so words with a common prefix
  // share their path and its cost, which is drawn only when the arc is made.
  std::mt19937 rng(seed);
  KRO* m = KROOptCreate(1, KROBasicClass, SMRTropical, h);
  KROClass* c = m->cls;
  c->addstates(m, 1);
  std::map<std::pair<int32_t, int32_t>, int32_t> child;
  const float weights[] = {0.f, 0.5f, 1.f, 2.f};
  for (const Labels& w : words) {
    int32_t s = 0;
    for (int32_t letter : w) {
      auto [it, fresh] = child.emplace(std::make_pair(s, letter), 0);
      if (fresh) {
        int32_t t = c->addstates(m, 1);
        float cost = weights[rng() % 4];
        // first: x:l, or x:eps then eps:l; second: l:z, or eps:z then l:eps.
        int32_t other = letter + 20;
        if (rng() % 3 == 0) {
          int32_t mid = c->addstates(m, 1);
          KROArc one = first ? KROArc{other, 0, cost, mid} : KROArc{0, other, cost, mid};
          KROArc two = first ? KROArc{0, letter, 0.f, t} : KROArc{letter, 0, 0.f, t};
          c->addarcs(m, s, &one, 1);
          c->addarcs(m, mid, &two, 1);
        } else {
          KROArc one = first ? KROArc{other, letter, cost, t} : KROArc{letter, other, cost, t};
          c->addarcs(m, s, &one, 1);
        }
        it->second = t;
      }
      s = it->second;
    }
    // A repeated word reaches the same state, and setfinal is called on it again with a freshly
    // drawn weight.
    c->setfinal(m, s, weights[rng() % 4]);
  }
  return m;
}

TEST(ComposeRelation, HundredThousandTuples) {
  TestHandle h;
  std::mt19937 rng(7);
  std::vector<Labels> words1, words2;
  // Words of 4 to 9 letters from 1 to 5. Indices with i % 4 == 3 go only to words2, i % 4 == 1
  // only to words1, and i % 4 of 0 or 2 to both, so about 32000 words are shared and give the
  // product its tuples.
  for (int i = 0; i < 64000; i++) {
    Labels w(4 + rng() % 6);
    for (int32_t& l : w) l = 1 + static_cast<int32_t>(rng() % 5);
    (i % 4 == 3 ? words2 : words1).push_back(w);
    if (i % 4 != 3 && i % 2 == 0) words2.push_back(w);
  }
  KROPtr a(WordTrie(h, words1, true, 1)), b(WordTrie(h, words2, false, 2));
  Relation want = Product(Enumerate(a.get()), Enumerate(b.get()), SMRTropical);
  KROPtr lazy(KROCompose(a.get(), b.get(), 2));
  // Trimming searches the lazy composition, which numbers every state it meets; that is why
  // nstates can be checked right after.
  KROPtr trimmed(KROConnect(lazy.get(), 0));
  EXPECT_GT(comp(lazy.get())->nstates, 95000);
  EXPECT_GT(want.size(), 10000u);
  EXPECT_TRUE(SameRelation(want, Enumerate(trimmed.get()), SMRTropical));
}

// --- Expansion -----------------------------------------------------------------------

// Trimming a cyclic composition over a lazy operand: every operand iterator opened is
// closed, the search opens each composed state once and the copy takes the arcs the
// search read (no state is composed twice), and a state asked again comes out the same.
TEST(ComposeExpansion, IteratorsAndRepeatedStates) {
  TestHandle h;
  RandomOptions ro;
  ro.type = 1;
  ro.nstates = 40;
  ro.narcs = 120;
  ro.acyclic = false;
  ro.eps = 0.2;
  KROPtr a(RandomMachine(h, ro, 3)), b(RandomMachine(h, ro, 4));
  ViewCounters counters;
  KROPtr view(MakeLazyView(a.get(), &counters));
  KROPtr lazy(KROCompose(view.get(), b.get(), 2));
  KROPtr trimmed(KROConnect(lazy.get(), 0));
  int32_t kept = trimmed->cls->numstates(trimmed.get());
  EXPECT_GT(kept, 10);
  // The view counts its own iterators, so this equality means the search opened an operand
  // iterator once per composed state, and the copy behind KROConnect opened none more.
  EXPECT_EQ(counters.arcsopen, comp(lazy.get())->nstates);
  EXPECT_EQ(counters.arcsopen, counters.arcsclose);
  std::string once = Describe(lazy.get());
  // Describing again reads states already composed; it must give the same text and leave every
  // iterator it opened closed.
  EXPECT_EQ(once, Describe(lazy.get()));
  EXPECT_EQ(counters.arcsopen, counters.arcsclose);
}

// Trimming a lazy composition copies the arcs its search read; the result is the
// one trimming the same composition, once expanded into a basic machine, gives from
// stored arcs: same states, weights, arcs in order, and property word.
TEST(ComposeExpansion, TrimmingFromTheSearchEqualsTrimmingStoredArcs) {
  TestHandle h;
  for (uint32_t seed = 1; seed <= 40; seed++) {
    RandomOptions ro;
    ro.type = 1;
    // Operands of 5 to 34 states with three arcs each; every third seed is acyclic and odd seeds
    // have epsilons.
    ro.nstates = 5 + static_cast<int32_t>(seed % 30);
    ro.narcs = 3 * ro.nstates;
    ro.acyclic = seed % 3 == 0;
    ro.eps = seed % 2 ? 0.25 : 0.0;
    KROPtr a(RandomMachine(h, ro, seed)), b(RandomMachine(h, ro, seed + 100));
    KROPtr lazy(KROCompose(a.get(), b.get(), 2));
    KROPtr trimmed(KROConnect(lazy.get(), 0));
    // Every id the search met is numbered now; the copy expands the states by id.
    KROPtr stored(KROBasicClass->copy(lazy.get(), KROBasicClass, h));
    KROPtr again(KROConnect(stored.get(), 0));
    ASSERT_NE(trimmed.get(), nullptr);
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(Describe(trimmed.get()), Describe(again.get())) << "seed " << seed;
    uint32_t k1 = 0, k2 = 0;
    // Both the returned property word and the value props writes through its pointer must agree
    // between the two trimmed machines.
    EXPECT_EQ(trimmed->cls->props(trimmed.get(), &k1), again->cls->props(again.get(), &k2));
    EXPECT_EQ(k1, k2) << "seed " << seed;
  }
}

TEST(ComposeExpansion, StartIsStateZeroAndIdsFollowDiscovery) {
  TestHandle h;
  // Start state 2 with arcs 1:1 to state 0 and 2:2 to state 1. Composed with itself, the start
  // pair (2,2) gets id 0, then (0,0) and (1,1) get 1 and 2 in the order their arcs are handed out.
  KROPtr a(MakeBasic(h, 0, SMRTropical, 3, 2, {{2, 1, 1, 0.f, 0}, {2, 2, 2, 0.f, 1}}, {{0, 0.f}}));
  KROPtr c(KROCompose(a.get(), a.get(), 2));
  EXPECT_EQ(c->cls->start(c.get()), 0);
  EXPECT_EQ(Tuples(c.get()), "0 (2,2,0)\n  1:1/0 -> 1 (0,0,0)\n  2:2/0 -> 2 (1,1,0)\n"
                             "1 (0,0,0)\n2 (1,1,0)\n");
}

// A reset iterator hands out the state's arcs again from the first, epsilon pairings
// included.
TEST(ComposeExpansion, ResetStartsOver) {
  TestHandle h;
  RandomOptions ro;
  ro.type = 1;
  ro.eps = 0.4;
  ro.nlabels = 2;
  for (uint32_t seed = 0; seed < 30; seed++) {
    KROPtr a(RandomMachine(h, ro, seed)), b(RandomMachine(h, ro, seed + 40));
    KROPtr c(KROCompose(a.get(), b.get(), 2));
    c->cls->start(c.get());
    for (int32_t s = 0; s < comp(c.get())->nstates; s++) {
      // A limit of -1 never reaches zero, so it reads to the end. The next arc is fetched before
      // the limit is checked, so a limit of 1 consumes up to two arcs before the reset.
      auto list = [&](KROArcs& it, int limit) {
        std::string out;
        for (KROArc* x = KROArcsNext(it); x != &KRONoArc && limit-- != 0; x = KROArcsNext(it))
          out += std::to_string(x->ilabel) + ":" + std::to_string(x->olabel) + ">" +
                 std::to_string(x->nextstate) + " ";
        return out;
      };
      KROArcs it = c->cls->arcsopen(c.get(), s);
      std::string first = list(it, -1);
      KROArcsReset(it);
      list(it, 1);
      KROArcsReset(it);
      EXPECT_EQ(list(it, -1), first) << "seed " << seed << " state " << s;
      KROArcsClose(it);
    }
  }
}

// --- Operands, modes and preconditions ----------------------------------------------

TEST(ComposeOperands, WithoutStartStates) {
  TestHandle h;
  KROPtr acc(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.f, 1}}, {{1, 0.f}}));
  KROPtr none(MakeBasic(h, 1, SMRTropical, 2, -1, {{0, 1, 1, 0.f, 1}}, {{1, 0.f}}));
  KROPtr nonea(MakeBasic(h, 0, SMRTropical, 1, -1, {}, {{0, 0.f}}));
  // Even in mode 2 a missing start yields an empty basic machine instead of a lazy one, as the
  // class check shows.
  for (int mode : {0, 2}) {
    KROPtr c1(KROCompose(acc.get(), none.get(), mode));
    EXPECT_EQ(Describe(c1.get()), "type 1 start -1\n") << mode;
    EXPECT_EQ(c1->cls, KROBasicClass);
    KROPtr c2(KROCompose(none.get(), acc.get(), mode));
    EXPECT_EQ(Describe(c2.get()), "type 1 start -1\n") << mode;
    KROPtr i(KROIntersect(nonea.get(), acc.get(), mode));
    EXPECT_EQ(Describe(i.get()), "type 0 start -1\n") << mode;
  }
}

TEST(ComposeOperands, ModesAndReferences) {
  TestHandle h;
  KROPtr a(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.f, 1}}, {{1, 0.f}}));
  KROPtr b(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.5f, 1}}, {{1, 0.f}}));
  {
    // Mode 0 builds the result at once and keeps no reference to either operand.
    KROPtr c(KROCompose(a.get(), b.get(), 0));
    EXPECT_EQ(a->refcount, 1);
    EXPECT_EQ(b->refcount, 1);
    EXPECT_EQ(c->cls, KROBasicClass);
  }
  {
    KROPtr c(KROCompose(a.get(), b.get(), 2));
    EXPECT_EQ(a->refcount, 2);
    EXPECT_EQ(b->refcount, 2);  // held by the cache made over it
  }
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(b->refcount, 1);
  KRORetain(a.get());
  KRORetain(b.get());
  {
    // With mode 1 the call takes over the reference retained on a just above, so a is back to 1
    // while c is alive.
    KROPtr c(KROCompose(a.get(), b.get(), 1));
    EXPECT_EQ(a->refcount, 1);
    EXPECT_EQ(b->refcount, 2);
    EXPECT_EQ(Describe(c.get()), "type 0 start 0\n0 final=Infinity pot=0\n  1:1/0.5 -> 1\n"
                                 "1 final=0 pot=0\n");
  }
  KRORelease(b.get());
  KROPtr same(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.f, 1}}, {{1, 0.f}}));
  KRORetain(a.get());
  {
    KROPtr d(KRODifference(a.get(), same.get(), 1));
    EXPECT_EQ(a->refcount, 1);
    EXPECT_EQ(same->refcount, 1);
    // a and same accept the same string, so their difference has no successful path and trims to
    // no start state.
    EXPECT_EQ(Describe(d.get()), "type 0 start -1\n");
  }
}

TEST(ComposeOperands, Preconditions) {
  // A second handle supplies an operand from another system handler for the handle-mismatch rows.
  TestHandle h, other;
  KROPtr acc(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.f, 1}}, {{1, 0.f}}));
  KROPtr logacc(MakeBasic(h, 0, SMRLog, 2, 0, {{0, 1, 1, 0.f, 1}}, {{1, 0.f}}));
  KROPtr elsewhere(MakeBasic(other, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.f, 1}}, {{1, 0.f}}));
  KROPtr trans(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 0.f, 1}}, {{1, 0.f}}));
  KROPtr costly(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.5f, 1}}, {{1, 0.f}}));
  KROPtr nondet(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.f, 1}, {0, 1, 1, 0.f, 0}},
                          {{1, 0.f}}));
  KROPtr eps(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 0, 0, 0.f, 1}}, {{1, 0.f}}));
  const std::string semirings =
      "Input KROs have different semirings -- KROCompose/KROIntersect/KRODifference";
  const std::string handles =
      "Input KROs have different system handlers -- KROCompose/KROIntersect/KRODifference";
  const std::string acceptors = "input KRO's must be acceptors -- KROIntersect";
  const std::string second =
      "KRO2 must be a costless, deterministic (epsilon-free) acceptor -- KRODifference";
  struct Row {
    const char* name;
    std::function<KRO*()> call;
    std::string message;
  };
  std::vector<Row> rows = {
      {"compose semirings", [&] { return KROCompose(acc.get(), logacc.get(), 0); }, semirings},
      {"compose handles", [&] { return KROCompose(acc.get(), elsewhere.get(), 2); }, handles},
      {"intersect semirings", [&] { return KROIntersect(acc.get(), logacc.get(), 0); },
       semirings},
      {"intersect a transducer", [&] { return KROIntersect(acc.get(), trans.get(), 0); },
       acceptors},
      {"intersect a transducer first", [&] { return KROIntersect(trans.get(), logacc.get(), 0); },
       acceptors},
      {"difference semirings", [&] { return KRODifference(logacc.get(), acc.get(), 0); },
       semirings},
      {"difference handles", [&] { return KRODifference(elsewhere.get(), acc.get(), 0); },
       handles},
      {"difference transducer", [&] { return KRODifference(acc.get(), trans.get(), 0); }, second},
      {"difference with costs", [&] { return KRODifference(acc.get(), costly.get(), 0); }, second},
      {"difference nondeterministic", [&] { return KRODifference(acc.get(), nondet.get(), 0); },
       second},
      {"difference epsilons", [&] { return KRODifference(acc.get(), eps.get(), 0); }, second},
  };
  // Each call is wrapped in KRORelease so that a result, if one comes back, is freed; ErrorOf
  // captures the message raised instead.
  for (const Row& r : rows) EXPECT_EQ(ErrorOf([&] { KRORelease(r.call()); }), r.message) << r.name;
  // None of the failing calls may keep a reference to acc.
  EXPECT_EQ(acc->refcount, 1);

  const int32_t bad_row[8] = {0, 5, 0, 0, 0, 0, 0, 0};
  // A one-row filter table ended by nullptr, whose content KROOptCompose must reject when the
  // options are read.
  const KROEpsFilter bad[] = {bad_row, nullptr};
  KROComposeOptions o = Options(2, bad);
  EXPECT_EQ(ErrorOf([&] { KRORelease(KROOptCompose(acc.get(), acc.get(), &o)); }),
            "bad epsilon filter -- KROCompose");
  KROPtr c(KROCompose(acc.get(), acc.get(), 2));
  // Only states met so far have ids, and the only one at that point is the start state.
  EXPECT_EQ(ErrorOf([&] { c->cls->arcsopen(c.get(), 7); }), "bad state, 7 -- comp_arcsopen");
  EXPECT_EQ(ErrorOf([&] { c->cls->numstates(c.get()); }),
            "no \"numstates\" method specified for KRO class \"compose\"");
}

TEST(ComposeOperands, FailedAllocationsAreReported) {
  RandomOptions ro;
  ro.type = 1;
  ro.nstates = 8;
  ro.narcs = 20;
  // For each n, fail_after is armed on a fresh handle and reset with -1 before the handle's
  // machines are released; the composition must either succeed or report exactly the allocation
  // message.
  for (long n = 0; n < 400; n += 7) {
    TestHandle h;
    KROPtr a(RandomMachine(h, ro, 11)), b(RandomMachine(h, ro, 12));
    h.fail_after(n);
    std::string err = ErrorOf([&] { KRORelease(KROCompose(a.get(), b.get(), 0)); });
    EXPECT_TRUE(err.empty() || err == "memory allocation failed") << err;
    h.fail_after(-1);
  }
}

// --- Difference ----------------------------------------------------------------------

TEST(Difference, RemovesTheStringsOfTheSecond) {
  TestHandle h;
  enum { A = 1, B = 2, C = 3 };
  KROPtr two(MakeBasic(h, 0, SMRTropical, 4, 0,
                       {{0, A, A, 0.25f, 1}, {1, B, B, 0.5f, 2}, {1, C, C, 1.f, 3}},
                       {{2, 0.f}, {3, 1.5f}}));
  KROPtr ab(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, A, A, 0.f, 1}, {1, B, B, 0.f, 2}}, {{2, 0.f}}));
  KROPtr d(KRODifference(two.get(), ab.get(), 0));
  // Only a·c survives: 0.25 + 1 + 1.5 = 2.75 in the tropical semiring, with a·b removed.
  Relation want = {{{{A, C}, {A, C}}, 2.75f}};
  EXPECT_TRUE(SameRelation(want, Enumerate(d.get()), SMRTropical));
  EXPECT_EQ(d->type, 0);

  // A second operand without start state has the universal complement.
  KROPtr nostart(MakeBasic(h, 0, SMRTropical, 3, -1, {{0, A, A, 0.f, 1}}, {{1, 0.f}}));
  // A second operand with no start state accepts nothing, so the difference must keep every string
  // of two.
  KROPtr all(KRODifference(two.get(), nostart.get(), 0));
  EXPECT_TRUE(SameRelation(Enumerate(two.get()), Enumerate(all.get()), SMRTropical));

  // Random acceptors minus random costless deterministic ones.
  for (uint32_t seed = 0; seed < 100; seed++) {
    RandomOptions ro;
    ro.nlabels = 2;
    ro.eps = 0.2;
    KROPtr x(RandomMachine(h, ro, seed));
    RandomOptions rd;
    rd.nlabels = 2;
    rd.eps = 0;
    rd.nstates = 4;
    rd.narcs = 6;
    KROPtr y(RandomMachine(h, rd, seed + 77));
    // Keep the first arc of each label per state, all costs and finals one.
    KROPtr det(KROOptCreate(0, KROBasicClass, SMRTropical, h));
    det->cls->addstates(det.get(), 4);
    det->cls->setstart(det.get(), y->cls->start(y.get()));
    for (int32_t s = 0; s < 4; s++) {
      KROArc* arcs = nullptr;
      int32_t n = y->cls->arcs(y.get(), s, &arcs);
      std::map<int32_t, KROArc> first;
      for (int32_t i = 0; i < n; i++) first.emplace(arcs[i].ilabel, arcs[i]);
      for (auto& [l, a] : first) {
        KROArc k = {l, l, 0.f, a.nextstate};
        det->cls->addarcs(det.get(), s, &k, 1);
      }
      if (!SMRTropical->equal(SMRTropical, y->cls->final(y.get(), s), SMRTropical->zero))
        det->cls->setfinal(det.get(), s, 0.f);
    }
    Relation want_x = Enumerate(x.get()), excluded = Enumerate(det.get());
    Relation want;
    // The expected relation is x's with every pair det accepts removed, the remaining weights
    // unchanged.
    for (auto& [key, w] : want_x)
      if (!excluded.count(key)) want.emplace(key, w);
    KROPtr diff(KRODifference(x.get(), det.get(), 0));
    EXPECT_TRUE(SameRelation(want, Enumerate(diff.get()), SMRTropical)) << "seed " << seed;
  }
}

}  // namespace
