// Fuzz target: arbitrary bytes through the symbol-table reader, keyed by symbol or by
// number as the first byte says, then a few lookups both ways. Errors are thrown by
// the test handle and caught here; whatever a failed load allocated goes with the
// handle.
#include <cstdint>
#include <cstdio>

#include "support/test_handle.h"
#include "tools/lib/symbols.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int bynumber = data[0] & 1;
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "r");
  if (!in) return 0;
  KROSymbolTable* table = nullptr;
  try {
    table = krosymread(in, "fuzz", bynumber);
  } catch (const KroError&) {
  }
  fclose(in);
  if (!table) return 0;
  char buf[KRO_SYMBOL_MAX];
  const char* words[] = {"eps", "a", "0", "<unk>"};
  for (int i = 0; i < 4; i++) {
    try {
      if (bynumber)
        kronum2sym(i, table, buf);
      else
        krosym2num(words[i], "fuzz", 1, 1, table, i == 3 ? "eps" : nullptr);
    } catch (const KroError&) {
    }
  }
  krosymfree(table, bynumber);
  return 0;
}
