// Symbol tables: loading, freeing and the two lookups.
//
// Lines are read with a 1024-byte buffer and split on blanks, tabs and newlines; a line
// must hold exactly a symbol and a non-negative number. A number is read with strtol in
// base 0 and must be consumed whole and fit in int32: a larger value is a bad number,
// never a truncated one. Duplicate symbols or numbers are all kept; a lookup finds the
// last one inserted.
#include "tools/lib/symbols.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/kro.h"
#include "tools/lib/numtext.h"

namespace {

struct SymbolEntry {  // keyed by symbol
  char* symbol;
  int32_t number;
};
struct NumberEntry {  // keyed by number
  int32_t number;
  char* symbol;
};

enum { LINE_MAX_BYTES = 1024 };

// Closes a stream this module opened, also when a handle's error operation unwinds.
struct FileCloser {
  FILE* fp;
  ~FileCloser() {
    if (fp) fclose(fp);
  }
};

// Reports a bad line: the message, where it is, and the line as read.
void line_error(const char* message, int line, const char* path, const char* text) {
  DSTError(KRODefaultHandle, "%s on line %d of %s -- krosymload:\t%s", message, line, path, text);
}

}  // namespace

int kro_parse_nonneg(const char* text, int32_t* out) {
  errno = 0;
  char* end;
  long v = strtol(text, &end, 0);
  if (*end || end == text || errno == ERANGE || v < 0 || v > INT32_MAX) return 0;
  *out = static_cast<int32_t>(v);
  return 1;
}

KROSymbolTable* krosymread(FILE* fp, const char* path, int bynumber) {
  SYSHandle* h = KRODefaultHandle;
  KROSymbolTable* table = bynumber
                              ? DSTHashCreate<NumberEntry>(h, 8, DSTIntCmp, DSTIntHash, nullptr)
                              : DSTHashCreate<SymbolEntry>(h, 8, DSTStrCmp, DSTStrHash, nullptr);
  if (!table) return nullptr;
  char line[LINE_MAX_BYTES], copy[LINE_MAX_BYTES];
  for (int lineno = 1; fgets(line, sizeof line, fp); lineno++) {
    const char* message = nullptr;
    size_t len = strlen(line);
    char* fields[3] = {};
    int32_t number = 0;
    if (len == LINE_MAX_BYTES - 1) {
      message = "line too long";
    } else {
      memcpy(copy, line, len + 1);
      char* save = nullptr;
      fields[0] = strtok_r(copy, " \t\n", &save);
      if (fields[0]) fields[1] = strtok_r(nullptr, " \t\n", &save);
      if (fields[1]) fields[2] = strtok_r(nullptr, " \t\n", &save);
      if (!fields[1] || fields[2])
        message = "wrong number of columns";
      else if (!kro_parse_nonneg(fields[1], &number))
        message = "bad non-negative number";
    }
    if (message) {
      line_error(message, lineno, path, line);
      krosymfree(table, bynumber);
      return nullptr;
    }
    size_t n = strlen(fields[0]) + 1;
    char* symbol = DSTAlloc<char>(h, n);
    if (!symbol) {
      krosymfree(table, bynumber);
      return nullptr;
    }
    memcpy(symbol, fields[0], n);
    if (bynumber) {
      NumberEntry e = {number, symbol};
      DSTHashInsert(table, &e);
    } else {
      SymbolEntry e = {symbol, number};
      DSTHashInsert(table, &e);
    }
  }
  return table;
}

KROSymbolTable* krosymload(const char* path, int bynumber) {
  FileCloser file{fopen(path, "r")};
  if (!file.fp) {
    DSTError(KRODefaultHandle, "can't open \"%s\" -- krosymload", path);
    return nullptr;
  }
  return krosymread(file.fp, path, bynumber);
}

void krosymfree(KROSymbolTable* table, int bynumber) {
  if (!table) return;
  SYSHandle* h = KRODefaultHandle;
  DSTHashIter it;
  DSTHashIterOpen(&it, table);
  for (void* e; (e = DSTHashIterNext(&it));)
    h->memfree(
        h, bynumber ? static_cast<NumberEntry*>(e)->symbol : static_cast<SymbolEntry*>(e)->symbol);
  DSTHashIterClose(&it);
  DSTHashFree(table);
}

char* kronum2sym(int number, KROSymbolTable* table, char* buf) {
  if (!table) {
    char* end = buf + kro_format_int(number, buf);
    *end = '\0';
    return end;
  }
  NumberEntry key = {number, nullptr};
  const NumberEntry* e = DSTHashFind<NumberEntry>(table, &key);
  if (!e) {
    DSTError(KRODefaultHandle, "unmatched symbol, '%d' -- kronum2sym", number);
    buf[0] = '\0';
    return nullptr;
  }
  size_t n = strlen(e->symbol);
  memcpy(buf, e->symbol, n + 1);
  return buf + n;
}

int32_t krosym2num(const char* text, const char* source, int line, int field, KROSymbolTable* table,
                   const char* unknown) {
  bool at = line >= 1 && field >= 1;
  const char* what;
  if (!table) {
    int32_t number;
    if (kro_fast_nonneg(text, &number) || kro_parse_nonneg(text, &number)) return number;
    what = "bad non-negative integer";
  } else {
    SymbolEntry key = {const_cast<char*>(text), 0};
    const SymbolEntry* e = DSTHashFind<SymbolEntry>(table, &key);
    if (!e && unknown) return krosym2num(unknown, source, line, field, table, nullptr);
    if (e && e->number >= 0) return e->number;
    what = e ? "symbol has negative value" : "unmatched symbol";
  }
  if (at)
    DSTError(KRODefaultHandle, "%s at field %d, line %d of %s:\t'%s'", what, field, line, source,
             text);
  else
    DSTError(KRODefaultHandle, "%s for %s:\t'%s'", what, source, text);
  return -1;
}
