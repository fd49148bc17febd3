// Symbol tables: the names of a machine's labels or states, read from a text file of
// two-column lines "symbol number". A table is a chained hash keyed either by symbol
// (to read text into numbers) or by number (to write numbers as text); each lookup is
// one hash probe. Loading costs one line read, one allocation for the symbol copy and
// one insert per line. Every failure goes through KRODefaultHandle's error operation;
// when that operation returns, the functions return NULL or -1.
#ifndef KRO_TOOLS_LIB_SYMBOLS_H
#define KRO_TOOLS_LIB_SYMBOLS_H

#include <cstdint>
#include <cstdio>

#include "dst/hash.h"

// Entries {char* symbol, int32 number} keyed by symbol, or {int32 number, char* symbol}
// keyed by number; the table owns the symbol copies.
using KROSymbolTable = DSTHash;

// Buffer size for kronum2sym: every symbol (a field of a line shorter than 1023
// characters) and every number fits.
inline constexpr size_t KRO_SYMBOL_MAX = 1024;

// Loads the file at path; bynumber 0 keys the table by symbol, any other value by number.
KROSymbolTable* krosymload(const char* path, int bynumber);
// The same from an open stream, naming path in messages; the stream stays open.
KROSymbolTable* krosymread(FILE* fp, const char* path, int bynumber);
// Frees the symbol copies and the table.
void krosymfree(KROSymbolTable* table, int bynumber);

// Writes the symbol of number (the decimal number without a table) into buf, which
// holds KRO_SYMBOL_MAX bytes, and returns the address of its terminating zero; NULL
// after reporting an unmatched number.
char* kronum2sym(int number, KROSymbolTable* table, char* buf);

// The number of text: its symbol's number in table, or without a table the text as a
// non-negative int32 in strtol base-0 notation. unknown, when not NULL, is a symbol
// looked up in place of a text the table lacks. source, line and field serve the
// messages (line and field 0: none). Returns -1 after reporting a failure.
int32_t krosym2num(const char* text, const char* source, int line, int field, KROSymbolTable* table,
                   const char* unknown);

// text as a whole non-negative number in strtol base-0 notation within int32: 1 and
// *out, else 0.
int kro_parse_nonneg(const char* text, int32_t* out);

#endif
