// The arc index of epsilon removal and epsilon normalization: a growable arc vector and
// an open hash of positions in it, merging parallel arcs by the semiring plus.
#include "det/arcindex.h"

#include "core/semiring.h"
#include "dst/containers.h"

namespace {

const KROArc& at(const void* arg, const void* pos) {
  return static_cast<const KROArcIndex*>(arg)->arcs[*static_cast<const int32_t*>(pos)];
}

}  // namespace

unsigned hashindex(void* arg, const void* key, unsigned n) {
  const KROArc& a = at(arg, key);
  uint32_t h = ((2u * static_cast<uint32_t>(a.nextstate)) ^ static_cast<uint32_t>(a.ilabel)) * 2u;
  h ^= static_cast<uint32_t>(a.olabel);
  return h % n;
}

int compindex(void* arg, const void* a, const void* b) {
  int32_t i = *static_cast<const int32_t*>(a), j = *static_cast<const int32_t*>(b);
  if (i == -1 || j == -1) return i == j ? 0 : 1;
  const KROArcIndex* x = static_cast<const KROArcIndex*>(arg);
  const KROArc &p = x->arcs[i], &q = x->arcs[j];
  return p.ilabel == q.ilabel && p.olabel == q.olabel && p.nextstate == q.nextstate ? 0 : 1;
}

void* updateindex(void* arg, void* slot, const void* elem) {
  auto* x = static_cast<KROArcIndex*>(arg);
  KROArc& kept = x->arcs[*static_cast<const int32_t*>(slot)];
  kept.cost = x->smr->plus(x->smr, kept.cost, at(arg, elem).cost);
  return slot;
}

bool kro_arcindex_init(KROArcIndex* x, SYSHandle* h, SMR* smr) {
  x->smr = smr;
  x->narcs = 0;
  x->arcs = DSTVecCreate<KROArc>(h, 8, nullptr);
  x->index = DSTOptOpenHashCreate<int32_t>(h, 8, compindex, hashindex, int32_t{-1}, x, 1,
                                           updateindex);
  return x->arcs && x->index;
}

void kro_arcindex_free(KROArcIndex* x) {
  DSTVecFree(x->arcs);
  DSTOpenHashFree(x->index);
  x->arcs = nullptr;
  x->index = nullptr;
}

void kro_arcindex_clear(KROArcIndex* x) {
  x->narcs = 0;
  DSTOpenHashReset(x->index);
}
