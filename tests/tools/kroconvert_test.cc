// kroconvert as a program: usage, the class chosen by names and by letters in
// command-line order, semirings, unavailable classes, and round trips through every
// storage class (the written machine holds the same states, weights and arcs).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

const std::string usage =
    "KRO Version 4.0\n"
    "\n"
    "Usage: kroconvert [-opts] [kro] \n"
    "    \n"
    "Options:\n"
    " -f kroclass    set KRO class to \"kroclass\", one of:\n"
    "                  basic (default), const, const_indexed, const_input_indexed,\n"
    "                  const_output_indexed, epsilon, kro1, grouped, indexed,\n"
    "                  input_epsilon, input_grouped, input_indexed, output_epsilon,\n"
    "                  output_grouped, output_indexed, prune\n"
    " -s smr         set semiring to \"smr\", one of:\n"
    "                  boolean, log, real, trivial, tropical (default)\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

// Describe with the arcs of every state in sorted order: equal for two machines with
// the same states and weights whose arcs differ only in order.
std::string SortedDescribe(KRO* kro) {
  std::string text = Describe(kro), out;
  std::vector<std::string> arcs;
  auto flush = [&] {
    std::sort(arcs.begin(), arcs.end());
    for (auto& a : arcs) out += a;
    arcs.clear();
  };
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos) + 1;
    std::string line = text.substr(pos, end - pos);
    if (line.rfind("  ", 0) == 0) {
      arcs.push_back(line);
    } else {
      flush();
      out += line;
    }
    pos = end;
  }
  flush();
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct KroconvertTest : testing::Test {
  TestHandle h;
  // An acceptor (every class takes it) with epsilons, labels out of order, runs of
  // equal labels, a self-loop, two finals and a state without arcs; and a transducer
  // of the same shape for the classes indexed on one side.
  KROPtr source, transducer;
  std::string machine, tmachine;
  void SetUp() override {
    source.reset(MakeBasic(h, 0, SMRTropical, 4, 0,
                           {{0, 7, 7, 1.5f, 1},
                            {0, 0, 0, 0.25f, 2},
                            {0, 5, 5, 2.f, 1},
                            {0, 7, 7, 0.5f, 3},
                            {1, 3, 3, 1.f, 1},
                            {1, 0, 0, 4.f, 3},
                            {2, 9, 9, 0.f, 3}},
                           {{3, 0.f}, {1, 2.5f}}));
    transducer.reset(MakeBasic(h, 1, SMRTropical, 4, 0,
                               {{0, 7, 2, 1.5f, 1},
                                {0, 0, 3, 0.25f, 2},
                                {0, 5, 0, 2.f, 1},
                                {0, 7, 1, 0.5f, 3},
                                {1, 3, 3, 1.f, 1},
                                {1, 0, 0, 4.f, 3},
                                {2, 9, 4, 0.f, 3}},
                               {{3, 0.f}, {1, 2.5f}}));
    machine = MachineBytes(source.get());
    tmachine = MachineBytes(transducer.get());
  }
  // What the library writes for the source converted to cls and smr.
  std::string converted(const char* cls, const char* smr, const std::string* bytes = nullptr) {
    KRO* m = MachineFromBytes(bytes ? *bytes : machine, h);
    KROPtr r(KROConvert(m, KROImportClass(cls, "test"), SMRImport(smr, "test")));
    return MachineBytes(r.get());
  }
};

TEST_F(KroconvertTest, UsageAndErrors) {
  const CliFiles files = {{"m", machine}};
  auto row = [&](std::string name, std::vector<std::string> args, std::string err) {
    args.insert(args.begin(), "kroconvert");
    return CliCase{.name = name, .argv = args, .status = 1, .err = err, .files = files,
                   .absent = {"out"}};
  };
  auto unknown = [](const char* name, const char* source) {
    return std::string("kroconvert: ERROR: unknown KRO class: \"") + name + "\", source=\"" +
           source + "\" -- KROImportClass.\n";
  };
  RunCliCases({
      row("-?", {"-?"}, usage),
      row("-l has no handler", {"-l", "m"}, usage),
      row("unknown letter", {"-z", "m"}, "kroconvert: invalid option -- 'z'\n" + usage),
      row("missing class name", {"m", "-f"},
          "kroconvert: option requires an argument -- 'f'\n" + usage),
      row("two machines", {"m", "m"}, usage),
      row("unknown class name", {"-f", "nosuch", "-F", "out", "m"}, unknown("nosuch", "-f arg")),
      // -n is -f under another letter, down to the source named in the report.
      row("unknown class by -n", {"-n", "nosuch", "m"}, unknown("nosuch", "-f arg")),
      row("class names are resolved while parsing", {"-f", "nosuch", "-z"},
          unknown("nosuch", "-f arg")),
      row("unknown semiring", {"-s", "nosuch", "m"},
          "kroconvert: ERROR: unknown semiring: \"nosuch\", source=\"-s arg\" -- SMRImport.\n"),
      row("class names are case-sensitive", {"-f", "Prune", "m"}, unknown("Prune", "-f arg")),
      row("missing file", {"-F", "out", "missing"},
          "kroconvert: ERROR: open failed, file=\"missing\" -- KROLoad.\n"),
  });
}

// The class each command line selects, checked against the header of the written
// file; the bytes are those the library writes for the same conversion.
TEST_F(KroconvertTest, ClassLetterOrder) {
  struct Row {
    std::vector<std::string> args;
    const char* cls;
    bool same = true;  // false: the class changes the machine (kro1 moves final weights)
  };
  const Row rows[] = {
      {{}, "basic"},
      {{"-b"}, "basic"},
      {{"-c"}, "const"},
      {{"-e"}, "epsilon"},
      {{"-g"}, "grouped"},
      {{"-i"}, "indexed"},
      {{"-I"}, "input_indexed"},
      {{"-O"}, "output_indexed"},
      {{"-c", "-i"}, "const_indexed"},
      {{"-c", "-I"}, "const_input_indexed"},
      {{"-c", "-O"}, "const_output_indexed"},
      {{"-e", "-I"}, "input_epsilon"},
      {{"-e", "-O"}, "output_epsilon"},
      {{"-e", "-i"}, "indexed"},
      {{"-g", "-I"}, "input_grouped"},
      {{"-g", "-O"}, "output_grouped"},
      {{"-g", "-i"}, "indexed"},
      {{"-I", "-c"}, "const"},
      {{"-i", "-c"}, "const"},
      {{"-O", "-g"}, "grouped"},
      {{"-c", "-I", "-O"}, "output_indexed"},
      {{"-c", "-i", "-I"}, "input_indexed"},
      {{"-f", "const", "-I"}, "const_input_indexed"},
      {{"-I", "-f", "const"}, "const"},
      {{"-n", "epsilon", "-O"}, "output_epsilon"},
      {{"-f", "grouped", "-I"}, "input_grouped"},
      {{"-f", "const_indexed", "-I"}, "input_indexed"},
      {{"-c", "-b"}, "basic"},
      {{"-c", "-f", "basic", "-O"}, "output_indexed"},
      {{"-f", "input_epsilon"}, "input_epsilon"},
      {{"-f", "output_grouped"}, "output_grouped"},
      {{"-n", "const_output_indexed"}, "const_output_indexed"},
      {{"-P"}, "prune"},
      {{"-1"}, "kro1", false},
      {{"-c", "-P"}, "prune"},
      {{"-P", "-c"}, "const"},
      {{"-1", "-b"}, "basic"},
      {{"-P", "-I"}, "input_indexed"},
      {{"-1", "-i"}, "indexed"},
      {{"-P", "-O"}, "output_indexed"},
      {{"-f", "prune"}, "prune"},
      {{"-n", "kro1"}, "kro1", false},
      {{"-f", "kro1", "-P"}, "prune"},
      {{"-f", "edit"}, "edit"},
      {{"-P", "-n", "edit"}, "edit"},
      {{"-f", "edit", "-I"}, "input_indexed"},
  };
  for (const Row& r : rows) {
    std::string name = "kroconvert";
    for (auto& a : r.args) name += " " + a;
    SCOPED_TRACE(name);
    std::vector<std::string> argv = {"kroconvert"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    argv.push_back("m");
    ChildResult res = RunCli(argv, "", {{"m", machine}});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.out, converted(r.cls, "tropical"));
    KROPtr out(MachineFromBytes(res.out, h));
    EXPECT_STREQ(out->cls->name, r.cls);
    EXPECT_EQ(out->smr, SMRTropical);
    if (r.same) {
      EXPECT_EQ(SortedDescribe(out.get()), SortedDescribe(source.get()));
    }
  }
}

// A transducer goes into the classes indexed on one side only; the classes that search
// both sides refuse it.
TEST_F(KroconvertTest, TransducerClasses) {
  struct Row {
    std::vector<std::string> args;
    const char* cls;
    bool refused;
  };
  const Row rows[] = {
      {{"-I"}, "input_indexed", false},
      {{"-O"}, "output_indexed", false},
      {{"-c", "-I"}, "const_input_indexed", false},
      {{"-c", "-O"}, "const_output_indexed", false},
      {{"-e", "-I"}, "input_epsilon", false},
      {{"-g", "-O"}, "output_grouped", false},
      {{"-c"}, "const", false},
      {{"-i"}, "indexed", true},
      {{"-c", "-i"}, "const_indexed", true},
      {{"-e"}, "epsilon", true},
      {{"-g"}, "grouped", true},
  };
  for (const Row& r : rows) {
    std::string name = "kroconvert";
    for (auto& a : r.args) name += " " + a;
    SCOPED_TRACE(name);
    std::vector<std::string> argv = {"kroconvert"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    argv.push_back("t");
    ChildResult res = RunCli(argv, "", {{"t", tmachine}});
    if (r.refused) {
      EXPECT_EQ(res.status, 1);
      EXPECT_EQ(res.out, "");
      EXPECT_EQ(res.err, std::string("kroconvert: ERROR: KRO must be an acceptor for class \"") +
                             r.cls + "\".\n");
      continue;
    }
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, converted(r.cls, "tropical", &tmachine));
    KROPtr out(MachineFromBytes(res.out, h));
    EXPECT_STREQ(out->cls->name, r.cls);
    EXPECT_EQ(SortedDescribe(out.get()), SortedDescribe(transducer.get()));
  }
}

// A chain through every storage class, each step converting the previous step's
// output, and from every step back to basic: the machine survives each conversion.
// Steps alternate between standard input and standard output and files (-F), so both
// paths of the program are used.
TEST_F(KroconvertTest, RoundTrips) {
  const char* chain[] = {"const",         "indexed",       "const_indexed", "input_indexed",
                         "const_input_indexed", "output_indexed", "const_output_indexed",
                         "epsilon",       "input_epsilon", "output_epsilon", "grouped",
                         "input_grouped", "output_grouped", "prune", "edit", "basic"};
  const std::string want = SortedDescribe(source.get());
  std::string bytes = machine;
  bool use_files = false;
  for (const char* to : chain) {
    SCOPED_TRACE(to);
    std::string out;
    ChildResult step;
    if (use_files) {
      step = RunCli({"kroconvert", "-f", to, "-F", "out", "in"}, "", {{"in", bytes}}, nullptr,
                    [&](const std::string& dir) { out = ReadFile(dir + "/out"); });
      EXPECT_EQ(step.out, "");
    } else {
      step = RunCli({"kroconvert", "-f", to}, bytes, {});
      out = step.out;
    }
    use_files = !use_files;
    ASSERT_EQ(step.status, 0) << step.err;
    KROPtr mid(MachineFromBytes(out, h));
    EXPECT_STREQ(mid->cls->name, to);
    EXPECT_EQ(SortedDescribe(mid.get()), want);
    ChildResult back = RunCli({"kroconvert", "-b"}, out, {});
    ASSERT_EQ(back.status, 0) << back.err;
    KROPtr basic(MachineFromBytes(back.out, h));
    EXPECT_STREQ(basic->cls->name, "basic");
    EXPECT_EQ(SortedDescribe(basic.get()), want);
    bytes = out;
  }
}

// The string classes take a machine's single path; kro1 moves weighted finals onto
// epsilon arcs into one extra final state. Both convert back to basic.
TEST_F(KroconvertTest, StringAndLegacyClasses) {
  KROPtr linear(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 3, 3, 0.5f, 1}, {1, 200, 200, 1.f, 2}},
                          {{2, 0.25f}}));
  const std::string l = MachineBytes(linear.get());
  const CliFiles files = {{"m", machine}, {"l", l}};
  auto refused = [&](std::string name, std::vector<std::string> args, std::string err) {
    args.insert(args.begin(), "kroconvert");
    return CliCase{.name = name, .argv = args, .status = 1,
                   .err = "kroconvert: ERROR: " + err + ".\n", .files = files};
  };
  RunCliCases({
      refused("non-linear", {"-f", "int_string", "m"},
              "Cannot copy non-linear-string KRO -- str_copy"),
      refused("label wider than a char", {"-f", "char_string", "l"},
              "label 200 does not fit KRO class \"char_string\" -- str_copy"),
      {.name = "short string", .argv = {"kroconvert", "-f", "short_string", "l"},
       .out = converted("short_string", "tropical", &l), .files = files},
      {.name = "int string in the log semiring",
       .argv = {"kroconvert", "-n", "int_string", "-s", "log", "l"},
       .out = converted("int_string", "log", &l), .files = files},
  });
  struct Row {
    const char* cls;
    const char* back;  // the machine converted back to basic
  } rows[] = {
      {"short_string",
       "type 0 start 0\n0 final=Infinity pot=0\n  3:3/0 -> 1\n1 final=Infinity pot=0\n"
       "  200:200/0 -> 2\n2 final=0 pot=0\n"},
      {"kro1",
       "type 0 start 0\n0 final=Infinity pot=0\n  3:3/0.5 -> 1\n1 final=Infinity pot=0\n"
       "  200:200/1 -> 2\n2 final=Infinity pot=0\n  0:0/0.25 -> 3\n3 final=0 pot=0\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cls);
    ChildResult to = RunCli({"kroconvert", "-f", r.cls, "l"}, "", files);
    ASSERT_EQ(to.status, 0) << to.err;
    ChildResult back = RunCli({"kroconvert", "-b"}, to.out, {});
    ASSERT_EQ(back.status, 0) << back.err;
    KROPtr m(MachineFromBytes(back.out, h));
    EXPECT_EQ(Describe(m.get()), r.back);
  }
}

// Semirings: -s changes the semiring of the written machine, not its weights; a
// conversion to the machine's own class and semiring writes the input unchanged, also
// for a const machine read from a file.
TEST_F(KroconvertTest, SemiringsAndUnchangedMachines) {
  std::string as_const = converted("const", "tropical");
  const CliFiles files = {{"m", machine}, {"c", as_const}};
  RunCliCases({
      {.name = "no options", .argv = {"kroconvert", "m"}, .out = machine, .files = files},
      {.name = "standard input", .argv = {"kroconvert"}, .input = machine, .out = machine},
      {.name = "const unchanged", .argv = {"kroconvert", "c"}, .out = as_const, .files = files},
      {.name = "const by name", .argv = {"kroconvert", "-f", "const", "c"}, .out = as_const,
       .files = files},
      {.name = "-F", .argv = {"kroconvert", "-c", "-F", "out", "m"}, .files = files,
       .created = {{"out", as_const}}},
      {.name = "-s log", .argv = {"kroconvert", "-s", "log", "m"},
       .out = converted("basic", "log"), .files = files},
      {.name = "-s real -c", .argv = {"kroconvert", "-s", "real", "-c", "m"},
       .out = converted("const", "real"), .files = files},
      {.name = "-s log on const", .argv = {"kroconvert", "-s", "log", "c"},
       .out = converted("const", "log"), .files = files},
      {.name = "-s tropical -I", .argv = {"kroconvert", "-s", "tropical", "-I", "m"},
       .out = converted("input_indexed", "tropical"), .files = files},
  });
  // An edit machine has a class record of its own, which goes with it when the change
  // of semiring converts it through basic: it stays an edit machine, in the new semiring.
  {
    std::string edit = converted("edit", "tropical");
    ChildResult r = RunCli({"kroconvert", "-s", "log"}, edit, {});
    ASSERT_EQ(r.status, 0) << r.err;
    KROPtr m(MachineFromBytes(r.out, h));
    EXPECT_STREQ(m->cls->name, "edit");
    EXPECT_EQ(m->smr, SMRLog);
    EXPECT_EQ(SortedDescribe(m.get()), SortedDescribe(source.get()));
    EXPECT_EQ(RunCli({"kroconvert"}, edit, {}).out, edit);
  }
  ChildResult r = RunCli({"kroconvert", "-s", "log", "-g", "-O", "m"}, "", files);
  ASSERT_EQ(r.status, 0) << r.err;
  KROPtr m(MachineFromBytes(r.out, h));
  EXPECT_STREQ(m->cls->name, "output_grouped");
  EXPECT_EQ(m->smr, SMRLog);
  KROPtr back(KROConvert(m.release(), KROBasicClass, SMRTropical));
  EXPECT_EQ(SortedDescribe(back.get()), SortedDescribe(source.get()));
}

}  // namespace
