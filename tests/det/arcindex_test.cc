// The arc index: merging by (input, output, destination) in order of first occurrence,
// through table growth and across clears, against a map of expected sums.
#include "det/arcindex.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "core/semiring.h"
#include "support/test_handle.h"

namespace {

TEST(ArcIndex, MergesParallelArcsInOrderOfFirstOccurrence) {
  TestHandle h;
  KROArcIndex x;
  ASSERT_TRUE(kro_arcindex_init(&x, h, SMRReal));
  // Rounds of different sizes reuse the same index: the first grows the table far
  // past its first size, the later ones must find it empty.
  for (int round : {3000, 5, 700, 0, 40}) {
    SCOPED_TRACE("round of " + std::to_string(round));
    using Key = std::tuple<int32_t, int32_t, int32_t>;
    std::map<Key, float> sums;
    std::vector<Key> order;
    for (int k = 0; k < 3 * round; k++) {
      // Keys repeat about three times; labels and destinations collide in pairs.
      int v = (k * 7919) % (round + 1);
      KROArc a = {v % 13, v % 11, 0.25f, v % 17 + (v / 2431) * 17};
      Key key{a.ilabel, a.olabel, a.nextstate};
      if (sums.emplace(key, 0.0f).second) order.push_back(key);
      sums[key] += a.cost;
      kro_arcindex_add(&x, a);
    }
    ASSERT_EQ(static_cast<size_t>(x.narcs), order.size());
    for (int32_t i = 0; i < x.narcs; i++) {
      const KROArc& a = x.arcs[i];
      Key key{a.ilabel, a.olabel, a.nextstate};
      EXPECT_EQ(key, order[i]) << "position " << i;
      EXPECT_EQ(a.cost, sums[key]) << "position " << i;
    }
    kro_arcindex_clear(&x);
    EXPECT_EQ(x.narcs, 0);
  }
  kro_arcindex_free(&x);
  EXPECT_EQ(h.live(), 0u);
}

}  // namespace
