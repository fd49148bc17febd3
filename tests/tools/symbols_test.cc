/*
 * Checks tools/lib/symbols: loading symbol tables from text, and turning symbols into numbers and
 * back. Tables are read from in-memory text keyed by symbol (0) or by number (1). Each error is
 * compared as the message text that ErrorOf captures. BothDirections frees each table with the key
 * flag it was loaded with, then expects the handle to hold no live allocations.
 */
#include "tools/lib/symbols.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_handle.h"

namespace {

struct SymbolsTest : testing::Test {
  TestHandle h;
  // Declared after h, so it is built after the handle and torn down before it.
  DefaultHandleGuard guard{h};

  // The table in text, keyed as asked; the stream is closed also when loading throws.
  KROSymbolTable* load(const std::string& text, int bynumber) {
    // The stream reads straight from the string's buffer, so text must outlive it; mode "r" leaves
    // the buffer unwritten.
    FILE* fp = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    struct Closer {
      FILE* fp;
      ~Closer() { fclose(fp); }
    } closer{fp};
    return krosymread(fp, "syms", bynumber);
  }
  std::string sym(int number, KROSymbolTable* t) {
    char buf[KRO_SYMBOL_MAX];
    // kronum2sym returns the end of what it wrote; this ties that pointer to the terminating NUL.
    char* end = kronum2sym(number, t, buf);
    EXPECT_EQ(end, buf + strlen(buf));
    return buf;
  }
};

TEST_F(SymbolsTest, LoadErrors) {
  // 1022 characters and a newline are refused as too long. longest, one character shorter, passes
  // the length check and fails only on its 1019-digit number.
  const std::string long_line = "s " + std::string(1020, '1') + "\n";  // 1022 and a newline
  const std::string longest = "s " + std::string(1019, '1') + "\n";
  struct {
    const char* name;
    std::string text;
    std::string error;  // "" when the table loads
  } rows[] = {
      {"two columns", "eps 0\na\t1\n  b   2  \n", ""},
      {"last line without newline", "eps 0\na 1", ""},
      {"largest number", "a 2147483647\nb 0x7fffffff\n", ""},
      {"three columns", "eps 0\na 1 2\n",
       "wrong number of columns on line 2 of syms -- krosymload:\ta 1 2\n"},
      {"one column", "a\n", "wrong number of columns on line 1 of syms -- krosymload:\ta\n"},
      {"empty line", "a 1\n\nb 2\n",
       "wrong number of columns on line 2 of syms -- krosymload:\t\n"},
      {"negative number", "a -1\n",
       "bad non-negative number on line 1 of syms -- krosymload:\ta -1\n"},
      {"text after the number", "a 5x\n",
       "bad non-negative number on line 1 of syms -- krosymload:\ta 5x\n"},
      {"above int32", "a 2147483648\n",
       "bad non-negative number on line 1 of syms -- krosymload:\ta 2147483648\n"},
      {"above long", "a 99999999999999999999\n",
       "bad non-negative number on line 1 of syms -- krosymload:\ta 99999999999999999999\n"},
      {"line too long", long_line,
       "line too long on line 1 of syms -- krosymload:\t" + long_line.substr(0, 1023)},
      {"longest line", longest,
       "bad non-negative number on line 1 of syms -- krosymload:\t" + longest},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string err = ErrorOf([&] { krosymfree(load(r.text, 0), 0); });
    EXPECT_EQ(err, r.error);
  }
  EXPECT_EQ(ErrorOf([&] { krosymload("/nonexistent/syms", 0); }),
            "can't open \"/nonexistent/syms\" -- krosymload");
}

TEST_F(SymbolsTest, BothDirections) {
  // Numbers may be hex (0x1f is 31) or octal (010 is 8). c and the number 3 each appear twice, and
  // the later line wins in both directions: c is 4 and 3 is d.
  const std::string text = "eps 0\na 0x1f\nb 010\nc 3\nc 4\nd 3\n";
  KROSymbolTable* bysym = load(text, 0);
  KROSymbolTable* bynum = load(text, 1);
  struct {
    const char* symbol;
    int32_t number;
  } rows[] = {{"eps", 0}, {"a", 31}, {"b", 8}, {"c", 4}, {"d", 3}};
  // After the source name come the line, then the field, as the messages below show.
  for (auto& r : rows) EXPECT_EQ(krosym2num(r.symbol, "src", 1, 1, bysym, nullptr), r.number);
  EXPECT_EQ(sym(0, bynum), "eps");
  EXPECT_EQ(sym(31, bynum), "a");
  EXPECT_EQ(sym(3, bynum), "d");  // the later of two lines for one number
  EXPECT_EQ(sym(-12, nullptr), "-12");
  EXPECT_EQ(sym(2147483647, nullptr), "2147483647");
  EXPECT_EQ(ErrorOf([&] { sym(7, bynum); }), "unmatched symbol, '7' -- kronum2sym");

  // Fallback symbols and the two message forms.
  EXPECT_EQ(krosym2num("zz", "src", 2, 3, bysym, "a"), 31);
  EXPECT_EQ(ErrorOf([&] { krosym2num("zz", "src", 2, 3, bysym, "<unk>"); }),
            "unmatched symbol at field 3, line 2 of src:\t'<unk>'");
  EXPECT_EQ(ErrorOf([&] { krosym2num("zz", "src", 0, 3, bysym, nullptr); }),
            "unmatched symbol for src:\t'zz'");
  krosymfree(bysym, 0);
  krosymfree(bynum, 1);
  EXPECT_EQ(h.live(), 0u);
}

TEST_F(SymbolsTest, NumbersWithoutATable) {
  // Without a table a number is read as decimal, hex or leading-zero octal, so 09 fails. -0 passes
  // as 0; a trailing carriage return or anything above INT32_MAX fails.
  struct {
    const char* text;
    int32_t number;  // -1: bad
  } rows[] = {{"12", 12},         {"0", 0},   {"0x1f", 31}, {"010", 8},
              {"-0", 0},          {"-3", -1}, {"a1", -1},   {"2147483647", INT32_MAX},
              {"2147483648", -1}, {"09", -1}, {"5\r", -1},  {"99999999999999999999", -1}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.text);
    std::string err =
        ErrorOf([&] { EXPECT_EQ(krosym2num(r.text, "src", 3, 2, nullptr, nullptr), r.number); });
    if (r.number >= 0)
      EXPECT_EQ(err, "");
    else
      EXPECT_EQ(err, std::string("bad non-negative integer at field 2, line 3 of src:\t'") +
                         r.text + "'");
  }
  EXPECT_EQ(ErrorOf([&] { krosym2num("a1", "-i arg", 0, 0, nullptr, nullptr); }),
            "bad non-negative integer for -i arg:\t'a1'");
}

}  // namespace
