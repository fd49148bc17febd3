// The programs over machine files of the grammar classes: each prints, describes and
// converts a grammar file as it does the basic machine of the same content, and
// krocompose searches a failure machine through its phi arcs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"
#include "grammar/failure.h"
#include "grammar/pyledit.h"
#include "grammar/pylreplace.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

constexpr int PHI = 9;

TEST(GrammarPrograms, SameAsTheBasicMachine) {
  TestHandle h;
  // 0 -1/0-> 2, 0 -phi/1-> 1;  1 -2/2-> 2;  2 final.
  auto backoff = [&] {
    return MakeBasic(h, 0, SMRTropical, 3, 0,
                     {{0, 1, 1, 0, 2}, {0, PHI, PHI, 1, 1}, {1, 2, 2, 2, 2}}, {{2, 0}});
  };
  struct Row {
    const char* name;
    KRO* m;
  };
  std::vector<Row> rows;
  rows.push_back({"failure", PYLFailure(backoff(), PHI, 3)});
  rows.push_back({"pyledit", PYLEdit(backoff(), 1, 2, 0.5f, 1)});
  {
    KROPtr slot(backoff());
    auto** kros = DSTClrAlloc<KRO*>(h, 4);
    kros[3] = KRORetain(slot.get());
    KRO* top = MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 3, 3, 1, 1}, {0, 4, 4, 2, 1}}, {{1, 0}});
    rows.push_back({"pylreplace", PYLReplace(top, PYLCreateKroArray(kros, 4, h), 1)});
  }
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    KROPtr m(r.m);
    std::string file = MachineBytes(m.get());
    KROPtr basic(KROConvert(KRORetain(m.get()), KROBasicClass, SMRTropical));
    std::string twin = MachineBytes(basic.get());
    CliFiles files = {{"g.kro", file}, {"b.kro", twin}};
    for (std::vector<std::string> argv :
         {std::vector<std::string>{"kroprint"}, {"kroinfo", "-n"}, {"kroconvert", "-b"}}) {
      std::vector<std::string> a = argv, b = argv;
      a.push_back("g.kro");
      b.push_back("b.kro");
      ChildResult got = RunCli(a, "", files), want = RunCli(b, "", files);
      EXPECT_EQ(got.status, 0) << argv[0] << got.err;
      EXPECT_EQ(got.err, "") << argv[0];
      if (argv[0] == "kroinfo") {
        // Everything but the class line.
        auto rest = [](const std::string& s) { return s.substr(s.find('\n')); };
        EXPECT_EQ(rest(got.out), rest(want.out)) << argv[0];
        EXPECT_NE(got.out.find(r.name), std::string::npos);
      } else {
        EXPECT_EQ(got.out, want.out) << argv[0];
      }
    }
  }
}

// krocompose with a failure machine as the second operand follows its phi arcs: the
// string 2 is not at state 0 but one phi step away.
TEST(GrammarPrograms, ComposeWithAFailureMachine) {
  TestHandle h;
  KROPtr lm(PYLFailure(MakeBasic(h, 0, SMRTropical, 3, 0,
                                 {{0, 1, 1, 0, 2}, {0, PHI, PHI, 1, 1}, {1, 2, 2, 2, 2}}, {{2, 0}}),
                       PHI, 1));
  KROPtr str(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 2, 2, 0, 1}}, {{1, 0}}));
  CliFiles files = {{"lm.kro", MachineBytes(lm.get())}, {"s.kro", MachineBytes(str.get())}};
  ChildResult r = RunCli({"krocompose", "s.kro", "lm.kro"}, "", files);
  ASSERT_EQ(r.status, 0) << r.err;
  CliFiles out = {{"c.kro", r.out}};
  ChildResult p = RunCli({"kroprint", "c.kro"}, "", out);
  EXPECT_EQ(p.out, "0\t1\t2\t3\n1\t\n");
}

}  // namespace
