// The graph-drawing writer. Each label is composed in a DSTStack of characters that is
// cleared and reused for the next one, then written with a single fprintf; symbols
// come from kronum2sym's fixed-size buffer and costs from the semiring's cost text.
#include "tools/lib/dot.h"

#include <cstring>

#include "core/props.h"
#include "core/semiring.h"
#include "dst/containers.h"

namespace {

// A label under construction.
struct Label {
  char* text;  // DSTStack of characters

  explicit Label(SYSHandle* h) : text(DSTStackCreate<char>(h, 256)) {}
  ~Label() { DSTStackFree(text); }
  Label(const Label&) = delete;
  Label& operator=(const Label&) = delete;

  void clear() { DSTStackClear(text); }
  void put(char c) { DSTStackPush(text, c); }
  // Appends s with the characters that would end or break a quoted string escaped.
  void escaped(const char* s, size_t n) {
    for (size_t i = 0; i < n; i++) {
      char c = s[i];
      if (c == '"' || c == '\\') {
        put('\\');
        put(c);
      } else if (c == '\n') {
        put('\\');
        put('n');
      } else {
        put(c);
      }
    }
  }
  void escaped(const char* s) { escaped(s, strlen(s)); }
  // The text so far, terminated; valid until the next change.
  const char* str() {
    size_t n = DSTStackSize(text);
    put('\0');
    if (DSTStackSize(text) == n) return "";  // growth failed and was reported
    DSTStackPop(text);
    return text;
  }
};

// Appends the first costchars characters of the cost's text (all of it when costchars
// is negative) after a slash.
void add_cost(Label& l, SMR* smr, float cost, int costchars) {
  char buf[SMR_COST_TEXT_MAX];
  size_t n = static_cast<size_t>(SMRCostToA(smr, buf, cost));
  if (costchars >= 0 && static_cast<size_t>(costchars) < n) n = static_cast<size_t>(costchars);
  l.put('/');
  l.escaped(buf, n);
}

// Appends the symbol of number; false after an unmatched number was reported.
bool add_symbol(Label& l, int32_t number, KROSymbolTable* table) {
  char buf[KRO_SYMBOL_MAX];
  if (!kronum2sym(number, table, buf)) return false;
  l.escaped(buf);
  return true;
}

}  // namespace

void KRODot(KRO* kro, FILE* out, float width, float height, int fontsize, const char* title,
            float nodesep, float ranksep, int portrait, int vertical, int costchars,
            KROSymbolTable* isyms, KROSymbolTable* osyms, KROSymbolTable* statesyms) {
  KROClass* cls = kro->cls;
  SMR* smr = kro->smr;
  bool costless = KROTest(kro, KRO_PROP_COSTLESS) != 0;
  Label label(kro->handle);
  if (!label.text) return;

  label.escaped(title);
  fprintf(out, "digraph KRO {\nrankdir = LR;\nsize = \"%g,%g\";\n", width, height);
  fprintf(out, "label = \"%s\"\n", label.str());
  fprintf(out, "center = 1;\n");
  fprintf(out, "nodesep = \"%f\"\n", nodesep);
  fprintf(out, "ranksep = \"%f\"\n", ranksep);
  if (!portrait) fprintf(out, "orientation = Landscape\n");
  if (vertical) fprintf(out, "rankdir = TB\n");

  int32_t start = cls->start(kro);
  KROStates it = KROStatesOpen(kro);
  for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
    float final = cls->final(kro, s);
    bool is_final = !smr->equal(smr, final, smr->zero);
    label.clear();
    if (!add_symbol(label, s, statesyms)) break;
    if (is_final && !costless) add_cost(label, smr, final, costchars);
    fprintf(out, "%d [label = \"%s\", shape = %s, style = %s, fontsize = %d]\n", s, label.str(),
            is_final ? "doublecircle" : "circle", s == start ? "bold" : "solid", fontsize);
    KROArc* arcs = nullptr;
    int32_t n = cls->arcs(kro, s, &arcs);
    bool ok = true;
    for (int32_t k = 0; k < n && ok; k++) {
      const KROArc& a = arcs[k];
      label.clear();
      ok = add_symbol(label, a.ilabel, isyms);
      if (ok && kro->type == 1) {
        label.put(':');
        ok = add_symbol(label, a.olabel, osyms);
      }
      if (!ok) break;
      if (!costless) add_cost(label, smr, a.cost, costchars);
      fprintf(out, "   %d -> %d [label = \"%s\", fontsize = %d];\n", s, a.nextstate, label.str(),
              fontsize);
    }
    if (!ok) break;
  }
  it.close(&it);
  fprintf(out, "}\n");
}
