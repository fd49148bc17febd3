// The arc index of epsilon removal and epsilon normalization: creation, release and
// the growth of its table; the per-arc steps are inline in the header.
#include "det/arcindex.h"

#include "dst/handle.h"

namespace {

// Sixteen slots hold up to 8 arcs before the first growth: the add step grows the table when 2 *
// (narcs + 1) exceeds mask + 1, which keeps it at most half full.
constexpr uint32_t kFirstSlots = 16;

// Every slot starts at -1, the empty mark that probing and clear rely on. The result is null when
// the allocation fails.
int32_t* empty_table(SYSHandle* h, size_t n) {
  auto* t = DSTAlloc<int32_t>(h, n);
  if (t)
    for (size_t i = 0; i < n; i++) t[i] = -1;
  return t;
}

}  // namespace

bool kro_arcindex_init(KROArcIndex* x, SYSHandle* h, SMR* smr) {
  x->smr = smr;
  x->handle = h;
  x->narcs = 0;
  x->arcs = DSTVecCreate<KROArc>(h, 8, nullptr);
  x->slot = DSTVecCreate<int32_t>(h, 8, nullptr);
  x->table = empty_table(h, kFirstSlots);
  // When the table is missing, mask 0 goes with it, and grow refuses because it checks the table
  // first.
  x->mask = x->table ? kFirstSlots - 1 : 0;
  return x->arcs && x->slot && x->table;
}

void kro_arcindex_free(KROArcIndex* x) {
  DSTVecFree(x->arcs);
  DSTVecFree(x->slot);
  if (x->table) x->handle->memfree(x->handle, x->table);
  x->arcs = nullptr;
  x->slot = nullptr;
  x->table = nullptr;
}

bool kro_arcindex_grow(KROArcIndex* x) {
  // Doubling beyond 2^30 slots would give slot indices that int32_t cannot hold.
  if (!x->table || x->mask >= 0x3FFFFFFFu) {
    DSTError(x->handle, "arc index too large -- kro_arcindex_grow");
    return false;
  }
  uint32_t size = 2 * (x->mask + 1);
  int32_t* t = empty_table(x->handle, size);
  if (!t) return false;
  x->handle->memfree(x->handle, x->table);
  x->table = t;
  x->mask = size - 1;
  // Each kept arc is reinserted in position order. Its slot entry is rewritten too, because clear
  // empties exactly those slots.
  for (int32_t k = 0; k < x->narcs; k++) {
    uint32_t i = kro_arcindex_hash(x->arcs[k]) & x->mask;
    while (t[i] != -1) i = (i + 1) & x->mask;
    t[i] = k;
    x->slot[k] = static_cast<int32_t>(i);
  }
  return true;
}
