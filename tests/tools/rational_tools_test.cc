// krounion, kroconcat and kroclosure as programs: usage texts and errors, folds over one,
// two and three machines of several classes (the bytes the library operations write for
// the same inputs), the closure options, and failures of the operations themselves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "lazy/replace.h"
#include "ops/rational.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Prefix shared by all three usage texts.
const std::string banner = "KRO Version 4.0\n\n";
// Option list shared by krounion and kroconcat; neither takes any option but -F and -?.
const std::string fold_options =
    "    \nOptions:\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";
// The trailing space after "kro1 ..." is part of the expected bytes.
std::string fold_usage(const std::string& prog) {
  return banner + "Usage: " + prog + " [-opts] kro1 ... \n" + fold_options;
}
const std::string closure_usage = banner +
                                  "Usage: kroclosure [-opts] [kro] \n    \nOptions:\n"
                                  " -p             pos number of concatenations\n"
                                  " -F file        output KRO file (for non-POSIX systems)\n"
                                  " -?             info/options\n";

struct RationalToolsTest : testing::Test {
  TestHandle h;
  CliFiles inputs;
  void SetUp() override {
    // Acceptor with start state 0 and an arc 0→1 of cost 0.5. State 1 loops on label 2 with cost 1
    // and is final with weight 0.
    KROPtr a(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.5f, 1}, {1, 2, 2, 1, 1}}, {{1, 0}}));
    // Transducer with the cycle 0→1→2→0. The 1→2 arc has output label 0, and state 2 is final with
    // weight 0.25.
    KROPtr b(MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 3, 4, 1, 1}, {1, 5, 0, 0, 2}, {2, 6, 6, 2, 0}},
                       {{2, 0.25f}}));
    // One state that is both start and final (weight 1) and loops on label 7 with cost 3.
    KROPtr c(MakeBasic(h, 0, SMRTropical, 1, 0, {{0, 7, 7, 3, 0}}, {{0, 1}}));
    // The only log-semiring input, used to make the operations fail on mixed semirings.
    KROPtr l(MakeBasic(h, 0, SMRLog, 1, 0, {}, {{0, 0}}));
    KROPtr e(MakeBasic(h, 0, SMRTropical, 0, -1, {}, {}));
    std::string ab = MachineBytes(a.get());
    // Machine a in the const class, which the folds must convert.
    KROPtr k(KROConvert(MachineFromBytes(ab, h), KROConstClass, SMRTropical));
    // Passing 2 instead of the 1 used elsewhere makes the union delayed. WrittenMachines shows its
    // kind is 2.
    KROPtr r(KROUnion(a.get(), c.get(), 2));  // a delayed union, written as such
    inputs = {{"a", ab},
              {"b", MachineBytes(b.get())},
              {"c", MachineBytes(c.get())},
              {"l", MachineBytes(l.get())},
              {"e", MachineBytes(e.get())},
              {"k", MachineBytes(k.get())},
              {"r", MachineBytes(r.get())}};
  }
  // Looks up a fixture file by name.
  std::string file(const std::string& name) const {
    for (const auto& [n, bytes] : inputs)
      if (n == name) return bytes;
    return "";
  }
  // What the library writes for the fold of the named files.
  std::string fold(KRO* (*op)(KRO*, KRO*, int), const std::vector<std::string>& names) {
    // The accumulator is handed to op and replaced by its result; only the later operands are held
    // by KROPtr.
    KRO* acc = MachineFromBytes(file(names[0]), h);
    // Left fold: for {"a", "b", "c"} the result is op(op(a, b), c).
    for (size_t i = 1; i < names.size(); i++) {
      KROPtr b(MachineFromBytes(file(names[i]), h));
      acc = op(acc, b.get(), 1);
    }
    // With one name the loop does not run, and the loaded first machine is written back as it was.
    KROPtr out(acc);
    return MachineBytes(out.get());
  }
  // plus is 0 for the plain closure and 1 for -p.
  std::string closure(const std::string& name, int plus) {
    KROPtr out(KROClosure(MachineFromBytes(file(name), h), plus, 1));
    return MachineBytes(out.get());
  }
};

TEST_F(RationalToolsTest, UsageErrors) {
  std::vector<CliCase> cases;
  // Each program gets the same five error rows, with its own usage text.
  for (std::string p : {"krounion", "kroconcat", "kroclosure"}) {
    std::string u = p == "kroclosure" ? closure_usage : fold_usage(p);
    auto row = [&](std::string name, std::vector<std::string> args, std::string err) {
      args.insert(args.begin(), p);
      cases.push_back(CliCase{.name = p + " " + name, .argv = args, .status = 1, .err = err,
                              .files = inputs, .absent = {"out"}});
    };
    row("-?", {"-?"}, u);
    // -? wins over valid options and a machine, and out is never created.
    row("-? with a machine", {"-F", "out", "-?", "a"}, u);
    row("unknown letter", {"-x", "-F", "out", "a"}, p + ": invalid option -- 'x'\n" + u);
    row("-F without a file", {"a", "-F"}, p + ": option requires an argument -- 'F'\n" + u);
    row("missing file", {"-F", "out", "missing"},
        p + ": ERROR: open failed, file=\"missing\" -- KROLoad.\n");
  }
  // Folds need at least one machine, so an empty list prints the usage.
  cases.push_back(CliCase{.name = "krounion without machines", .argv = {"krounion"}, .status = 1,
                          .err = fold_usage("krounion")});
  cases.push_back(CliCase{.name = "kroconcat without machines", .argv = {"kroconcat", "-F", "out"},
                          .status = 1, .err = fold_usage("kroconcat"), .absent = {"out"}});
  cases.push_back(CliCase{.name = "kroclosure with two machines",
                          .argv = {"kroclosure", "a", "b"},
                          .status = 1,
                          .err = closure_usage,
                          .files = inputs});
  // -p takes no argument, so "a" and "b" are two machines, which kroclosure rejects.
  cases.push_back(CliCase{.name = "kroclosure -p takes no argument",
                          .argv = {"kroclosure", "-p", "a", "b"},
                          .status = 1,
                          .err = closure_usage,
                          .files = inputs});
  // The third operand fails to load, and the failure comes before anything is written to out.
  cases.push_back(CliCase{.name = "a later operand missing: nothing written",
                          .argv = {"kroconcat", "-F", "out", "a", "b", "missing"},
                          .status = 1,
                          .err = "kroconcat: ERROR: open failed, file=\"missing\" -- KROLoad.\n",
                          .files = inputs,
                          .absent = {"out"}});
  // The operation itself fails on the semirings after both files load, and the error names
  // KROUnion.
  cases.push_back(CliCase{.name = "krounion of two semirings",
                          .argv = {"krounion", "a", "l"},
                          .status = 1,
                          .err = "krounion: ERROR: Input KROs have different semirings -- KROUnion.\n",
                          .files = inputs});
  // The order is reversed, log first, so the check does not depend on which operand is tropical.
  cases.push_back(CliCase{.name = "kroconcat of two semirings",
                          .argv = {"kroconcat", "-F", "out", "l", "a"},
                          .status = 1,
                          .err = "kroconcat: ERROR: Input KROs have different semirings -- KROConcat.\n",
                          .files = inputs,
                          .absent = {"out"}});
  // Standard input is reported as file "stdin".
  cases.push_back(CliCase{.name = "kroclosure of a bad file",
                          .argv = {"kroclosure"},
                          .input = "nonsense",
                          .status = 1,
                          .err = "kroclosure: ERROR: bad KRO header, file=\"stdin\" -- KROLoad.\n"});
  RunCliCases(cases);
}

// Folds over one, two and three machines write what the library writes; one machine
// is written unchanged in content. Const inputs are converted, a delayed instance grows.
TEST_F(RationalToolsTest, Folds) {
  using Names = std::vector<std::string>;
  std::vector<CliCase> cases;
  struct Prog {
    std::string name;
    KRO* (*op)(KRO*, KRO*, int);
  };
  for (const Prog& p : {Prog{"krounion", KROUnion}, Prog{"kroconcat", KROConcat}}) {
    // The lists cover repeated operands, a const first operand, a delayed first operand and empty
    // machines on either side.
    for (const Names& names : {Names{"a"}, Names{"a", "b"}, Names{"a", "b", "c"}, Names{"b", "a", "b"},
                               Names{"k", "b"}, Names{"r", "b", "c"}, Names{"e", "a"}, Names{"a", "e"},
                               Names{"e", "e", "e"}}) {
      std::string label;
      for (const auto& n : names) label += " " + n;
      std::vector<std::string> argv = {p.name};
      argv.insert(argv.end(), names.begin(), names.end());
      cases.push_back(CliCase{.name = p.name + label, .argv = argv, .out = fold(p.op, names),
                              .files = inputs});
    }
    cases.push_back(CliCase{.name = p.name + " -F",
                            .argv = {p.name, "-F", "out", "a", "c"},
                            .files = inputs,
                            .created = {{"out", fold(p.op, {"a", "c"})}}});
    // "-" takes that operand from standard input, here b, which is folded with c.
    cases.push_back(CliCase{.name = p.name + " from standard input",
                            .argv = {p.name, "-", "c"},
                            .input = file("b"),
                            .out = fold(p.op, {"b", "c"}),
                            .files = inputs});
  }
  // A single machine comes out byte for byte as it went in.
  cases.push_back(
      CliCase{.name = "krounion of one machine", .argv = {"krounion", "b"}, .out = file("b"), .files = inputs});
  // Closure and -p closure for each class, including the empty and delayed machines.
  for (std::string n : {"a", "b", "e", "k", "r"}) {
    cases.push_back(CliCase{.name = "kroclosure " + n, .argv = {"kroclosure", n},
                            .out = closure(n, 0), .files = inputs});
    cases.push_back(CliCase{.name = "kroclosure -p " + n, .argv = {"kroclosure", "-p", n},
                            .out = closure(n, 1), .files = inputs});
  }
  // No machine is named, so kroclosure reads standard input and writes to out.
  cases.push_back(CliCase{.name = "kroclosure from standard input",
                          .argv = {"kroclosure", "-p", "-F", "out"},
                          .input = file("b"),
                          .files = inputs,
                          .created = {{"out", closure("b", 1)}}});
  RunCliCases(cases);
}

// The written machines themselves, checked by hand on small inputs.
TEST_F(RationalToolsTest, WrittenMachines) {
  // The start of a is kept. The state of c is appended as state 2, with final weight 1 and its
  // 7:7/3 loop, and is reached by a 0:0/0 arc from state 0.
  KROPtr u(MachineFromBytes(fold(KROUnion, {"a", "c"}), h));
  EXPECT_EQ(u->cls, KROBasicClass);
  EXPECT_EQ(Describe(u.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n  1:1/0.5 -> 1\n  0:0/0 -> 2\n"
            "1 final=0 pot=0\n  2:2/1 -> 1\n"
            "2 final=1 pot=0\n  7:7/3 -> 2\n");
  // The closure adds state 2 as the new start, with final weight 0 and a 0:0/0 arc to the old
  // start. The old final state 1 also gets a 0:0/0 arc back to 0.
  KROPtr s(MachineFromBytes(closure("a", 0), h));
  EXPECT_EQ(Describe(s.get()),
            "type 0 start 2\n"
            "0 final=Infinity pot=0\n  1:1/0.5 -> 1\n"
            "1 final=0 pot=0\n  2:2/1 -> 1\n  0:0/0 -> 0\n"
            "2 final=0 pot=0\n  0:0/0 -> 0\n");
  // A delayed instance given first stays one: the fold adds slots.
  KROPtr r(MachineFromBytes(fold(KROUnion, {"r", "b", "c"}), h));
  // Folding b and c into r leaves a delayed instance of kind 2 with 5 slots.
  EXPECT_EQ(kro_replace_kind(r.get()), 2);
  EXPECT_EQ(KROReplaceGetKroArray(r.get())->slots.count, 5);
}

}  // namespace
