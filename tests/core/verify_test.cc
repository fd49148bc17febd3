/*
 * Checks that KROVerify accepts well-formed machines and, for each kind of fault, raises one exact
 * message naming the bad value, the state and arc where it was found, and the source string passed
 * in.
 */
#include "core/verify.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/basic.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Each row builds a fresh machine and expects KROVerify's error text, where an empty message means
// nothing was raised. Start -1 passes only with zero states, and any other start must lie in [0,
// nstates). In the negative output label row, state 0's arc is valid, so the message reports state
// 1, arc 0.
TEST(Verify, OneFixturePerMessage) {
  struct Row {
    const char* name;
    int type;
    SMR* smr;
    int nstates, start;
    std::vector<ArcSpec> arcs;
    std::vector<std::pair<int, float>> finals;
    const char* message;
  } rows[] = {
      {"good acceptor", 0, SMRTropical, 2, 0, {{0, 1, 1, 0.5f, 1}}, {{1, 0}}, ""},
      {"empty machine", 0, SMRTropical, 0, -1, {}, {}, ""},
      {"bad type", 2, SMRTropical, 1, 0, {}, {}, "bad KRO type: 2, source=\"src\" -- KROVerify"},
      {"negative type", -1, SMRTropical, 1, 0, {}, {},
       "bad KRO type: -1, source=\"src\" -- KROVerify"},
      {"start in an empty machine", 0, SMRTropical, 0, 0, {}, {},
       "bad start state: 0, source=\"src\" -- KROVerify"},
      {"start out of range", 0, SMRTropical, 2, 2, {}, {},
       "bad start state: 2, source=\"src\" -- KROVerify"},
      {"no start with states", 0, SMRTropical, 2, -1, {}, {},
       "bad start state: -1, source=\"src\" -- KROVerify"},
      {"bad final", 0, SMRBoolean, 1, 0, {}, {{0, 0.5f}},
       "bad final cost, 0.5, for boolean semiring at state 0, source=\"src\" -- KROVerify"},
      {"negative input label", 1, SMRTropical, 2, 0, {{0, -1, 2, 0, 1}}, {},
       "bad input arc label, -1, from state 0, arc 0, source=\"src\" -- KROVerify"},
      {"negative output label", 1, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}, {1, 1, -3, 0, 0}}, {},
       "bad output arc label, -3, from state 1, arc 0, source=\"src\" -- KROVerify"},
      {"acceptor mismatch", 0, SMRTropical, 2, 0, {{0, 3, 4, 0, 1}}, {},
       "acceptor input arc label 3 and output arc label 4 do not match from state 0, arc 0, "
       "source=\"src\" -- KROVerify"},
      {"destination too large", 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}, {0, 1, 1, 0, 2}}, {},
       "bad destination state, 2, from state 0, arc 1, source=\"src\" -- KROVerify"},
      {"negative destination", 0, SMRTropical, 2, 0, {{1, 1, 1, 0, -1}}, {},
       "bad destination state, -1, from state 1, arc 0, source=\"src\" -- KROVerify"},
      {"bad arc cost", 0, SMRReal, 2, 0, {{0, 1, 1, -2.0f, 1}}, {},
       "bad arc cost, -2, for real semiring from state 0, arc 0, source=\"src\" -- KROVerify"},
  };
  for (const Row& r : rows) {
    TestHandle h;
    // Start is passed as -1 and installed afterwards through the class's setstart, so each row's
    // value, even an out-of-range one, is the one KROVerify checks.
    KRO* m = MakeBasic(h, r.type, r.smr, r.nstates, -1, r.arcs, r.finals);
    m->cls->setstart(m, r.start);
    EXPECT_EQ(ErrorOf([&] { KROVerify(m, "src"); }), r.message) << r.name;
    KRORelease(m);
  }
}

// A NaN potential is rejected. Only the prefix and the tail of the message are compared, since the
// digits printed for NaN are not pinned here.
TEST(Verify, BadPotential) {
  TestHandle h;
  KROPtr m(MakeBasic(h, 0, SMRLog, 1, 0, {}, {}));
  m->cls->setpotential(m.get(), 0, NAN);
  std::string msg = ErrorOf([&] { KROVerify(m.get(), "p"); });
  // rfind starting at position 0 returns 0 only when msg begins with the text, so this is a prefix
  // test.
  EXPECT_EQ(msg.rfind("bad potential, ", 0), 0u) << msg;
  EXPECT_NE(msg.find("for log semiring at state 0, source=\"p\" -- KROVerify"), std::string::npos);
}

}  // namespace
