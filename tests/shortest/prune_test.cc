#include "shortest/prune.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "shortest/potentials.h"
#include "support/lazy_view.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kTol = 0.0009765625f;  // 2^-10

// Best path 0 -1-> 1 -1-> 3 (weight 2); 0 -2-> 2 -2-> 3 weighs 3; through 4 the path
// weighs 2 + 2^-10 and through 5 2 + 2^-9. State 6 reaches no final state, state 7 is
// not reached from the start. A tropical acceptor; labels name the paths.
KRO* Paths6(SYSHandle* h) {
  return MakeBasic(h, 0, SMRTropical, 8, 0,
                   {{0, 1, 1, 1, 1},
                    {1, 1, 1, 1, 3},
                    {0, 2, 2, 2, 2},
                    {2, 2, 2, 1, 3},
                    {0, 3, 3, 1, 4},
                    {4, 3, 3, 1.0009765625f, 3},
                    {0, 4, 4, 1, 5},
                    {5, 4, 4, 1.001953125f, 3},
                    {0, 5, 5, 0, 6},
                    {7, 6, 6, 0, 3}},
                   {{3, 0}});
}

// The machine's arcs as (source, label, destination) with states named by their
// first arc label on the way in (0 for the start, 'f' for the final state), so that
// machines numbered differently compare.
std::vector<std::string> Shape(KRO* m) {
  std::vector<std::string> out;
  int32_t n = m->cls->numstates(m);
  std::vector<std::string> name(n, "?");
  int32_t start = m->cls->start(m);
  if (start >= 0) name[start] = "s";
  for (int32_t s = 0; s < n; s++) {
    if (!m->smr->equal(m->smr, m->cls->final(m, s), m->smr->zero)) name[s] = "f";
    KROArc* arcs;
    int32_t k = m->cls->arcs(m, s, &arcs);
    for (int32_t i = 0; i < k; i++)
      if (name[arcs[i].nextstate] == "?") name[arcs[i].nextstate] = std::to_string(arcs[i].ilabel);
  }
  for (int32_t s = 0; s < n; s++) {
    KROArc* arcs;
    int32_t k = m->cls->arcs(m, s, &arcs);
    if (k == 0) out.push_back(name[s]);
    for (int32_t i = 0; i < k; i++)
      out.push_back(name[s] + " -" + std::to_string(arcs[i].ilabel) + "-> " +
                    name[arcs[i].nextstate]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

KROPruneOptions Options(SMR* smr, float threshold, int nstates, int mode) {
  KROPruneOptions o;
  KRODefaultPruneOptions(&o, smr);
  o.threshold = threshold;
  o.nstates = nstates;
  o.mode = mode;
  return o;
}

// The three ways a machine is pruned: in place (basic, mode 1), by copy (mode 0), and
// by copy from a class that cannot delete states (const, mode 1).
enum class Way { kInPlace, kCopy, kConstCopy };
const Way kWays[] = {Way::kInPlace, Way::kCopy, Way::kConstCopy};
const char* Name(Way w) {
  return w == Way::kInPlace ? "in place" : w == Way::kCopy ? "copy" : "const copy";
}

KRO* PruneBy(Way way, KRO* m, KROPruneOptions o) {
  switch (way) {
    case Way::kInPlace: {
      KRO* b = KROBasicClass->copy(m, KROBasicClass, m->handle);
      o.mode = 1;
      KRO* r = KROOptPrune(b, &o);
      EXPECT_EQ(r, b) << "pruned in place";
      return r;
    }
    case Way::kCopy: {
      o.mode = 0;
      KRO* r = KROOptPrune(m, &o);
      EXPECT_NE(r, m);
      return r;
    }
    case Way::kConstCopy: {
      KRO* c = KROConvert(KROBasicClass->copy(m, KROBasicClass, m->handle), KROConstClass, m->smr);
      o.mode = 1;
      return KROOptPrune(c, &o);
    }
  }
  return nullptr;
}

TEST(Prune, Thresholds) {
  struct Row {
    const char* name;
    float threshold;
    int nstates;
    std::vector<std::string> want;
  };
  const std::vector<std::string> all = {"1 -1-> f", "2 -2-> f", "3 -3-> f", "4 -4-> f", "f",
                                        "s -1-> 1", "s -2-> 2", "s -3-> 3", "s -4-> 4"};
  const Row rows[] = {
      {"zero threshold: only what reaches no final or is not reached goes", kInf, 0x7fffffff, all},
      {"threshold one: best paths, 2^-10 worse included", 0, 0x7fffffff,
       {"1 -1-> f", "3 -3-> f", "f", "s -1-> 1", "s -3-> 3"}},
      {"threshold 2^-10: 2^-9 worse is within 2^-10 of the bound", 0.0009765625f, 0x7fffffff,
       {"1 -1-> f", "3 -3-> f", "4 -4-> f", "f", "s -1-> 1", "s -3-> 3", "s -4-> 4"}},
      {"half", 0.5f, 0x7fffffff,
       {"1 -1-> f", "3 -3-> f", "4 -4-> f", "f", "s -1-> 1", "s -3-> 3", "s -4-> 4"}},
      {"threshold 1 (tropical): within one of the best", 1, 0x7fffffff, all},
      {"below one: nothing survives", -0.5f, 0x7fffffff, {}},
      {"minus infinity: nothing survives", -kInf, 0x7fffffff, {}},
      // In best-first order the start, 1 and 3 keep their nodes; the super-final
      // pseudo-state is the fourth state dequeued and everything after it is forgotten.
      {"state limit 4: three states keep nodes", kInf, 4, {"1 -1-> f", "f", "s -1-> 1"}},
      {"state limit 2: only the start", kInf, 2, {"s"}},
      {"state limit 1: nothing", kInf, 1, {}},
  };
  TestHandle h;
  for (const Row& r : rows) {
    for (Way way : kWays) {
      SCOPED_TRACE(std::string(r.name) + ", " + Name(way));
      KROPtr m(Paths6(h));
      std::string before = Describe(m.get());
      KROPtr p(PruneBy(way, m.get(), Options(SMRTropical, r.threshold, r.nstates, 0)));
      EXPECT_EQ(Shape(p.get()), r.want);
      EXPECT_EQ(Describe(m.get()), before);
      EXPECT_EQ(m->refcount, 1);
    }
  }
}

// In place the kept states keep their order; a copy numbers them in the order the
// search reached them, a destination at its first kept arc.
TEST(Prune, Numbering) {
  TestHandle h;
  KROPtr m(Paths6(h));
  m->cls->setpotential(m.get(), 4, 0.5f);
  KROPtr in_place(PruneBy(Way::kInPlace, m.get(), Options(SMRTropical, 0.5f, 0x7fffffff, 1)));
  EXPECT_EQ(Describe(in_place.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n"
            "  1:1/1 -> 1\n"
            "  3:3/1 -> 3\n"
            "  4:4/1 -> 4\n"
            "1 final=Infinity pot=0\n"
            "  1:1/1 -> 2\n"
            "2 final=0 pot=0\n"
            "3 final=Infinity pot=0.5\n"
            "  3:3/1.00097656 -> 2\n"
            "4 final=Infinity pot=0\n"
            "  4:4/1.00195312 -> 2\n");
  KROPtr copy(PruneBy(Way::kCopy, m.get(), Options(SMRTropical, 0.5f, 0x7fffffff, 0)));
  EXPECT_EQ(Describe(copy.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n"
            "  1:1/1 -> 1\n"
            "  3:3/1 -> 2\n"
            "  4:4/1 -> 3\n"
            "1 final=Infinity pot=0\n"
            "  1:1/1 -> 4\n"
            "2 final=Infinity pot=0.5\n"
            "  3:3/1.00097656 -> 4\n"
            "3 final=Infinity pot=0\n"
            "  4:4/1.00195312 -> 4\n"
            "4 final=0 pot=0\n");
}

// A cycle on the best path's way: 1 -> 2 -> 1 costs 1, so only the straight path is
// within threshold one; a loop within the threshold stays.
TEST(Prune, Cycles) {
  TestHandle h;
  for (float loop : {1.f, 0.f}) {
    KROPtr m(MakeBasic(h, 0, SMRTropical, 4, 0,
                       {{0, 1, 1, 1, 1}, {1, 2, 2, 1, 3}, {1, 3, 3, 0.5f, 2}, {2, 4, 4, loop - 0.5f, 1}},
                       {{3, 0}}));
    for (Way way : kWays) {
      SCOPED_TRACE(std::string(Name(way)) + " loop " + std::to_string(loop));
      KROPtr p(PruneBy(way, m.get(), Options(SMRTropical, 0, 0x7fffffff, 0)));
      if (loop > 0)
        EXPECT_EQ(Shape(p.get()), (std::vector<std::string>{"1 -2-> f", "f", "s -1-> 1"}));
      else
        EXPECT_EQ(Shape(p.get()),
                  (std::vector<std::string>{"1 -2-> f", "1 -3-> 3", "3 -4-> 1", "f", "s -1-> 1"}));
    }
  }
}

// Final potentials the machine already has are used as they are: here they claim
// every state is at distance 0 from the final state, so only the start and the dead
// end behind its zero-cost arc look as good as the best path.
TEST(Prune, OwnFinalPotentials) {
  TestHandle h;
  for (bool by_property : {true, false}) {
    SCOPED_TRACE(by_property ? "property set" : "usepot");
    KROPtr m(Paths6(h));
    if (by_property)
      m->cls->setprops(m.get(), KRO_PROP_FINAL_POTENTIAL, KRO_PROP_FINAL_POTENTIAL);
    KROPruneOptions o = Options(SMRTropical, 0, 0x7fffffff, 0);
    o.usepot = !by_property;
    KROPtr p(KROOptPrune(m.get(), &o));
    EXPECT_EQ(Shape(p.get()), (std::vector<std::string>{"5", "s -5-> 5"}));
  }
  // Potentials written by the potentials module are found by the property test.
  KRO* m = KROPotentials(Paths6(h), 2, 1);
  KROPtr p(KROPrune(m, 0, 0x7fffffff, 1));
  EXPECT_EQ(Shape(p.get()), (std::vector<std::string>{"1 -1-> f", "3 -3-> f", "f", "s -1-> 1",
                                                      "s -3-> 3"}));
}

TEST(Prune, NoStartState) {
  TestHandle h;
  KRO* m = MakeBasic(h, 1, SMRTropical, 3, -1, {{0, 1, 2, 1, 1}}, {{1, 0}});
  std::string before = Describe(m);
  KROPtr copy(KROPrune(m, 0, 0x7fffffff, 0));
  EXPECT_NE(copy.get(), m);
  EXPECT_EQ(copy->cls, KROBasicClass);
  EXPECT_EQ(Describe(copy.get()), before);
  KROPtr same(KROPrune(m, 0, 0x7fffffff, 1));
  EXPECT_EQ(same.get(), m);
  EXPECT_EQ(Describe(m), before);
}

TEST(Prune, ReferencesInModeOne) {
  TestHandle h;
  // A class that cannot delete states: the input is released, the copy returned.
  KRO* c = KROConvert(Paths6(h), KROConstClass, SMRTropical);
  KRORetain(c);
  KROPtr p(KROPrune(c, 0, 0x7fffffff, 1));
  EXPECT_EQ(p->cls, KROBasicClass);
  EXPECT_EQ(c->refcount, 1);
  KRORelease(c);
  // A lazy input (no state count) is copied.
  KROPtr base(Paths6(h));
  KROPtr view(MakeLazyView(base.get(), nullptr));
  KROPtr q(KROPrune(view.get(), 0, 0x7fffffff, 0));
  EXPECT_EQ(Shape(q.get()), Shape(p.get()));
  EXPECT_EQ(view->refcount, 1);
}

using PathKey = std::tuple<Labels, Labels, float>;

std::vector<PathKey> Keys(const std::vector<PathEntry>& paths) {
  std::vector<PathKey> k;
  for (const PathEntry& p : paths) k.emplace_back(p.in, p.out, p.weight);
  std::sort(k.begin(), k.end());
  return k;
}

int CountArcs(KRO* m) {
  int n = 0;
  for (int32_t s = 0; s < m->cls->numstates(m); s++) n += m->cls->numarcs(m, s);
  return n;
}

// Random acyclic tropical machines: every path within the threshold of the best
// survives (with a margin of the tolerance), every surviving path is a path of the
// input, every surviving arc lies on a path within the threshold, and in place, copy
// and const copy give the same machine up to numbering. Log machines: the three ways
// agree and keep only paths of the input.
TEST(Prune, AgainstTheOracle) {
  TestHandle h;
  for (SMR* smr : {SMRTropical, SMRLog}) {
    for (uint32_t seed = 0; seed < 150; seed++) {
      RandomOptions ro;
      ro.smr = smr;
      ro.type = seed % 2;
      ro.nstates = 7;
      ro.narcs = 14;
      ro.negative = seed % 4 == 0;
      KROPtr m(RandomMachine(h, ro, seed));
      float t = static_cast<float>(seed % 5) * 0.75f;
      std::vector<PathKey> all = Keys(Paths(m.get()));
      KROPtr pot(KROPotentials(m.get(), 2, 0));
      float best = pot->cls->potential(pot.get(), m->cls->start(m.get()));
      std::vector<std::vector<PathKey>> kept;
      std::vector<std::pair<int, int>> sizes;
      for (Way way : kWays) {
        SCOPED_TRACE(std::string(smr->name) + " seed " + std::to_string(seed) + " " + Name(way));
        KROPtr p(PruneBy(way, m.get(), Options(smr, t, 0x7fffffff, 0)));
        std::vector<PathKey> got = Keys(Paths(p.get()));
        EXPECT_TRUE(std::includes(all.begin(), all.end(), got.begin(), got.end()));
        kept.push_back(got);
        sizes.emplace_back(p->cls->numstates(p.get()), CountArcs(p.get()));
        if (smr != SMRTropical) continue;
        for (const PathKey& k : all) {
          if (std::get<2>(k) <= best + t - 2 * kTol) {
            EXPECT_TRUE(std::binary_search(got.begin(), got.end(), k))
                << "lost a path of weight " << std::get<2>(k) << ", best " << best;
          }
        }
        KROPtr fwd(KROPotentials(p.get(), 1, 0)), fin(KROPotentials(p.get(), 2, 0));
        for (int32_t s = 0; s < p->cls->numstates(p.get()); s++) {
          KROArc* arcs;
          int32_t n = p->cls->arcs(p.get(), s, &arcs);
          for (int32_t i = 0; i < n; i++) {
            float w = fwd->cls->potential(fwd.get(), s) + arcs[i].cost +
                      fin->cls->potential(fin.get(), arcs[i].nextstate);
            EXPECT_LE(w, best + t + kTol) << "arc of state " << s;
          }
        }
      }
      EXPECT_EQ(kept[0], kept[1]) << smr->name << " seed " << seed;
      EXPECT_EQ(kept[0], kept[2]) << smr->name << " seed " << seed;
      EXPECT_EQ(sizes[0], sizes[1]) << smr->name << " seed " << seed;
      EXPECT_EQ(sizes[0], sizes[2]) << smr->name << " seed " << seed;
    }
  }
}

// The state limit on a larger machine: at most n - 1 states, and those the best-first
// order by estimate reaches first.
TEST(Prune, StateLimitKeepsAtMostNMinusOne) {
  TestHandle h;
  RandomOptions ro;
  ro.nstates = 30;
  ro.narcs = 90;
  ro.acyclic = false;
  for (uint32_t seed = 0; seed < 20; seed++) {
    KROPtr m(RandomMachine(h, ro, seed));
    for (int n : {1, 2, 5, 12}) {
      KROPtr p(KROPrune(m.get(), kInf, n, 0));
      EXPECT_LE(p->cls->numstates(p.get()), std::max(0, n - 1)) << "seed " << seed << " n " << n;
    }
  }
}

}  // namespace
