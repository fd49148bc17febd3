// The graph-drawing writer: a machine as a graph description in the dot language of
// graph layout tools. One node per state (its number as identifier, its symbol and
// final weight as label), one edge per arc (labels from symbol tables and costs cut to
// a given number of characters). Labels and the title are escaped (double quote,
// backslash, newline), so no symbol can end a quoted string early, and they are built
// in one growing buffer, so a symbol of any length fits. One pass over the states and
// arcs; the buffer is the only allocation.
#ifndef KRO_TOOLS_LIB_DOT_H
#define KRO_TOOLS_LIB_DOT_H

#include <cstdio>

#include "core/kro.h"
#include "tools/lib/symbols.h"

// Writes the drawing of kro to out. width and height are the page size in inches;
// nodesep and ranksep the separations of the layout; portrait 0 draws landscape;
// vertical nonzero ranks top to bottom instead of left to right; costchars is the
// number of characters of cost text kept (negative keeps all). The tables are keyed by
// number and may be NULL (numbers are then written in decimal); a number without a
// symbol in a given table ends the drawing with the table's unmatched-symbol error.
void KRODot(KRO* kro, FILE* out, float width, float height, int fontsize, const char* title,
            float nodesep, float ranksep, int portrait, int vertical, int costchars,
            KROSymbolTable* isyms, KROSymbolTable* osyms, KROSymbolTable* statesyms);

#endif
