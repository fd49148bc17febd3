/*
 * Checks trimming with KROConnect and KROOptConnect: the result keeps the states on paths from the
 * start to a final state, renumbered in their old order. Modes 0, 2 and -1 return a new machine
 * and leave the input as it was. Mode 1 hands back the input itself when its class can delete
 * states, or else releases it and returns a basic copy. keep_all_roots also keeps states the start
 * does not reach but that reach a final state, and an arc filter limits which arcs count in both
 * directions. KROPartialCopy and KRONZeroArcFilt are checked on their own, and random machines
 * against the path oracle.
 */
#include "shortest/connect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "ops/equiv.h"
#include "support/lazy_view.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// 0 -> 1 (final); 2 -> 1 reaches a final state but not from the start; 0 -> 3 is a
// dead end; 4 stands alone.
const std::vector<ArcSpec> sample = {{0, 1, 1, 0.5f, 1}, {2, 2, 2, 1, 1}, {0, 3, 3, 2, 3}};

struct ConnectCase {
  const char* name;
  int nstates, start;
  std::vector<ArcSpec> arcs;
  std::vector<std::pair<int, float>> finals;
  int keep_all_roots;
  KROArcFilterFunc filter;
  const char* want;
};

// In the renumbered-start row input state 1 is dropped, so start 2 becomes 1; with KRONZeroArcFilt
// the INFINITY arcs (tropical zero) are not followed, so final state 1 is lost and state 2 becomes
// 1.
TEST(Connect, Trims) {
  // In the filter row the 1:1 arc out of the start does not count, so the start reaches no final
  // state (start -1), while state 1, which reaches state 2 by the 0:0 arc, stays as a root.
  const ConnectCase cases[] = {
      {"only states on successful paths", 5, 0, sample, {{1, 0}}, 0, KROAnyArcFilt,
       "type 0 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:1/0.5 -> 1\n"
       "1 final=0 pot=0\n"},
      {"keeping every root", 5, 0, sample, {{1, 0}}, 1, KROAnyArcFilt,
       "type 0 start 0\n"
       "0 final=Infinity pot=0\n"
       "  1:1/0.5 -> 1\n"
       "1 final=0 pot=0\n"
       "2 final=Infinity pot=0\n"
       "  2:2/1 -> 1\n"},
      {"renumbered start", 3, 2, {{2, 1, 1, 0, 0}, {1, 1, 1, 0, 0}}, {{0, 0}}, 0, KROAnyArcFilt,
       "type 0 start 1\n"
       "0 final=0 pot=0\n"
       "1 final=Infinity pot=0\n"
       "  1:1/0 -> 0\n"},
      {"arcs of weight zero are not followed", 3, 0,
       {{0, 1, 1, INFINITY, 1}, {0, 2, 2, 1, 2}, {2, 3, 3, INFINITY, 1}}, {{1, 0}, {2, 0}}, 0,
       KRONZeroArcFilt,
       "type 0 start 0\n"
       "0 final=Infinity pot=0\n"
       "  2:2/1 -> 1\n"
       "1 final=0 pot=0\n"},
      {"a filter also stops coaccessibility", 3, 0, {{0, 1, 1, 0, 1}, {1, 0, 0, 0, 2}},
       {{2, 0}}, 1, KROIEpsArcFilt,
       "type 0 start -1\n"
       "0 final=Infinity pot=0\n"
       "  0:0/0 -> 1\n"
       "1 final=0 pot=0\n"},
      {"states without start state", 2, -1, {{0, 1, 1, 0, 1}}, {{1, 0}}, 0, KROAnyArcFilt,
       "type 0 start -1\n"},
      {"no states", 0, -1, {}, {}, 0, KROAnyArcFilt, "type 0 start -1\n"},
      {"no final state", 2, 0, {{0, 1, 1, 0, 1}}, {}, 1, KROAnyArcFilt, "type 0 start -1\n"},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHandle h;
    // Every mode must print the same text; a fresh input is built for each, since mode 1 takes the
    // input it is given.
    for (int mode : {0, 1, 2, -1}) {
      KRO* in = MakeBasic(h, 0, SMRTropical, c.nstates, c.start, c.arcs, c.finals);
      std::string before = Describe(in);
      KROConnectOptions opts;
      KRODefaultConnectOptions(&opts);
      opts.mode = mode;
      opts.keep_all_roots = c.keep_all_roots;
      opts.filter = c.filter;
      KROPtr out(KROOptConnect(in, &opts));
      EXPECT_EQ(Describe(out.get()), c.want) << "mode " << mode;
      uint32_t known = 0;
      uint32_t props = out->cls->props(out.get(), &known);
      // The result must have the connected bit both known and set.
      EXPECT_TRUE(known & props & KRO_PROP_CONNECTED) << "mode " << mode;
      if (mode == 1) {
        EXPECT_EQ(out.get(), in) << "changed in place";
      } else {
        EXPECT_NE(out.get(), in);
        EXPECT_EQ(Describe(in), before) << "the input is left alone";
        // Only the modes other than 1 leave the caller holding in.
        KRORelease(in);
      }
    }
  }
}

TEST(Connect, ModeOneOnAClassThatCannotDeleteStates) {
  TestHandle h;
  KROPtr base(MakeBasic(h, 0, SMRTropical, 5, 0, sample, {{1, 0}}));
  // The view holds a reference to base, as the refcount of 2 shows.
  KRO* view = MakeLazyView(base.get(), nullptr, true);
  ASSERT_EQ(base->refcount, 2);
  // The view's class cannot delete states, so mode 1 builds a basic result and releases the view,
  // which drops base back to one reference.
  KROPtr out(KROConnect(view, 1));
  EXPECT_EQ(out->cls, KROBasicClass);
  EXPECT_EQ(base->refcount, 1) << "the view was released";
  EXPECT_EQ(Describe(out.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n"
            "  1:1/0.5 -> 1\n"
            "1 final=0 pot=0\n");
  // A class without numstates knows only the states below the highest id it has
  // discovered: the lone state 4 stays unknown, state 2 is a further root.
  KRO* lazy = MakeLazyView(base.get(), nullptr, false);
  KROConnectOptions opts;
  KRODefaultConnectOptions(&opts);
  opts.mode = 1;
  opts.keep_all_roots = 1;
  KROPtr out2(KROOptConnect(lazy, &opts));
  EXPECT_EQ(Describe(out2.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n"
            "  1:1/0.5 -> 1\n"
            "1 final=0 pot=0\n"
            "2 final=Infinity pot=0\n"
            "  2:2/1 -> 1\n");
  // The second view was released the same way.
  EXPECT_EQ(base->refcount, 1);
}

TEST(Connect, ConnectedMachineIsCopiedWhole) {
  TestHandle h;
  // An already connected machine survives mode 0 whole: its log weights, the final weight 0.25 and
  // the potential 4 on state 1 all reappear in the basic copy.
  KROPtr in(MakeBasic(h, 1, SMRLog, 3, 0, {{0, 1, 2, 0.5f, 1}, {1, 0, 3, 1, 2}}, {{2, 0.25f}}));
  in->cls->setpotential(in.get(), 1, 4);
  KROPtr out(KROConnect(in.get(), 0));
  EXPECT_EQ(Describe(out.get()), Describe(in.get()));
  EXPECT_EQ(out->cls, KROBasicClass);
}

TEST(Connect, PartialCopy) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 1, SMRTropical, 4, 1,
                      {{0, 1, 1, 1, 2}, {0, 2, 2, 2, 1}, {2, 3, 4, 3, 0}, {3, 5, 5, 5, 3}},
                      {{2, 1.5f}}));
  in->cls->setpotential(in.get(), 2, 7);
  // Listed states 0 and 2 become 0 and 1 in list order; only arcs between listed states are kept,
  // old state 2's final weight 1.5 and potential 7 go along, and the unlisted start 1 leaves start
  // -1.
  int list[] = {0, 2};
  KROPtr out(KROPartialCopy(in.get(), KROBasicClass, list, 2));
  EXPECT_EQ(Describe(out.get()),
            "type 1 start -1\n"
            "0 final=Infinity pot=0\n"
            "  1:1/1 -> 1\n"
            "1 final=1.5 pot=7\n"
            "  3:4/3 -> 0\n");
  // Listing the start 1 makes new state 0 the start; old state 3 keeps its self-loop as state 1.
  int with_start[] = {1, 3};
  KROPtr out2(KROPartialCopy(in.get(), KROBasicClass, with_start, 2));
  EXPECT_EQ(Describe(out2.get()),
            "type 1 start 0\n"
            "0 final=Infinity pot=0\n"
            "1 final=Infinity pot=0\n"
            "  5:5/5 -> 1\n");
  KROPtr none(KROPartialCopy(in.get(), KROBasicClass, nullptr, 0));
  EXPECT_EQ(Describe(none.get()), "type 1 start -1\n");
  // A listed state outside 0..3 is reported with its value and the function name.
  int bad[] = {0, 9};
  EXPECT_EQ(ErrorOf([&] { KRORelease(KROPartialCopy(in.get(), KROBasicClass, bad, 2)); }),
            "bad state, 9, in the list of states -- KROPartialCopy");
}

// Every state accessible and coaccessible, computed afresh.
bool really_connected(SYSHandle* h, KRO* m) {
  // Copying into a basic machine and resetting the start leaves KROTest to work out the connection
  // property again.
  KROPtr copy(KROBasicClass->copy(m, KROBasicClass, h));
  copy->cls->setstart(copy.get(), copy->cls->start(copy.get()));  // forget known bits
  return KROTest(copy.get(), KRO_PROP_CONNECTED) != 0;
}

TEST(Connect, RandomMachinesKeepTheirRelation) {
  TestHandle h;
  for (SMR* smr : AllSemirings()) {
    for (uint32_t seed = 0; seed < 120; seed++) {
      RandomOptions opts;
      opts.smr = smr;
      // Types alternate, arc counts run from 0 to 9, and some arcs get zero weight.
      opts.type = seed % 2;
      opts.nstates = 2 + seed % 7;
      opts.narcs = static_cast<int>(seed % 10);
      opts.zero_prob = 0.1;
      KROPtr in(RandomMachine(h, opts, seed));
      Relation want = Enumerate(in.get());
      KROPtr copied(KROConnect(in.get(), 0));
      KROPtr copy_of_in(KROBasicClass->copy(in.get(), KROBasicClass, h));
      // release hands the copy over to mode 1, whose result takes ownership of it.
      KROPtr inplace(KROConnect(copy_of_in.release(), 1));
      // The in-place and copying modes must build the same machine, state numbers included.
      ASSERT_EQ(Describe(inplace.get()), Describe(copied.get())) << "seed " << seed;
      ASSERT_TRUE(SameRelation(want, Enumerate(copied.get()), smr)) << "seed " << seed;
      ASSERT_TRUE(really_connected(h, copied.get()))
          << "seed " << seed << "\n" << Describe(copied.get());
      // Trimming arcs of weight zero may drop more, never change the relation.
      KROConnectOptions o;
      KRODefaultConnectOptions(&o);
      o.filter = KRONZeroArcFilt;
      KROPtr nonzero(KROOptConnect(in.get(), &o));
      ASSERT_TRUE(SameRelation(want, Enumerate(nonzero.get()), smr)) << "seed " << seed;
    }
  }
}

// KRONZeroArcFilt judges the weight by the machine's semiring: INFINITY is zero in the tropical
// semiring and 0 in the real one, so the same two arcs get opposite answers.
TEST(Connect, ZeroArcFilter) {
  TestHandle h;
  KROPtr t(MakeBasic(h, 0, SMRTropical, 1, 0, {}, {}));
  // The initializers put the weight third, after the two labels.
  KROArc zero_cost = {1, 1, 0, 0}, infinite = {1, 1, INFINITY, 0};
  EXPECT_EQ(KRONZeroArcFilt(t.get(), 0, &zero_cost), 1);
  EXPECT_EQ(KRONZeroArcFilt(t.get(), 0, &infinite), 0);
  KROPtr r(MakeBasic(h, 0, SMRReal, 1, 0, {}, {}));
  EXPECT_EQ(KRONZeroArcFilt(r.get(), 0, &zero_cost), 0);
  EXPECT_EQ(KRONZeroArcFilt(r.get(), 0, &infinite), 1);
}

}  // namespace
