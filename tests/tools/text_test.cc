/*
 * Tests the text form of machines in tools/lib/text: kro_text_read compiles lines into a machine,
 * and kro_text_write prints one back. compile reads text through a temporary file with a default
 * type, semiring and symbol tables. It returns "class/semiring" plus the Describe output, or else
 * the first error message, so a row's single field holds either and check runs the rows. print
 * writes the short (0) or the header-carrying long (1) form into a memory stream and returns the
 * text or the error. RoundTrip joins both directions, expecting random machines to read back equal
 * to their renumbered originals.
 */
#include "tools/lib/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/renumber.h"
#include "support/test_handle.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A stream holding text; closed when it goes, also after a thrown error.
struct TextStream {
  // The member initializer opens the temporary file before the constructor body writes the text;
  // rewind then puts the reader at the first byte.
  FILE* fp = tmpfile();
  explicit TextStream(const std::string& text) {
    fwrite(text.data(), 1, text.size(), fp);
    rewind(fp);
  }
  // Also runs during unwinding, so a read that throws still closes the file.
  ~TextStream() { fclose(fp); }
};

struct TextTest : testing::Test {
  TestHandle h;
  DefaultHandleGuard guard{h};

  KRO* read(const std::string& text, int type, SMR* smr, const KROTextTables* tables = nullptr) {
    TextStream in(text);
    // The class and type given here are only defaults; a header line in the text replaces them, as
    // RoundTrip checks.
    return kro_text_read(in.fp, "src", type, KROBasicClass, smr, tables, h);
  }
  // The machine compiled from text as "class/semiring" and its description, or the
  // message of the first error.
  std::string compile(const std::string& text, int type = 0, SMR* smr = SMRTropical,
                      const KROTextTables* tables = nullptr) {
    std::string result;
    // result is set only when reading finishes without a throw, so a nonempty err always takes
    // precedence.
    std::string err = ErrorOf([&] {
      KROPtr m(read(text, type, smr, tables));
      result = std::string(m->cls->name) + "/" + m->smr->name + " " + Describe(m.get());
    });
    return err.empty() ? result : err;
  }
  std::string print(KRO* m, int longformat, const KROTextTables* tables = nullptr) {
    char* buf = nullptr;
    size_t len = 0;
    // buf and len are valid only after the stream is flushed or closed, so the text is copied
    // after fclose and buf is freed after that.
    FILE* out = open_memstream(&buf, &len);
    std::string err = ErrorOf([&] { EXPECT_EQ(kro_text_write(out, m, longformat, tables), 0); });
    fclose(out);
    std::string text(buf, len);
    free(buf);
    return err.empty() ? text : err;
  }
  KROSymbolTable* table(const std::string& text, int bynumber) {
    TextStream in(text);
    // bynumber 1 gives the tables used for printing, 0 the tables used for reading.
    return krosymread(in.fp, "syms", bynumber);
  }
};

// A description with the arc lines of each state sorted.
std::string SortedArcs(const std::string& description) {
  // Arc lines start with two spaces and are gathered per state. Each state line first flushes the
  // arcs gathered before it, so arcs are sorted but never move to another state.
  std::string out, line;
  std::vector<std::string> arcs;
  auto flush = [&] {
    std::sort(arcs.begin(), arcs.end());
    for (auto& a : arcs) out += a;
    arcs.clear();
  };
  for (char c : description) {
    line += c;
    if (c != '\n') continue;
    if (line.rfind("  ", 0) == 0) {
      arcs.push_back(line);
    } else {
      flush();
      out += line;
    }
    line.clear();
  }
  // The last state's arcs are still pending when the text ends.
  flush();
  return out;
}

struct Row {
  const char* name;
  std::string text;
  int type;
  std::string want;  // description or message
};

void check(TextTest* t, const std::vector<Row>& rows, SMR* smr = SMRTropical,
           const KROTextTables* tables = nullptr) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(t->compile(r.text, r.type, smr, tables), r.want);
  }
}

// The message repeats the offending line verbatim after a tab and a newline.
std::string fields_error(int line, const std::string& text) {
  return "krocompile: wrong number or format of fields on line " + std::to_string(line) +
         " of src:\t\n" + text;
}

TEST_F(TextTest, FieldCountsByTypeAndSection) {
  // A header and one arc, then the potentials section, where each line holds a state and an
  // optional potential. A state absent from the arcs, like 2 below, is created there.
  const std::string pot = "::KRO:: basic tropical acceptor\n0 1 5\n::POTENTIALS::\n";
  // An acceptor line takes 1-2 fields for a final and 3-4 for an arc. A transducer line takes 1-2
  // for a final and 4-5 for an arc. Fields beyond five are ignored only for transducers.
  check(this, {
                  {"acceptor final", "0\n", 0, "basic/tropical type 0 start 0\n0 final=0 pot=0\n"},
                  {"acceptor final cost", "0 2.5\n", 0,
                   "basic/tropical type 0 start 0\n0 final=2.5 pot=0\n"},
                  {"acceptor arc", "0 1 5\n1\n", 0,
                   "basic/tropical type 0 start 0\n0 final=Infinity pot=0\n  5:5/0 -> 1\n1 final=0 "
                   "pot=0\n"},
                  {"acceptor arc cost", "0 1 5 2.5\n", 0,
                   "basic/tropical type 0 start 0\n0 final=Infinity pot=0\n  5:5/2.5 -> 1\n"
                   "1 final=Infinity pot=0\n"},
                  {"acceptor five fields", "0 1 5 6 2.5\n", 0, fields_error(1, "0 1 5 6 2.5\n")},
                  {"acceptor six fields are five", "0 1 5 2.5 x y\n", 0,
                   fields_error(1, "0 1 5 2.5 x y\n")},
                  {"transducer final", "0 2.5\n", 1,
                   "basic/tropical type 1 start 0\n0 final=2.5 pot=0\n"},
                  {"transducer three fields", "0 1 5\n", 1, fields_error(1, "0 1 5\n")},
                  {"transducer arc", "0 1 5 6\n", 1,
                   "basic/tropical type 1 start 0\n0 final=Infinity pot=0\n  5:6/0 -> 1\n"
                   "1 final=Infinity pot=0\n"},
                  {"transducer arc cost", "0\t1\t5\t6\t2.5\n", 1,
                   "basic/tropical type 1 start 0\n0 final=Infinity pot=0\n  5:6/2.5 -> 1\n"
                   "1 final=Infinity pot=0\n"},
                  {"transducer six fields are five", "0 1 5 6 2.5 junk\n", 1,
                   "basic/tropical type 1 start 0\n0 final=Infinity pot=0\n  5:6/2.5 -> 1\n"
                   "1 final=Infinity pot=0\n"},
                  {"potentials", pot + "0 1.5\n1\n2 -3\n", 0,
                   "basic/tropical type 0 start 0\n0 final=Infinity pot=1.5\n  5:5/0 -> 1\n"
                   "1 final=Infinity pot=0\n2 final=Infinity pot=-3\n"},
                  {"arc in the potentials section", pot + "0 1 5\n", 0, fields_error(4, "0 1 5\n")},
                  {"four fields in the potentials section", pot + "0 1 5 1\n", 0,
                   fields_error(4, "0 1 5 1\n")},
                  {"last final cost wins", "0 1\n0 2\n", 0,
                   "basic/tropical type 0 start 0\n0 final=2 pot=0\n"},
              });
}

TEST_F(TextTest, NumberingOrder) {
  // States are numbered first by appearance as a source in field 1, in line order, then by
  // destinations not yet numbered, in arc order; the first source is the start. In the second row,
  // sources 0, 2, 1 become 0, 1, 2 and destinations 5, 4, 9 become 3, 4, 5.
  check(
      this,
      {
          {"first appearance in field 1", "7 3 1\n3\n", 0,
           "basic/tropical type 0 start 0\n0 final=Infinity pot=0\n  1:1/0 -> 1\n1 final=0 "
           "pot=0\n"},
          {"destinations after sources, in state and arc order", "0 5 1\n0 4 1\n2 0 1\n1 9 2\n", 0,
           "basic/tropical type 0 start 0\n0 final=Infinity pot=0\n  1:1/0 -> 3\n  1:1/0 -> 4\n"
           "1 final=Infinity pot=0\n  1:1/0 -> 0\n2 final=Infinity pot=0\n  2:2/0 -> 5\n"
           "3 final=Infinity pot=0\n4 final=Infinity pot=0\n5 final=Infinity pot=0\n"},
          {"arcs keep line order across runs", "0 1 3\n1 0 4\n0 1 5\n", 0,
           "basic/tropical type 0 start 0\n0 final=Infinity pot=0\n  3:3/0 -> 1\n  5:5/0 -> 1\n"
           "1 final=Infinity pot=0\n  4:4/0 -> 0\n"},
          {"large sparse numbers", "2000000000 5 1\n5 2000000000 1\n70000000 0\n", 0,
           "basic/tropical type 0 start 0\n0 final=Infinity pot=0\n  1:1/0 -> 1\n"
           "1 final=Infinity pot=0\n  1:1/0 -> 0\n2 final=0 pot=0\n"},
          {"a potential names a new state",
           "::KRO:: basic tropical acceptor\n0\n::POTENTIALS::\n9 2\n", 0,
           "basic/tropical type 0 start 0\n0 final=0 pot=0\n1 final=Infinity pot=2\n"},
          {"empty input", "", 0, "basic/tropical type 0 start -1\n"},
          {"header only", "::KRO:: basic log transducer\n", 0, "basic/log type 1 start -1\n"},
      });
}

// Dense numbers, then numbers far apart: the state map changes its layout on the way
// and must keep every number it has seen.
TEST_F(TextTest, ManyStatesDenseThenSparse) {
  std::string text;
  // The dense lines chain 0 to 5000. Each sparse line links a number above 100000000 to the
  // previous such number, the first one to 0.
  const int n = 5000, sparse = 4 * n;
  auto far = [](int i) { return std::to_string(100000000 + 7919 * i); };
  for (int i = 0; i < n; i++) text += std::to_string(i) + " " + std::to_string(i + 1) + " 1\n";
  for (int i = 0; i < sparse; i++) text += far(i) + " " + (i ? far(i - 1) : "0") + " 2\n";
  KROPtr m(read(text, 0, SMRTropical));
  ASSERT_EQ(m->cls->numstates(m.get()), n + sparse + 1);
  // Sources 0..n-1 keep their numbers, the sparse sources follow, and the number n,
  // only ever a destination, comes last.
  for (int s = 0; s < n + sparse; s++) {
    KROArc* a;
    ASSERT_EQ(m->cls->arcs(m.get(), s, &a), 1);
    // Dense state s points to s+1, except 4999, whose destination 5000 is numbered last (25000).
    // State 5000, the first sparse source, points to 0, and each later one to the state numbered
    // just before it.
    int want = s < n ? (s + 1 < n ? s + 1 : n + sparse) : (s == n ? 0 : s - 1);
    ASSERT_EQ(a->nextstate, want) << s;
  }
}

TEST_F(TextTest, LineLengthLimit) {
  // "0 1 5" and 992 spaces make 997 characters. 997 plus a newline reads, 998 plus a newline is
  // too long, and at the end of input without a newline 998 reads but 999 does not.
  std::string pad997 = "0 1 5" + std::string(992, ' ');
  std::string pad998 = pad997 + " ";
  const std::string arc =
      "basic/tropical type 0 start 0\n0 final=Infinity pot=0\n  5:5/0 -> 1\n1 final=Infinity "
      "pot=0\n";
  check(this, {
                  {"997 and a newline", pad997 + "\n", 0, arc},
                  {"998 and a newline", pad998 + "\n", 0,
                   "krocompile: line too long on line 1 of src:\t\n" + pad998 + "\n"},
                  {"998 at the end", pad998, 0, arc},
                  {"999 at the end", pad998 + " ", 0,
                   "krocompile: line too long on line 1 of src:\t\n" + pad998 + " "},
                  {"long line after others", "0 1 5\n" + pad998 + "\n", 0,
                   "krocompile: line too long on line 2 of src:\t\n" + pad998 + "\n"},
                  {"a zero byte ends the line", std::string("0 1 5\0junk\n1\n", 13), 0,
                   "basic/tropical type 0 start 0\n0 final=Infinity pot=0\n  5:5/0 -> 1\n1 final=0 "
                   "pot=0\n"},
              });
}

TEST_F(TextTest, HeaderAndTypeWords) {
  struct {
    const char* word;
    int type;  // -1: garbled
  } rows[] = {{"acceptor", 0},   {"accep", 0}, {"accept", 0},  {"trans", 1},    {"transd", 1},
              {"transducer", 1}, {"tran", -1}, {"xtrans", -1}, {"Acceptor", -1}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.word);
    std::string header = std::string("::KRO:: basic real ") + r.word + " extra words\n";
    // The default type passed is the opposite of the header's, so a match shows the header wins;
    // garbled rows pass 1. The words "accep" and "trans" and longer prefixes are accepted. "tran",
    // a leading extra character and a capital are refused, and words after the type are ignored.
    std::string got = compile(header + "0 1\n", 1 - (r.type < 0 ? 0 : r.type));
    if (r.type < 0)
      EXPECT_EQ(got, "krocompile: garbled header on line 1 of src:\t\n" + header);
    else
      EXPECT_EQ(got, "basic/real type " + std::to_string(r.type) + " start 0\n0 final=1 pot=1\n");
  }
  check(this,
        {
            {"missing word", "::KRO:: basic tropical\n", 0,
             "krocompile: garbled header on line 1 of src:\t\n::KRO:: basic tropical\n"},
            {"not the tag", "::KROX basic tropical acceptor\n", 0,
             "krocompile: garbled header on line 1 of src:\t\n::KROX basic tropical acceptor\n"},
            {"unknown class", "::KRO:: nope tropical acceptor\n", 0,
             "unknown KRO class: \"nope\", source=\"src\" -- KROImportClass"},
            {"unknown semiring", "::KRO:: basic nope acceptor\n", 0,
             "unknown semiring: \"nope\", source=\"src\" -- SMRImport"},
            {"header on line 2", "0\n::KRO:: basic tropical acceptor\n", 0,
             "bad non-negative integer at field 1, line 2 of src:\t'::KRO::'"},
            {"potentials marker without a header", "::POTENTIALS::\n", 0,
             "bad non-negative integer at field 1, line 1 of src:\t'::POTENTIALS::'"},
            {"the header's semiring reads the costs", "::KRO:: basic boolean acceptor\n0 0.5\n", 0,
             "krocompile: bad cost for boolean semiring on line 2, col 2 of src:\t'0.5'\n"},
        });
}

TEST_F(TextTest, BadFields) {
  // A carriage return stays part of the last field, so CRLF lines fail there. In the last row,
  // 2147483647 and 0x7fffffff are one state, giving a self-loop with labels 010 (8) and 0x1f (31).
  check(
      this,
      {
          {"empty line", "0\n\n", 0, "krocompile: empty line on line 2 of src:\t\n\n"},
          {"blank line", "0\n \t \n", 0, "krocompile: empty line on line 2 of src:\t\n \t \n"},
          {"CRLF label", "0 1 5\r\n", 0,
           "bad non-negative integer at field 3, line 1 of src:\t'5\r'"},
          {"CRLF state", "0\r\n", 0, "bad non-negative integer at field 1, line 1 of src:\t'0\r'"},
          {"CRLF cost", "0 1 5 2.5\r\n", 0,
           "krocompile: bad cost for tropical semiring on line 1, col 4 of src:\t'2.5\r'\n"},
          {"bad cost", "0 1 5 6 abc\n", 1,
           "krocompile: bad cost for tropical semiring on line 1, col 5 of src:\t'abc'\n"},
          {"negative state", "-1 0 1\n", 0,
           "bad non-negative integer at field 1, line 1 of src:\t'-1'"},
          {"destination above int32", "0 2147483648 1\n", 0,
           "bad non-negative integer at field 2, line 1 of src:\t'2147483648'"},
          {"output label above long", "0 1 2 99999999999999999999\n", 1,
           "bad non-negative integer at field 4, line 1 of src:\t'99999999999999999999'"},
          {"largest numbers", "2147483647 0x7fffffff 010 0x1f\n", 1,
           "basic/tropical type 1 start 0\n0 final=Infinity pot=0\n  8:31/0 -> 0\n"},
      });
  // The real semiring refuses a negative cost.
  check(this,
        {{"negative real cost", "0 -1\n", 0,
          "krocompile: bad cost for real semiring on line 1, col 2 of src:\t'-1'\n"}},
        SMRReal);
}

TEST_F(TextTest, SymbolTables) {
  // The tables are ordered states, input labels, output labels. An acceptor's single label goes
  // through the input table, and once tables are given, plain numbers are looked up as symbols
  // too.
  KROTextTables t = {table("s0 0\ns1 1\n", 0), table("eps 0\na 3\n", 0), table("x 7\n", 0)};
  check(
      this,
      {
          {"all three", "s0 s1 a x 1.5\ns1\n", 1,
           "basic/tropical type 1 start 0\n0 final=Infinity pot=0\n  3:7/1.5 -> 1\n1 final=0 "
           "pot=0\n"},
          {"acceptor label through the input table", "s0 s1 a\n", 0,
           "basic/tropical type 0 start 0\n0 final=Infinity pot=0\n  3:3/0 -> 1\n"
           "1 final=Infinity pot=0\n"},
          {"unmatched label", "s0 s1 zz\n", 0, "unmatched symbol at field 3, line 1 of src:\t'zz'"},
          {"numbers are not symbols", "0 1 3\n", 0,
           "unmatched symbol at field 1, line 1 of src:\t'0'"},
      },
      SMRTropical, &t);
}

TEST_F(TextTest, Printing) {
  SMR* trop = SMRTropical;
  KROPtr acc(MakeBasic(h, 0, trop, 3, 0, {{0, 5, 5, 0.f, 1}}, {{1, 0.f}}));
  KROPtr costly(MakeBasic(h, 0, trop, 2, 0, {{0, 5, 5, 2.5f, 1}}, {{1, 0.75f}}));
  KROPtr moved(MakeBasic(h, 1, trop, 3, 2, {{0, 1, 2, 0.f, 1}, {2, 3, 0, 1.f, 0}}, {{1, 0.f}}));
  KROPtr real(MakeBasic(h, 0, SMRReal, 3, 0, {{0, 1, 1, 1.f, 1}, {0, 2, 2, 0.5f, 1}}, {{1, 1.f}}));
  KROPtr triv(MakeBasic(h, 0, SMRTrivial, 2, 0, {{0, 1, 1, 0.f, 1}}, {{1, 0.f}}));
  // A short-form arc line is source, destination, input label, then the output label for
  // transducers only, then cost. The cost is left empty when it equals the semiring's one. A state
  // with neither arcs nor a final weight is written with the semiring's zero, and the start
  // state's lines come first.
  EXPECT_EQ(print(acc.get(), 0), "0\t1\t5\t\n1\t\n2\tInfinity\n");
  EXPECT_EQ(print(costly.get(), 0), "0\t1\t5\t2.5\n1\t0.75\n");
  EXPECT_EQ(print(moved.get(), 0), "2\t0\t3\t0\t1\n0\t1\t1\t2\t\n1\t\n");
  EXPECT_EQ(print(real.get(), 0), "0\t1\t1\t\n0\t1\t2\t0.5\n1\t\n2\t0\n");
  EXPECT_EQ(print(triv.get(), 0), "0\t1\t1\t\n1\t\n");
  EXPECT_EQ(print(acc.get(), 1), "::KRO:: basic tropical acceptor\n0\t1\t5\t\n1\t\n2\tInfinity\n");
  // Potentials appear only in the long form, after the marker. They list state 1, whose potential
  // was set here; the short form leaves them out.
  acc->cls->setpotential(acc.get(), 1, 1.5f);
  EXPECT_EQ(
      print(acc.get(), 1),
      "::KRO:: basic tropical acceptor\n0\t1\t5\t\n1\t\n2\tInfinity\n::POTENTIALS::\n1\t1.5\n");
  EXPECT_EQ(print(acc.get(), 0), "0\t1\t5\t\n1\t\n2\tInfinity\n");
  KROPtr empty(MakeBasic(h, 1, SMRLog, 0, -1, {}, {}));
  EXPECT_EQ(print(empty.get(), 1), "::KRO:: basic log transducer\n");

  KROTextTables t = {table("q0 0\nq1 1\nq2 2\n", 1), table("eps 0\na 1\nb 3\n", 1),
                     table("x 0\ny 2\n", 1)};
  // With tables keyed by number, every state and label prints as its symbol, while the cost stays
  // numeric.
  EXPECT_EQ(print(moved.get(), 0, &t), "q2\tq0\tb\tx\t1\nq0\tq1\ta\ty\t\nq1\t\n");
  KROTextTables missing = {nullptr, t.isyms, nullptr};
  // Label 5 has no entry in the input table, so the write fails with kronum2sym's message.
  EXPECT_EQ(print(acc.get(), 0, &missing), "unmatched symbol, '5' -- kronum2sym");
}

// Random machines in every semiring and several classes, with potentials, printed in
// the long form and read back: the same machine with states renumbered in printing
// order (start first).
TEST_F(TextTest, RoundTrip) {
  std::mt19937 rng(5);
  SMR* semirings[] = {SMRTrivial, SMRBoolean, SMRTropical, SMRReal, SMRLog};
  const char* class_names[] = {"basic", "const", "input_indexed", "input_epsilon",
                               "output_grouped"};
  // Trivial weights are always 0 and boolean ones 0 or 1. The others are drawn from the semiring's
  // zero and one, both infinities (0 replaces minus infinity for real) and random bit patterns.
  // NaN becomes 3.25, and real takes the absolute value.
  auto weight = [&](SMR* smr) -> float {
    if (smr == SMRTrivial) return 0;
    if (smr == SMRBoolean) return static_cast<float>(rng() % 2);
    switch (rng() % 8) {
      case 0: return smr->zero;
      case 1: return smr->one;
      case 2: return kInf;
      case 3: return smr == SMRReal ? 0.f : -kInf;
      default: {
        uint32_t b = rng();
        float f;
        memcpy(&f, &b, sizeof f);
        if (std::isnan(f)) f = 3.25f;
        return smr == SMRReal ? std::fabs(f) : f;
      }
    }
  };
  for (int round = 0; round < 300; round++) {
    SMR* smr = semirings[round % 5];
    int type = static_cast<int>(rng() % 2);
    // Every 17th round, round 0 included, has no states and start -1.
    int n = round % 17 == 0 ? 0 : 1 + static_cast<int>(rng() % 8);
    int start = n ? static_cast<int>(rng() % static_cast<unsigned>(n)) : -1;
    std::vector<ArcSpec> arcs;
    std::vector<std::pair<int, float>> finals;
    int narcs = n ? static_cast<int>(rng() % 20) : 0;
    for (int i = 0; i < narcs; i++) {
      // Acceptor arcs carry the same label on both sides.
      int in = static_cast<int>(rng() % 6), out = type ? static_cast<int>(rng() % 6) : in;
      arcs.push_back(
          {static_cast<int>(rng() % n), in, out, weight(smr), static_cast<int>(rng() % n)});
    }
    for (int s = 0; s < n; s++)
      if (rng() % 2) finals.push_back({s, weight(smr)});
    KROPtr m(MakeBasic(h, type, smr, n, start, arcs, finals));
    for (int s = 0; s < n; s++)
      if (rng() % 3 == 0) m->cls->setpotential(m.get(), s, weight(smr));

    // In a storage class of its own, whose arcs operation the writer uses.
    KROClass* cls = KROImportClass(class_names[round % std::size(class_names)], "test");
    // The machine is handed over with release() and the converted one is held in m again.
    m.reset(KROConvert(m.release(), cls, smr));
    // want is taken before printing and renumbered in printing order, with the start state first.
    KROPtr want(InPrintingOrder(h, m.get()));

    std::string text = print(m.get(), 1);
    SCOPED_TRACE(text);
    // Read with tropical acceptor defaults, so semiring, class and type must all come from the
    // long form's header.
    KROPtr back(read(text, 0, SMRTropical));
    EXPECT_EQ(back->smr, smr);
    EXPECT_EQ(back->cls, cls);
    EXPECT_EQ(back->type, type);
    // Indexed classes keep arcs of one label in an order of their own.
    if (cls == KROBasicClass)
      EXPECT_EQ(Describe(back.get()), Describe(want.get()));
    else
      EXPECT_EQ(SortedArcs(Describe(back.get())), SortedArcs(Describe(want.get())));
  }
}

}  // namespace
