// kroequiv as a program: its usage text, usage and value errors, the precondition
// message, and its statuses (0 equivalent, 1 not, with the message only under -v).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Exact stderr text for -?, for an unknown option (after getopt's line) and for a machine count
// other than two.
const std::string usage =
    "KRO Version 4.0\n\nUsage: kroequiv [-opts] kro1 kro2 \n    \nOptions:\n"
    " -d delta       use (float) delta for approximation\n"
    " -v             verbose\n"
    " -?             this info/options\n";

TEST(EquivTools, StatusesAndMessages) {
  TestHandle h;
  // Builds a three-state machine with start 0 and only state 2 final at the given weight; type and
  // semiring vary so that the precondition can be broken in both ways.
  auto bytes = [&](int type, SMR* smr, std::vector<ArcSpec> arcs, float final) {
    KROPtr m(MakeBasic(h, type, smr, 3, 0, arcs, {{2, final}}));
    return MachineBytes(m.get());
  };
  // a: 0 -1/1-> 1 -2/2-> 2 (final 0); b: the same weights spread otherwise; c: heavier
  // by 0.0004 and d by 0.002; const: a stored in the const class.
  const std::string a = bytes(0, SMRTropical, {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}}, 0);
  // a converted to the const class; its row against b shows that the class a machine is stored in
  // does not change the verdict.
  KROPtr ca(KROConvert(MachineFromBytes(a, h), KROImportClass("const", "test"), SMRTropical));
  CliFiles files = {
      {"a", a},
      {"b", bytes(0, SMRTropical, {{0, 1, 1, 3, 1}, {1, 2, 2, 0, 2}}, 0)},
      {"c", bytes(0, SMRTropical, {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}}, 0.0004f)},
      {"d", bytes(0, SMRTropical, {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}}, 0.002f)},
      {"t", bytes(1, SMRTropical, {{0, 1, 3, 1, 1}, {1, 2, 2, 2, 2}}, 0)},
      {"l", bytes(0, SMRLog, {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}}, 0)},
      {"const", MachineBytes(ca.get())},
  };
  // Printed only under -v; without -v a difference shows only as status 1.
  const std::string differ = "kroequiv: KRO's not equivalent\n";
  const std::string precondition =
      "kroequiv: ERROR: KRO's must be deterministic (epsilon-free) acceptors over the same "
      "semiring -- KROEquiv.\n";
  struct Row {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The tolerance rows bound the default delta between 0.0004 and 0.002: c (final 0.0004 heavier)
  // passes and d (0.002 heavier) fails without -d, d passes with -d 0.01, and with -d 0 or an
  // empty -d even c fails.
  const std::vector<Row> rows = {
      {"equal", {"a", "b"}, 0, ""},
      {"equal, verbose", {"-v", "a", "b"}, 0, ""},
      {"equal, stored as const", {"const", "b"}, 0, ""},
      {"within the tolerance", {"a", "c"}, 0, ""},
      {"beyond the tolerance", {"a", "d"}, 1, ""},
      {"beyond the tolerance, verbose", {"-v", "a", "d"}, 1, differ},
      {"a wider tolerance", {"-d", "0.01", "a", "d"}, 0, ""},
      {"-d 0 compares exactly", {"-v", "-d", "0", "a", "c"}, 1, differ},
      {"-d 0, equal weights", {"-d", "0", "a", "b"}, 0, ""},
      {"an empty -d reads as 0", {"-v", "-d", "", "a", "c"}, 1, differ},
      {"a negative -d", {"-d", "-0.5", "a", "b"}, 1, "kroequiv: bad float: '-d -0.5'\n"},
      {"-d nan", {"-d", "nan", "a", "b"}, 1, "kroequiv: bad float: '-d nan'\n"},
      {"-d that is no number", {"-d", "0.5x", "a", "b"}, 1, "kroequiv: bad float: '-d 0.5x'\n"},
      {"a transducer", {"-v", "a", "t"}, 1, precondition},
      {"two semirings", {"a", "l"}, 1, precondition},
      {"-?", {"-?"}, 1, usage},
      {"one machine", {"a"}, 1, usage},
      {"three machines", {"a", "a", "a"}, 1, usage},
      {"-F is no option", {"-F", "out", "a", "b"}, 1,
       "kroequiv: invalid option -- 'F'\n" + usage},
      {"missing file", {"a", "missing"}, 1,
       "kroequiv: ERROR: open failed, file=\"missing\" -- KROLoad.\n"},
  };
  // Each row runs with the full file set and gives only the status and stderr it expects.
  std::vector<CliCase> cases;
  for (const Row& r : rows) {
    std::vector<std::string> argv = r.args;
    argv.insert(argv.begin(), "kroequiv");
    cases.push_back(CliCase{.name = r.name, .argv = argv, .status = r.status, .err = r.err,
                            .files = files});
  }
  RunCliCases(cases);
}

}  // namespace
