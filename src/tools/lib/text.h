// The text form of a machine: one line per arc or final state, an optional header line
// "::KRO:: class semiring type" and, after a header, an optional "::POTENTIALS::"
// section. krocompile reads it into a machine (akroload), kroprint writes it
// (kro_text_write); the writer's long form compiles back into an equal machine whose
// states are numbered in printing order.
//
// The reader takes one pass over the lines: splitting, number conversion and one hash
// probe per new state number; destinations are resolved in a second pass over the arcs
// through an array, so states are numbered in order of first appearance as a source,
// then as a destination. The writer formats numbers itself into a large output buffer.
// Both are linear in the size of the text.
#ifndef KRO_TOOLS_LIB_TEXT_H
#define KRO_TOOLS_LIB_TEXT_H

#include <cstdio>

#include "core/kro.h"
#include "tools/lib/symbols.h"

struct SMR;

// The tables of a reader or writer; NULL members mean numbers.
struct KROTextTables {
  KROSymbolTable* states = nullptr;
  KROSymbolTable* isyms = nullptr;
  KROSymbolTable* osyms = nullptr;
};

// Tables a program or reader loads for itself, freed with the holder; bynumber is the
// keying they were loaded with (krosymload).
struct KROOwnedTables : KROTextTables {
  int bynumber;
  explicit KROOwnedTables(int by) : bynumber(by) {}
  ~KROOwnedTables() {
    krosymfree(states, bynumber);
    krosymfree(isyms, bynumber);
    krosymfree(osyms, bynumber);
  }
  KROOwnedTables(const KROOwnedTables&) = delete;
  KROOwnedTables& operator=(const KROOwnedTables&) = delete;
};

// Reads a text machine from fp (source names it in messages) with the given type,
// class and semiring unless a header names others. Bad input is reported through
// report's error operation with the complete message text (the reader's own format,
// "krocompile: ..."); symbol and number failures and unknown class or semiring names
// go through KRODefaultHandle. The machine is built with KRODefaultHandle. Returns
// NULL when a reporting handle returns.
KRO* kro_text_read(FILE* fp, const char* source, int type, KROClass* cls, SMR* smr,
                   const KROTextTables* tables, SYSHandle* report);

// Opens path (NULL: standard input, named "stdin"), loads the symbol tables named
// (NULL: none; for an acceptor a lone output table serves as the input table) keyed by
// symbol, and reads the machine.
KRO* akroload(const char* path, int type, KROClass* cls, SMR* smr, const char* statesyms,
              const char* isyms, const char* osyms, SYSHandle* report);

// Parses a header line; returns 1 and sets the outputs for a well-formed header, 0 for
// a garbled one, and -1 after an unknown name was reported (when that handle returns).
int parse_header(const char* line, int size, int* type, KROClass** cls, SMR** smr,
                 const char* source);

// Writes kro as text to fp: with longformat the header line first and, when some
// potential differs from one, the potentials section last. Returns 0, or -1 when a
// symbol is missing from a table (reported through KRODefaultHandle) or the stream
// failed.
int kro_text_write(FILE* fp, KRO* kro, int longformat, const KROTextTables* tables);

#endif
