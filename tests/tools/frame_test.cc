/*
 * Tests the option and argument frame that the tools share, by running two small mains in place of
 * a real program. frame_main pulls letters from next() until -1, keeping -c, -d and -F as raw text
 * and converting -n and -q at once. It then calls check(), loads the first machine (standard input
 * when none is named), converts cost and delta against the loaded semiring, prints the values and
 * dumps the machine. The expected texts fix the order of failures: usage errors come before any
 * file is opened, load errors before cost errors, and cost errors before delta errors.
 */
#include "tools/lib/frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/semiring.h"
#include "support/cli.h"
#include "support/machines.h"

namespace {

// Two small programs over the frame: one with a banner taking at most one machine,
// one without a banner taking two or more. Both print the converted option values
// and write the first machine.
constexpr KROUsageLine usage_lines[] = {
    {.option = "-c x", .text = "prune to threshold of cost x"},
    {.option = "-d delta", .text = "use (float) delta for approximation"},
    {.option = "-n x", .text = "prune to threshold of x # of states"},
    {.option = "-q type", .text = "queue discipline, one of:"},
    {.text = "acyclic, auto (default), fifo, shortest_first"},
    {.heading = "Output:"},
    {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
    {.option = "-?", .text = "info/options"},
};
// Banner on, zero or one machine; x is in the option string but has no case in frame_main.
constexpr KROProgram one_program = {.optstring = "c:d:n:q:xF:?",
                                    .synopsis = "[kro] ",
                                    .usage = usage_lines,
                                    .banner = true,
                                    .min_args = 0,
                                    .max_args = 1};
// No banner and at least two machines; the cases check only the lower bound.
constexpr KROProgram many_program = {.optstring = "c:d:n:q:xF:?",
                                     .synopsis = "kro1 kro2 ... ",
                                     .usage = usage_lines,
                                     .banner = false,
                                     .min_args = 2,
                                     .max_args = -1};

int frame_main(const KROProgram* prog, int argc, char** argv) {
  KROFrame frame(prog, argc, argv);
  // These values are printed when -n or -q is absent: 2147483647 and queue 0.
  int32_t nstates = 0x7fffffff, queue = 0;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      // cost and delta stay as raw text here and are converted only after the machine is loaded.
      case 'c': frame.cost = optarg; break;
      case 'd': frame.delta = optarg; break;
      case 'n': nstates = KROOptionInt(optarg); break;
      case 'q':
        // A word that KROQueueWord rejects gives -1 and leads to the usage error alone, so -q ab
        // prints no getopt line.
        queue = KROQueueWord(optarg);
        if (queue < 0) frame.unhandled();
        break;
      case 'F': frame.output = optarg; break;
      default: frame.unhandled(); break;
    }
  }
  // Runs before any load: too many machines, or -z with a missing file, produce usage text and
  // never an open error.
  frame.check();
  KRO* m = frame.load(0);
  // Converting a cost needs the loaded semiring, so a missing file is reported before a bad -c,
  // and the cost error names that semiring (tropical for m, log for l). The cost is converted
  // before the delta, so when both are bad only the cost error appears; -1 marks an absent option.
  float cost = frame.cost ? frame.cost_value(m->smr) : -1;
  float delta = frame.delta ? frame.delta_value() : -1;
  // %.9g prints an infinite cost as "inf"; args counts positional arguments, so "-" gives 1 and
  // none gives 0.
  printf("cost=%.9g delta=%.9g n=%d q=%d args=%d\n", cost, delta, nstates, queue, frame.nargs());
  // Writes the machine to standard output, or with -F only to the file, leaving standard output
  // with just the printf line.
  frame.dump(m);
  return 0;
}

int one_main(int argc, char** argv) { return frame_main(&one_program, argc, argv); }
int many_main(int argc, char** argv) { return frame_main(&many_program, argc, argv); }

// A line without an option letter is indented to the text column, and a heading line stands flush
// left.
const std::string options_text =
    "    \n"
    "Options:\n"
    " -c x           prune to threshold of cost x\n"
    " -d delta       use (float) delta for approximation\n"
    " -n x           prune to threshold of x # of states\n"
    " -q type        queue discipline, one of:\n"
    "                acyclic, auto (default), fifo, shortest_first\n"
    "Output:\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";
// With a banner the version line and a blank line come first; many_usage starts straight at Usage.
const std::string one_usage = "KRO Version 4.0\n\nUsage: kroframe [-opts] [kro] \n" + options_text;
const std::string many_usage = "Usage: kromany [-opts] kro1 kro2 ... \n" + options_text;

// A two-state tropical machine with one arc and a one-state log machine, serialized once for each
// test.
struct FrameTest : testing::Test {
  TestHandle h;
  std::string tropical, logm;
  void SetUp() override {
    KROPtr t(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 5, 5, 1.5f, 1}}, {{1, 0.f}}));
    KROPtr l(MakeBasic(h, 0, SMRLog, 1, 0, {}, {{0, 0.f}}));
    tropical = MachineBytes(t.get());
    logm = MachineBytes(l.get());
  }
};

// Every case exits 1; an unknown letter or a missing argument adds getopt's line, while -x, a
// rejected queue word and an extra machine give the usage text alone.
TEST_F(FrameTest, UsageErrors) {
  const std::string unknown = "kroframe: invalid option -- 'z'\n";
  const std::string missing = "kroframe: option requires an argument -- 'c'\n";
  RunCliCases(
      {
          {.name = "-? alone", .argv = {"kroframe", "-?"}, .status = 1, .err = one_usage},
          {.name = "-? with valid options",
           .argv = {"kroframe", "-n", "3", "-?", "m"},
           .status = 1,
           .err = one_usage},
          {.name = "unknown letter",
           .argv = {"kroframe", "-z", "m"},
           .status = 1,
           .err = unknown + one_usage},
          {.name = "missing argument",
           .argv = {"kroframe", "m", "-c"},
           .status = 1,
           .err = missing + one_usage},
          {.name = "letter without a handler",
           .argv = {"kroframe", "-x"},
           .status = 1,
           .err = one_usage},
          {.name = "two positional arguments",
           .argv = {"kroframe", "a", "b"},
           .status = 1,
           .err = one_usage},
          {.name = "bad queue word",
           .argv = {"kroframe", "-q", "ab"},
           .status = 1,
           .err = one_usage},
          {.name = "queue word x", .argv = {"kroframe", "-q", "x"}, .status = 1, .err = one_usage},
          {.name = "empty queue word",
           .argv = {"kroframe", "-q", ""},
           .status = 1,
           .err = one_usage},
          {.name = "usage error before any file is opened",
           .argv = {"kroframe", "-z", "missing"},
           .status = 1,
           .err = "kroframe: invalid option -- 'z'\n" + one_usage},
      },
      one_main);
  RunCliCases(
      {
          {.name = "no banner -?", .argv = {"kromany", "-?"}, .status = 1, .err = many_usage},
          {.name = "no argument", .argv = {"kromany"}, .status = 1, .err = many_usage},
          {.name = "one argument", .argv = {"kromany", "a"}, .status = 1, .err = many_usage},
      },
      many_main);
}

TEST_F(FrameTest, ConversionsAndOutput) {
  const CliFiles files = {{"m", tropical}, {"l", logm}};
  // Standard input is always the tropical machine's bytes.
  auto run = [&](std::string name, std::vector<std::string> argv, int status, std::string out,
                 std::string err, std::vector<std::string> absent = {}, CliFiles created = {}) {
    argv.insert(argv.begin(), "kroframe");
    return CliCase{.name = name,
                   .argv = argv,
                   .input = tropical,
                   .status = status,
                   .out = out,
                   .err = err,
                   .files = files,
                   .absent = absent,
                   .created = created};
  };
  const std::string plain = "cost=-1 delta=-1 n=2147483647 q=0 args=1\n";
  // -n goes through KROOptionInt, so abc reads as 0, 12abc as 12, and out-of-range values clamp to
  // the int32 limits; queue words such as "automatic" and "s" are accepted.
  RunCliCases(
      {
          run("standard output", {"m"}, 0, plain + tropical, ""),
          run("standard input", {}, 0, "cost=-1 delta=-1 n=2147483647 q=0 args=0\n" + tropical, ""),
          run("dash is standard input", {"-"}, 0,
              "cost=-1 delta=-1 n=2147483647 q=0 args=1\n" + tropical, ""),
          run("-F writes the file", {"-F", "out", "m"}, 0, plain, "", {}, {{"out", tropical}}),
          run("values", {"-c", "2.5", "-d", "0.25", "-n", "12", "-q", "fifo", "m"}, 0,
              "cost=2.5 delta=0.25 n=12 q=1 args=1\n" + tropical, ""),
          run("cost Infinity", {"-c", "Infinity", "m"}, 0,
              "cost=inf delta=-1 n=2147483647 q=0 args=1\n" + tropical, ""),
          run("empty delta is 0", {"-d", "", "m"}, 0,
              "cost=-1 delta=0 n=2147483647 q=0 args=1\n" + tropical, ""),
          run("-n abc is 0", {"-n", "abc", "m"}, 0, "cost=-1 delta=-1 n=0 q=0 args=1\n" + tropical,
              ""),
          run("-n clamps above", {"-n", "99999999999", "m"}, 0,
              "cost=-1 delta=-1 n=2147483647 q=0 args=1\n" + tropical, ""),
          run("-n clamps below", {"-n", "-99999999999", "m"}, 0,
              "cost=-1 delta=-1 n=-2147483648 q=0 args=1\n" + tropical, ""),
          run("-n reads a prefix", {"-n", "12abc", "m"}, 0,
              "cost=-1 delta=-1 n=12 q=0 args=1\n" + tropical, ""),
          run("queue auto", {"-q", "automatic", "m"}, 0, plain + tropical, ""),
          run("queue acyclic", {"-q", "acyclic", "m"}, 0,
              "cost=-1 delta=-1 n=2147483647 q=3 args=1\n" + tropical, ""),
          run("queue best_first", {"-q", "best_first", "m"}, 0,
              "cost=-1 delta=-1 n=2147483647 q=4 args=1\n" + tropical, ""),
          run("queue shortest_first", {"-q", "s", "m"}, 0,
              "cost=-1 delta=-1 n=2147483647 q=4 args=1\n" + tropical, ""),
          run("bad cost", {"-c", "abc", "-F", "out", "m"}, 1, "",
              "kroframe: bad cost argument for tropical semiring: '-c abc'\n", {"out"}),
          run("bad cost names the semiring", {"-c", "1x", "l"}, 1, "",
              "kroframe: bad cost argument for log semiring: '-c 1x'\n"),
          run("bad cost after loading", {"-c", "abc", "missing"}, 1, "",
              "kroframe: ERROR: open failed, file=\"missing\" -- KROLoad.\n"),
          run("bad delta", {"-d", "0.5x", "-F", "out", "m"}, 1, "",
              "kroframe: bad float: '-d 0.5x'\n", {"out"}),
          run("negative delta", {"-d", "-0.001", "-F", "out", "m"}, 1, "",
              "kroframe: bad float: '-d -0.001'\n", {"out"}),
          run("not-a-number delta", {"-d", "nan", "-F", "out", "m"}, 1, "",
              "kroframe: bad float: '-d nan'\n", {"out"}),
          run("bad cost before bad delta", {"-d", "0.5x", "-c", "abc", "-F", "out", "m"}, 1, "",
              "kroframe: bad cost argument for tropical semiring: '-c abc'\n", {"out"}),
      },
      one_main);
}

// KROOptionInt reads a leading decimal integer, skipping leading spaces, clamps it to the int32
// range, and gives 0 when there are no digits.
TEST(FrameOptions, IntegersAndQueueWords) {
  EXPECT_EQ(KROOptionInt("42"), 42);
  EXPECT_EQ(KROOptionInt(" -7"), -7);
  EXPECT_EQ(KROOptionInt("0x10"), 0);  // atoi reads decimal only
  // 2147483648 is one past INT32_MAX and -2147483649 one below INT32_MIN, so both clamp.
  EXPECT_EQ(KROOptionInt("2147483648"), INT32_MAX);
  EXPECT_EQ(KROOptionInt("-2147483649"), INT32_MIN);
  EXPECT_EQ(KROOptionInt(""), 0);
  // A short prefix picks a discipline only when it fits one word ("au", "ac", "f"); "a" fits both
  // auto and acyclic and gives -1. best_first and shortest_first both give 4, matching is
  // case-sensitive ("Fifo" gives -1), and an empty word gives -1.
  struct {
    const char* word;
    int32_t queue;
  } rows[] = {{"auto", 0}, {"au", 0},           {"acyclic", 3},        {"ac", 3}, {"fifo", 1},
              {"f", 1},    {"best_first", 4},   {"shortest_first", 4}, {"a", -1}, {"ax", -1},
              {"", -1},    {"topological", -1}, {"Fifo", -1}};
  for (auto& r : rows) EXPECT_EQ(KROQueueWord(r.word), r.queue) << r.word;
}

}  // namespace
