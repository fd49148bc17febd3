// krocompilestrings as a program: one string machine per line in every class and
// semiring, symbol tables with and without a fallback, the line-length limit, every
// message, and machines handed on while the input is still open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/cli.h"
#include "support/every_class.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

const std::string usage =
    "Usage: krocompilestrings [-opts] [file]\n"
    "    \n"
    "Options:\n"
    " -i symbols     arc symbols\n"
    " -u symbol      unknown symbol\n"
    " -f kroclass    set KRO class to \"kroclass\", one of:\n"
    "                  basic (default), const, const_indexed, const_input_indexed,\n"
    "                  const_output_indexed, epsilon, kro1, grouped, indexed,\n"
    "                  input_epsilon, input_grouped, input_indexed, output_epsilon,\n"
    "                  output_grouped, output_indexed, prune\n"
    " -s smr         set semiring to \"smr\", one of:\n"
    "                  boolean, log, real, trivial, tropical (default)\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

struct CompileStringsTest : testing::Test {
  TestHandle h;
  DefaultHandleGuard guard{h};

  // The archive member for a line of these labels: a chain 0 -> 1 -> ... with the
  // semiring's one on every arc and as the last state's final cost.
  std::string chain(const std::vector<int>& labels, const char* cls = "basic",
                    SMR* smr = SMRTropical) {
    std::vector<ArcSpec> arcs;
    int n = static_cast<int>(labels.size());
    for (int i = 0; i < n; i++) arcs.push_back({i, labels[i], labels[i], smr->one, i + 1});
    KRO* m = MakeBasic(h, 0, smr, n + 1, 0, arcs, {{n, smr->one}});
    KROPtr c(KROConvert(m, KROImportClass(cls, "test"), smr));
    return MachineBytes(c.get());
  }
};

struct CompileStringsEveryClass : CompileStringsTest,
                                  testing::WithParamInterface<const KROClassName*> {};

TEST_P(CompileStringsEveryClass, OneMachinePerLineInEverySemiring) {
  const std::string text = "3 1 4\n\n  1\t5 9 \n0x1f 010\n";
  const std::vector<std::vector<int>> lines = {{3, 1, 4}, {}, {1, 5, 9}, {31, 8}};
  // The string classes cannot hold the empty string (length 0 is the empty language),
  // so for them the empty line is left out here and refused below; nor anything in the
  // trivial semiring, whose one is its zero, so that no path ends in a final state.
  const std::string nonempty_text = "3 1 4\n  1\t5 9 \n0x1f 010\n";
  const KROClassName* e = GetParam();
  bool strings = e->cls->id >= 21 && e->cls->id <= 23;
  for (SMR* smr : {SMRTropical, SMRLog, SMRReal, SMRBoolean, SMRTrivial}) {
    if (strings && smr == SMRTrivial) continue;
    SCOPED_TRACE(smr->name);
    ChildResult r = RunCli({"krocompilestrings", "-f", e->name, "-s", smr->name},
                           strings ? nonempty_text : text, {});
    // A class that cannot be converted into (a failure class needs its phi label) is
    // refused with the conversion's error.
    if (!KROTestClass(e->cls, KRO_CAN_COPY)) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "krocompilestrings: ERROR: no \"copy\" method specified for KRO class \"" +
                           std::string(e->name) + "\".\n");
      EXPECT_EQ(r.out, "");
      continue;
    }
    std::string want;
    for (const auto& l : lines)
      if (!strings || !l.empty()) want += chain(l, e->name, smr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
  }
  if (strings) {
    ChildResult r = RunCli({"krocompilestrings", "-f", e->name}, "\n", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "krocompilestrings: ERROR: Cannot copy non-linear-string KRO -- str_copy.\n");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryClass, CompileStringsEveryClass,
                         testing::ValuesIn(EveryRegisteredClass()), RegisteredClassName);

TEST_F(CompileStringsTest, OptionsMessagesAndStatuses) {
  const std::string syms = "eps 0\na 1\nb 2\nunk 7\n";
  const std::string ab = chain({1, 2}), a = chain({1}), empty = chain({});
  const std::string unk = chain({7, 2}), nums = chain({12, 3});
  const std::string long_line = std::string(99998, '1');  // with its newline, 99999 bytes
  const std::string longest = "1" + std::string(99996, ' ');
  const CliFiles files = {{"syms", syms}, {"in.txt", "a b\na\n"}, {"bad.syms", "a\n"}};
  auto run = [](std::string name, std::vector<std::string> args, std::string input, int status,
                std::string out, std::string err = "", CliFiles created = {},
                std::vector<std::string> absent = {}) {
    args.insert(args.begin(), "krocompilestrings");
    return CliCase{.name = name, .argv = args, .input = input, .status = status, .out = out,
                   .err = err, .absent = absent, .created = created};
  };
  std::vector<CliCase> cases = {
      run("numbers from stdin", {}, "12 3\n\n", 0, nums + empty),
      run("last line without newline", {}, "12 3\n1", 0, nums + a),
      run("empty input", {}, "", 0, ""),
      run("symbols", {"-i", "syms"}, "a b\n\na\n", 0, ab + empty + a),
      run("symbols from a file to a file", {"-i", "syms", "-F", "out", "in.txt"}, "", 0, "", "",
          {{"out", ab + a}}),
      run("fallback symbol", {"-i", "syms", "-u", "unk"}, "zzz b\n", 0, unk),
      run("fallback unused when the word is known", {"-i", "syms", "-u", "unk"}, "a b\n", 0, ab),
      run("fallback without a table", {"-u", "unk"}, "12 3\n", 0, nums),
      run("a zero byte ends the line's words", {}, std::string("1\0 2\n", 5), 0, a),
      run("longest line", {}, longest + "\n", 0, a),
      run("line too long", {}, "1\n" + long_line + "\n2\n", 1, a,
          "krocompilestrings: input line 2 too long"),
      run("line too long without newline", {}, long_line + "1", 1, "",
          "krocompilestrings: input line 1 too long"),
      run("unknown word", {"-i", "syms"}, "a\nb c\n", 1, a,
          "krocompilestrings: ERROR: unmatched symbol at field 2, line 2 of stdin:\t'c'.\n"),
      run("missing fallback", {"-i", "syms", "-u", "nope"}, "a c\n", 1, "",
          "krocompilestrings: ERROR: unmatched symbol at field 2, line 1 of stdin:\t'nope'.\n"),
      run("bad number", {}, "1\n2 -3\n", 1, a,
          "krocompilestrings: ERROR: bad non-negative integer at field 2, line 2 of stdin:\t'-3'.\n"),
      run("carriage return is part of a word", {"-F", "out"}, "1\r\n", 1, "",
          "krocompilestrings: ERROR: bad non-negative integer at field 1, line 1 of stdin:\t'1\r'.\n",
          {{"out", ""}}),
      run("missing input", {"nofile"}, "", 1, "", "krocompilestrings: can't open \"nofile\"\n"),
      run("directory as input", {"."}, "", 1, "",
          "krocompilestrings: ERROR: read failed, file=\".\".\n"),
      run("output not created", {"-F", "d/out"}, "1\n", 1, "",
          "krocompilestrings: can't create \"d/out\"\n"),
      run("missing input before the output", {"-F", "out", "nofile"}, "", 1, "",
          "krocompilestrings: can't open \"nofile\"\n", {}, {"out"}),
      run("missing symbol file", {"-i", "none"}, "1\n", 1, "",
          "krocompilestrings: ERROR: can't open \"none\" -- krosymload.\n"),
      run("bad symbol file", {"-i", "bad.syms"}, "1\n", 1, "",
          "krocompilestrings: ERROR: wrong number of columns on line 1 of bad.syms -- "
          "krosymload:\ta\n.\n"),
      run("unknown class", {"-f", "nope", "a", "b"}, "", 1, "",
          "krocompilestrings: ERROR: unknown KRO class: \"nope\", source=\"-f arg\" -- "
          "KROImportClass.\n"),
      run("unknown semiring", {"-s", "nope"}, "", 1, "",
          "krocompilestrings: ERROR: unknown semiring: \"nope\", source=\"-s arg\" -- "
          "SMRImport.\n"),
      run("-?", {"-?"}, "", 1, "", usage),
      run("unknown option", {"-t"}, "", 1, "", "krocompilestrings: invalid option -- 't'\n" + usage),
      run("missing argument", {"-i"}, "", 1, "",
          "krocompilestrings: option requires an argument -- 'i'\n" + usage),
      run("two inputs", {"a", "b"}, "", 1, "", usage),
  };
  for (CliCase& c : cases) c.files = files;
  RunCliCases(cases);
  // A write that fails is reported, also when it is the last buffered one.
  ChildResult r = RunCommand(std::string(KRO_BIN_DIR) + "/krocompilestrings > /dev/full", "1\n2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(KRO_BIN_DIR) +
                       "/krocompilestrings: ERROR: write failed, source=\"stdout, kro=2\".\n");
}

// A reader down a pipe gets the machine of each line that has arrived, while the
// input stays open.
TEST_F(CompileStringsTest, MachinesLeaveWhileInputIsOpen) {
  const std::string first = chain({1, 2}), second = chain({3});
  PipedProgram p({"krocompilestrings"});
  ASSERT_TRUE(p.write("1 2\n"));
  EXPECT_EQ(p.read(first.size()), first);
  ASSERT_TRUE(p.write("3\n"));
  EXPECT_EQ(p.read(second.size()), second);
  p.close_input();
  EXPECT_EQ(p.read(1), "");
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace
