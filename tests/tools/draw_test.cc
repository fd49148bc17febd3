// krodraw and the drawing writer: the text of a few machines byte for byte through the
// real program, escaping of symbols and titles, and the drawings rendered by the
// layout tool when it is installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/semiring.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// 0 -1/0.5-> 1, 0 -2/1.23456789-> 2, 1 -3/Infinity-> 2; finals 1 (2.5) and 2 (0).
KRO* acceptor(SYSHandle* h) {
  // The weight 1.23456789 is cut to 1.234 under the default five characters per cost, and INFINITY
  // prints as Infin.
  return MakeBasic(h, 0, SMRTropical, 3, 0,
                   {{0, 1, 1, 0.5f, 1}, {0, 2, 2, 1.23456789f, 2}, {1, 3, 3, INFINITY, 2}},
                   {{1, 2.5f}, {2, 0}});
}

// 0 -3:0/0.5-> 1 -5:3/2-> 1; final 1 (0.25).
KRO* transducer(SYSHandle* h) {
  // The first arc's output label 0 is drawn as 0 without a symbol table and as <eps> with osyms.
  // The self-loop on state 1 is drawn as an arc from 1 to 1.
  return MakeBasic(h, 1, SMRLog, 2, 0, {{0, 3, 0, 0.5f, 1}, {1, 5, 3, 2, 1}}, {{1, 0.25f}});
}

// Builds the fixed preamble of a drawing. title fills the label line and size the size line. seps
// holds the nodesep value, its closing quote and the ranksep line up to its value, whose closing
// quote is added here before tail. Example: "0.500000\"\nranksep = \"1.000000" yields nodesep =
// "0.500000" and ranksep = "1.000000". tail defaults to the landscape line and is replaced for -v
// and -p.
std::string header(const std::string& title, const std::string& tail = "orientation = Landscape\n",
                   const std::string& size = "8.5,11", const std::string& seps = "0.250000\"\n"
                                                                                  "ranksep = \"0.400000") {
  return "digraph KRO {\n"
         "rankdir = LR;\n"
         "size = \"" + size + "\";\n"
         "label = \"" + title + "\"\n"
         "center = 1;\n"
         "nodesep = \"" + seps + "\"\n" + tail;
}

// The start state is bold, and final states are double circles labelled state/final weight. Costs
// are cut to five characters, so 1.23456789 becomes 1.234 and Infinity becomes Infin. Each state's
// arcs follow its node line.
const std::string acceptor_body =
    "0 [label = \"0\", shape = circle, style = bold, fontsize = 14]\n"
    "   0 -> 1 [label = \"1/0.5\", fontsize = 14];\n"
    "   0 -> 2 [label = \"2/1.234\", fontsize = 14];\n"
    "1 [label = \"1/2.5\", shape = doublecircle, style = solid, fontsize = 14]\n"
    "   1 -> 2 [label = \"3/Infin\", fontsize = 14];\n"
    "2 [label = \"2/0\", shape = doublecircle, style = solid, fontsize = 14]\n"
    "}\n";

// Printed alone for -? and two machines, and after the message for an unknown letter.
const std::string usage_text =
    "KRO Version 4.0\n"
    "\n"
    "Usage: krodraw [-opts] [kro] \n"
    "    \n"
    "Options:\n"
    " -i symbols     input arc symbols\n"
    " -o symbols     output arc symbols\n"
    " -s symbols     state symbols\n"
    " -w x           set width to x in.\n"
    " -h y           set height to y in.\n"
    " -f n           set fontsize to n\n"
    " -t string      set title string\n"
    " -n x           set nodesep to x (default: 0.25)\n"
    " -r y           set ranksep to y (default: 0.40)\n"
    " -p             portrait\n"
    " -v             draw vertical (top-to-bottom)\n"
    " -c n           # of chars/cost (5)\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

// Fixture writing every machine and symbol table as a named file the child can open.
struct KroDrawTest : testing::Test {
  TestHandle h;
  CliFiles files;
  void SetUp() override {
    KROPtr a(acceptor(h)), t(transducer(h));
    // Every weight the semiring one or zero.
    KROPtr free(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0, 1}}, {{1, 0}}));
    KROPtr empty(MakeBasic(h, 0, SMRTropical, 0, -1, {}, {}));
    // x and y give symbols of 1000 characters for the long symbols case.
    const std::string x(1000, 'x'), y(1000, 'y');
    files = {
        {"a", MachineBytes(a.get())},
        {"t", MachineBytes(t.get())},
        {"costless", MachineBytes(free.get())},
        {"empty", MachineBytes(empty.get())},
        // Symbols that would end a quoted string early or start an escape.
        {"isyms", "say\"hi\" 3\nback\\slash 5\n"},
        {"osyms", "<eps> 0\n\\\" 3\n"},
        {"ssyms", "start 0\n\"end\" 1\n"},
        {"asyms", "one 1\ntwo 2\nthree 3\n"},
        // Two symbols of a thousand characters: their label is longer than 2000.
        {"long_i", x + " 3\n" + x + " 5\n"},
        {"long_o", y + " 0\n" + y + " 3\n"},
    };
  }
  // Builds a krodraw case. Standard input is always files[0], the acceptor a, so the standard
  // input case expects acceptor_body with an empty title.
  CliCase run(std::string name, std::vector<std::string> args, std::string out,
              std::string err = "", int status = 0, CliFiles created = {},
              std::vector<std::string> absent = {}) {
    args.insert(args.begin(), "krodraw");
    return CliCase{.name = name,
                   .argv = args,
                   .input = files[0].second,
                   .status = status,
                   .out = out,
                   .err = err,
                   .files = files,
                   .absent = absent,
                   .created = created};
  }
};

// Each case compares the whole drawing. Without -t the title is the machine's file name, and it is
// empty on standard input.
TEST_F(KroDrawTest, Drawings) {
  // Transducer arcs are labelled input:output/weight, and final states state/final weight.
  const std::string t_body =
      "0 [label = \"0\", shape = circle, style = bold, fontsize = 14]\n"
      "   0 -> 1 [label = \"3:0/0.5\", fontsize = 14];\n"
      "1 [label = \"1/0.25\", shape = doublecircle, style = solid, fontsize = 14]\n"
      "   1 -> 1 [label = \"5:3/2\", fontsize = 14];\n"
      "}\n";
  // -v adds rankdir = TB after the landscape line, and with -p that line goes. In costless, with
  // weights of only one and zero, no weight or slash is drawn, while a still prints its final 0 as
  // 2/0. -c 0 keeps only the slash and -c 2 cuts 0.5 to 0. and Infinity to In. A bad -w and an
  // empty -h keep the defaults. Quotes and backslashes in symbols and titles are escaped, and a
  // title's newline becomes \n.
  RunCliCases({
      run("defaults", {"a"}, header("a") + acceptor_body),
      run("standard input has an empty title", {}, header("") + acceptor_body),
      run("-v -p", {"-v", "-p", "a"}, header("a", "rankdir = TB\n") + acceptor_body),
      run("-v", {"-v", "a"}, header("a", "orientation = Landscape\nrankdir = TB\n") + acceptor_body),
      run("a transducer with costs", {"t"}, header("t") + t_body),
      run("a costless machine", {"costless"},
          header("costless") +
              "0 [label = \"0\", shape = circle, style = bold, fontsize = 14]\n"
              "   0 -> 1 [label = \"1\", fontsize = 14];\n"
              "1 [label = \"1\", shape = doublecircle, style = solid, fontsize = 14]\n"
              "}\n"),
      run("an empty machine", {"empty"}, header("empty") + "}\n"),
      run("-c 0 keeps the slash alone", {"-c", "0", "t"},
          header("t") +
              "0 [label = \"0\", shape = circle, style = bold, fontsize = 14]\n"
              "   0 -> 1 [label = \"3:0/\", fontsize = 14];\n"
              "1 [label = \"1/\", shape = doublecircle, style = solid, fontsize = 14]\n"
              "   1 -> 1 [label = \"5:3/\", fontsize = 14];\n"
              "}\n"),
      run("-c 2", {"-c", "2", "-f", "9", "a"},
          header("a") +
              "0 [label = \"0\", shape = circle, style = bold, fontsize = 9]\n"
              "   0 -> 1 [label = \"1/0.\", fontsize = 9];\n"
              "   0 -> 2 [label = \"2/1.\", fontsize = 9];\n"
              "1 [label = \"1/2.\", shape = doublecircle, style = solid, fontsize = 9]\n"
              "   1 -> 2 [label = \"3/In\", fontsize = 9];\n"
              "2 [label = \"2/0\", shape = doublecircle, style = solid, fontsize = 9]\n"
              "}\n"),
      run("sizes and title", {"-w", "3", "-h", "4.25", "-n", "0.5", "-r", "1", "-t", "T", "a"},
          header("T", "orientation = Landscape\n", "3,4.25", "0.500000\"\nranksep = \"1.000000") +
              acceptor_body),
      run("-w abc keeps the default", {"-w", "abc", "-h", "", "a"}, header("a") + acceptor_body),
      run("symbol tables", {"-i", "isyms", "-o", "osyms", "-s", "ssyms", "t"},
          header("t") +
              "0 [label = \"start\", shape = circle, style = bold, fontsize = 14]\n"
              "   0 -> 1 [label = \"say\\\"hi\\\":<eps>/0.5\", fontsize = 14];\n"
              "1 [label = \"\\\"end\\\"/0.25\", shape = doublecircle, style = solid, fontsize = 14]\n"
              "   1 -> 1 [label = \"back\\\\slash:\\\\\\\"/2\", fontsize = 14];\n"
              "}\n"),
      run("an acceptor takes -o alone as its input table", {"-o", "asyms", "a"},
          header("a") +
              "0 [label = \"0\", shape = circle, style = bold, fontsize = 14]\n"
              "   0 -> 1 [label = \"one/0.5\", fontsize = 14];\n"
              "   0 -> 2 [label = \"two/1.234\", fontsize = 14];\n"
              "1 [label = \"1/2.5\", shape = doublecircle, style = solid, fontsize = 14]\n"
              "   1 -> 2 [label = \"three/Infin\", fontsize = 14];\n"
              "2 [label = \"2/0\", shape = doublecircle, style = solid, fontsize = 14]\n"
              "}\n"),
      run("a title with quotes, a backslash and a newline", {"-t", "my \"big\\\"\nday", "empty"},
          header("my \\\"big\\\\\\\"\\nday") + "}\n"),
      run("long symbols", {"-i", "long_i", "-o", "long_o", "t"},
          header("t") +
              "0 [label = \"0\", shape = circle, style = bold, fontsize = 14]\n"
              "   0 -> 1 [label = \"" + std::string(1000, 'x') + ":" + std::string(1000, 'y') +
              "/0.5\", fontsize = 14];\n"
              "1 [label = \"1/0.25\", shape = doublecircle, style = solid, fontsize = 14]\n"
              "   1 -> 1 [label = \"" + std::string(1000, 'x') + ":" + std::string(1000, 'y') +
              "/2\", fontsize = 14];\n"
              "}\n"),
      run("-F", {"-F", "out", "t"}, "", "", 0, {{"out", header("t") + t_body}}),
  });
}

TEST_F(KroDrawTest, Errors) {
  // Every case ends with status 1. For a state without a symbol, the preamble is already on
  // standard output when drawing stops at state 0. A missing symbol file stops the program before
  // out is created.
  RunCliCases({
      run("-?", {"-?"}, "", usage_text, 1),
      run("unknown letter", {"-x", "a"}, "", "krodraw: invalid option -- 'x'\n" + usage_text, 1),
      run("two machines", {"a", "t"}, "", usage_text, 1),
      run("a file that cannot be created", {"-F", "nodir/out", "a"}, "",
          "krodraw: create failed, file=\"nodir/out\"\n", 1),
      run("a missing symbol file", {"-i", "nofile", "-F", "out", "a"}, "",
          "krodraw: ERROR: can't open \"nofile\" -- krosymload.\n", 1, {}, {"out"}),
      run("a state without a symbol", {"-s", "asyms", "a"}, header("a"),
          "krodraw: ERROR: unmatched symbol, '0' -- kronum2sym.\n", 1),
      run("a missing machine", {"missing"}, "",
          "krodraw: ERROR: open failed, file=\"missing\" -- KROLoad.\n", 1),
  });
}

// The layout tool accepts every drawing: the status of `dot -Tsvg` on each is 0.
TEST_F(KroDrawTest, RendersWithTheLayoutTool) {
  // Skipped when no dot command is found by the shell.
  if (RunCommand("command -v dot").status != 0) GTEST_SKIP() << "dot is not installed";
  // Argument lists covering both orientations, bare slashes, costless and empty machines, escaped
  // symbols and titles, and labels longer than 2000 characters.
  const std::vector<std::vector<std::string>> drawings = {
      {"a"},
      {"-v", "-p", "a"},
      {"-c", "0", "t"},
      {"costless"},
      {"empty"},
      {"-i", "isyms", "-o", "osyms", "-s", "ssyms", "t"},
      {"-t", "a \"quoted\" title \\ with\na newline\\", "-o", "asyms", "a"},
      {"-i", "long_i", "-o", "long_o", "t"},
  };
  for (const auto& args : drawings) {
    std::vector<std::string> argv = {"krodraw"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string name;
    // The joined arguments name the drawing in any failure message.
    for (const std::string& a : args) name += a + " ";
    SCOPED_TRACE(name);
    ChildResult drawn = RunCli(argv, "", files);
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    // The drawing goes to dot on standard input. It passes only if dot exits 0, writes nothing on
    // standard error and writes output that contains the closing svg tag.
    ChildResult svg = RunCommand("dot -Tsvg", drawn.out);
    EXPECT_EQ(svg.status, 0) << svg.err;
    EXPECT_EQ(svg.err, "");
    EXPECT_NE(svg.out.find("</svg>"), std::string::npos);
  }
}

}  // namespace
