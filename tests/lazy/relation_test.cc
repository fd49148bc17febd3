// The weighted relation of random small machines before and after each unary
// operation, eager and lazy, against what the operation must do to the relation:
// projection keeps one string on both sides, inversion exchanges the sides, reversal
// reverses both strings, and arc sorting and arc sum keep the relation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/basic.h"
#include "core/semiring.h"
#include "det/arcsum.h"
#include "lazy/arcsort.h"
#include "lazy/project.h"
#include "lazy/reverse.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

using KeyMap = std::function<std::pair<Labels, Labels>(const Labels& in, const Labels& out)>;

// The relation with every key rewritten, weights of keys that meet summed.
Relation Mapped(const Relation& r, SMR* smr, const KeyMap& f) {
  Relation out;
  for (const auto& [key, w] : r) {
    auto k = f(key.first, key.second);
    auto it = out.find(k);
    if (it == out.end())
      out.emplace(k, w);
    else
      it->second = smr->plus(smr, it->second, w);
  }
  std::erase_if(out, [smr](const auto& e) { return smr->equal(smr, e.second, smr->zero); });
  return out;
}

Labels Reversed(Labels l) {
  std::reverse(l.begin(), l.end());
  return l;
}

TEST(UnaryRelation, RandomMachines) {
  const KeyMap input = [](const Labels& i, const Labels&) { return std::pair{i, i}; };
  const KeyMap output = [](const Labels&, const Labels& o) { return std::pair{o, o}; };
  const KeyMap swap = [](const Labels& i, const Labels& o) { return std::pair{o, i}; };
  const KeyMap reverse = [](const Labels& i, const Labels& o) {
    return std::pair{Reversed(i), Reversed(o)};
  };
  const KeyMap same = [](const Labels& i, const Labels& o) { return std::pair{i, o}; };
  struct Row {
    const char* name;
    std::function<KRO*(KRO*, int)> op;
    const KeyMap* map;
    bool lazy;
  };
  const Row rows[] = {
      {"input projection", [](KRO* m, int mode) { return KROProject(m, 1, mode); }, &input,
       true},
      {"output projection", [](KRO* m, int mode) { return KROProject(m, 2, mode); }, &output,
       true},
      {"inversion", [](KRO* m, int mode) { return KROInvert(m, mode); }, &swap, true},
      {"reversal", [](KRO* m, int) { return KROReverse(m, 0); }, &reverse, false},
      {"arc sort", [](KRO* m, int mode) { return KROArcSort(m, KROOLabelCmp, nullptr, mode); },
       &same, true},
      {"arc sum", [](KRO* m, int mode) { return KROArcSum(m, mode); }, &same, false},
  };
  TestHandle h;
  for (SMR* smr : AllSemirings()) {
    for (int type : {0, 1}) {
      for (uint32_t seed = 0; seed < 40; seed++) {
        RandomOptions opts;
        opts.type = type;
        opts.smr = smr;
        opts.nstates = 1 + static_cast<int>(seed % 6);
        opts.start = seed % 13 != 5;
        opts.zero_prob = seed % 3 == 0 ? 0.2 : 0.0;
        KROPtr in(RandomMachine(h, opts, seed));
        Relation rel = Enumerate(in.get());
        for (const Row& row : rows) {
          Relation want = Mapped(rel, smr, *row.map);
          for (int mode : {0, 2}) {
            if (mode == 2 && !row.lazy) continue;
            KROPtr out(row.op(in.get(), mode));
            EXPECT_TRUE(SameRelation(want, Enumerate(out.get()), smr))
                << row.name << " in mode " << mode << ", " << smr->name << ", type " << type
                << ", seed " << seed << "\n" << Describe(in.get());
          }
        }
      }
    }
  }
}

}  // namespace
