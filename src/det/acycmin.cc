// Acyclic minimization by heights.
//
// The height of a state is the length of the longest path from it to a final state
// (negative when it reaches none). Equivalent states have equal heights, and the arcs
// of a state of height h lead to states of lower heights, so the levels are merged
// from height 0 upward: when level h is merged, every destination already stands for
// its class. Level 0 holds the final states whose arcs reach no final state: they all
// merge into the highest of them. On each higher level two states merge when they
// agree in finality, in their number of arcs and, arc by arc, in input label and in
// the class of the destination; one hash table per level finds the state each new one
// merges into, which is the lowest of its class. The start state is alone on the top
// level. Heights come from one depth-first search from the start; states it does not
// reach, and those of negative height, are deleted by the final state map.
//
// Time is linear in states plus arcs; memory is a flat copy of the arcs (two int32
// each) and a few words per state.
#include <algorithm>
#include <cstdint>

#include "core/basic.h"
#include "core/dfs.h"
#include "core/semiring.h"
#include "det/arcsum.h"
#include "det/minimize.h"
#include "dst/handle.h"

namespace {

enum : uint8_t { REACHED = 0x1 };

struct AcycInfo {
  int32_t* height;
  uint8_t* flags;
  int32_t acyclic;
};

void raise(AcycInfo* info, int32_t src, int32_t dst) {
  if (info->height[dst] >= info->height[src]) info->height[src] = info->height[dst] + 1;
}

int32_t dfsaction(int32_t event, int32_t src, KROArc* arc, void* data) {
  auto* info = static_cast<AcycInfo*>(data);
  switch (event) {
    case DFS_BACK:
      info->acyclic = 0;
      return 0;
    case DFS_TREE:
      info->flags[arc->nextstate] |= REACHED;
      return 1;
    case DFS_CROSS:
      if (src >= 0) raise(info, src, arc->nextstate);
      return 1;
    case DFS_FINISH:
      if (src < 0) return 0;  // only the tree of the start state
      raise(info, src, arc->nextstate);
      return 1;
    default:
      return 1;
  }
}

// The arcs of the states kept, flat: state s owns [off[s], off[s + 1]).
struct Flat {
  int64_t* off;
  int32_t* label;
  int32_t* dest;
};

// One step of the signature hash: every bit of x reaches every bit of the result, so
// that the low bits that index the table spread signatures that differ in one label.
uint64_t mix(uint64_t h, uint64_t x) {
  h = (h ^ x) * 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 29);
}

}  // namespace

KRO* kroacycmin(KRO* kro) {
  KROClass* c = kro->cls;
  SYSHandle* h = kro->handle;
  SMR* smr = kro->smr;
  int32_t n = c->numstates(kro);
  if (n <= 0) return kro;
  size_t un = static_cast<size_t>(n);
  int32_t* height = DSTAlloc<int32_t>(h, un);
  uint8_t* flags = DSTClrAlloc<uint8_t>(h, un);
  uint8_t* final = DSTAlloc<uint8_t>(h, un);
  int32_t* rep = DSTAlloc<int32_t>(h, un);
  int32_t* order = DSTAlloc<int32_t>(h, un);
  float* weight = DSTAlloc<float>(h, un);
  Flat flat = {DSTAlloc<int64_t>(h, DSTSizeAdd(h, un, 1)), nullptr, nullptr};
  int32_t* level = nullptr;  // first index in order of each height
  int32_t* table = nullptr;
  auto done = [&](KRO* result) {
    for (void* p : {static_cast<void*>(height), static_cast<void*>(flags),
                    static_cast<void*>(final), static_cast<void*>(rep), static_cast<void*>(order),
                    static_cast<void*>(weight), static_cast<void*>(flat.off),
                    static_cast<void*>(flat.label), static_cast<void*>(flat.dest),
                    static_cast<void*>(level), static_cast<void*>(table)})
      h->memfree(h, p);
    return result;
  };
  if (!height || !flags || !final || !rep || !order || !weight || !flat.off) return done(kro);
  int32_t start = c->start(kro);
  if (start < 0 || start >= n) {
    KRORelease(kro);
    return done(KROOptCreate(0, KROBasicClass, smr, h));
  }
  for (int32_t s = 0; s < n; s++) {
    final[s] = !smr->equal(smr, c->final(kro, s), smr->zero);
    height[s] = final[s] ? 0 : -(n + 1);
  }
  AcycInfo info = {height, flags, 1};
  krodfs(kro, dfsaction, &info);
  if (!info.acyclic) {
    DSTError(h, "KRO has cycles -- kroacycmin");
    return done(kro);
  }
  int32_t hs = height[start];
  if (hs < 0) {
    KRORelease(kro);
    return done(KROOptCreate(0, KROBasicClass, smr, h));
  }
  // The states kept, ordered by height and by id within a height.
  level = DSTClrAlloc<int32_t>(h, static_cast<size_t>(hs) + 2);
  if (!level) return done(kro);
  auto kept = [&](int32_t s) { return (flags[s] & REACHED) && height[s] >= 0; };
  for (int32_t s = 0; s < n; s++)
    if (kept(s)) level[height[s] + 1]++;
  for (int32_t k = 0; k <= hs; k++) level[k + 1] += level[k];
  {
    int32_t* at = DSTAlloc<int32_t>(h, static_cast<size_t>(hs) + 1);
    if (!at) return done(kro);
    std::copy(level, level + hs + 1, at);
    for (int32_t s = 0; s < n; s++)
      if (kept(s)) order[at[height[s]]++] = s;
    h->memfree(h, at);
  }
  // Flat arcs of the kept states.
  int64_t total = 0;
  for (int32_t s = 0; s < n; s++) {
    flat.off[s] = total;
    if (!kept(s)) continue;
    KROArc* arcs = nullptr;
    total += std::max(c->arcs(kro, s, &arcs), 0);
  }
  flat.off[n] = total;
  size_t ut = total > 0 ? static_cast<size_t>(total) : 1;
  flat.label = DSTAlloc<int32_t>(h, ut);
  flat.dest = DSTAlloc<int32_t>(h, ut);
  if (!flat.label || !flat.dest) return done(kro);
  for (int32_t s = 0; s < n; s++) {
    rep[s] = s;
    if (!kept(s)) continue;
    KROArc* arcs = nullptr;
    int32_t na = c->arcs(kro, s, &arcs);
    for (int32_t i = 0; i < na; i++) {
      flat.label[flat.off[s] + i] = arcs[i].ilabel;
      flat.dest[flat.off[s] + i] = arcs[i].nextstate;
    }
  }

  // Level 0: one class, held by its highest state; potentials add up from the top.
  int32_t lo0 = level[0], hi0 = level[1];
  if (hi0 - lo0 > 1) {
    int32_t r = order[hi0 - 1];
    float w = c->potential(kro, r);
    for (int32_t i = hi0 - 2; i >= lo0; i--) {
      rep[order[i]] = r;
      w = smr->plus(smr, w, c->potential(kro, order[i]));
    }
    c->setpotential(kro, r, w);
  }
  // Levels 1 .. hs - 1.
  int32_t widest = 0;
  for (int32_t k = 1; k < hs; k++) widest = std::max(widest, level[k + 1] - level[k]);
  size_t tsize = 1;
  while (tsize < 2 * static_cast<size_t>(widest)) tsize <<= 1;
  table = DSTAlloc<int32_t>(h, tsize);
  if (!table) return done(kro);
  auto cls = [&](int32_t d) { return d >= 0 && d < n ? rep[d] : -1; };
  auto signature = [&](int32_t s) {
    uint64_t v = mix(final[s], static_cast<uint64_t>(flat.off[s + 1] - flat.off[s]));
    for (int64_t j = flat.off[s]; j < flat.off[s + 1]; j++) {
      v = mix(v, static_cast<uint32_t>(flat.label[j]));
      v = mix(v, static_cast<uint32_t>(cls(flat.dest[j])));
    }
    return v;
  };
  auto same = [&](int32_t a, int32_t b) {
    if (final[a] != final[b]) return false;
    int64_t na = flat.off[a + 1] - flat.off[a];
    if (na != flat.off[b + 1] - flat.off[b]) return false;
    for (int64_t j = 0; j < na; j++) {
      int64_t x = flat.off[a] + j, y = flat.off[b] + j;
      if (flat.label[x] != flat.label[y] || cls(flat.dest[x]) != cls(flat.dest[y])) return false;
    }
    return true;
  };
  for (int32_t k = 1; k < hs; k++) {
    int32_t lo = level[k], hi = level[k + 1];
    if (hi - lo < 2) continue;
    size_t mask = 1;
    while (mask < 2 * static_cast<size_t>(hi - lo)) mask <<= 1;
    std::fill(table, table + mask, -1);
    mask--;
    for (int32_t i = lo; i < hi; i++) {
      int32_t s = order[i];
      size_t slot = signature(s) & mask;
      while (table[slot] >= 0 && !same(table[slot], s)) slot = (slot + 1) & mask;
      if (table[slot] < 0) {
        table[slot] = s;
        weight[s] = c->potential(kro, s);
        continue;
      }
      int32_t r = table[slot];
      rep[s] = r;
      weight[r] = smr->plus(smr, weight[r], c->potential(kro, s));
    }
    for (int32_t i = lo; i < hi; i++) {
      int32_t s = order[i];
      if (rep[s] != s) c->setpotential(kro, rep[s], weight[rep[s]]);
    }
  }
  // The state map: representatives, or -1 for the states not kept.
  int32_t* map = height;
  for (int32_t s = 0; s < n; s++) map[s] = kept(s) ? rep[s] : -1;
  kroforward(kro, map);
  return done(kro);
}
