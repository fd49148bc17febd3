// Partition refinement over flat arrays.
//
// The machine's arcs are read once: their labels are renumbered to dense ranks (a
// direct table when the labels span a range not much larger than the number of arcs,
// else a sorted list searched by bisection), and the reversed arcs are laid out per
// destination state (offsets, source, rank). The partition is one array of states in
// which every block is a contiguous range [first, end); marking a state swaps it to
// the block's marked prefix [first, mid). A splitter block is processed for all labels
// at once: the predecessors of its states are gathered into one list per label rank,
// and each label's list marks and then splits the blocks it touches. A split gives the
// smaller part a new block id and relabels only its states; that part is queued, which
// is Hopcroft's rule whether or not the old block was waiting (a waiting block covers
// both parts, a processed one needs only the smaller). A splitter that splits itself
// while it is processed queues its new part the same way: the states it was processed
// with are a snapshot taken when it left the queue.
#include "det/partition.h"

#include <algorithm>
#include <cstdint>

#include "core/semiring.h"
#include "det/arcsum.h"
#include "dst/handle.h"

namespace {

// A block of the partition: the states elems[first .. end), the marked ones first.
struct Block {
  int32_t first, end, mid;
};

// Every array of one run; all come from the machine's handle.
struct Refiner {
  SYSHandle* h;
  int32_t n = 0;
  int64_t m = 0;          // reversed arcs kept
  int64_t* roff = nullptr;  // n + 1 offsets into rsrc and rlab by destination
  int32_t* rsrc = nullptr;
  int32_t* rlab = nullptr;  // label rank of each reversed arc
  int32_t nlab = 0;
  int32_t* elems = nullptr;  // states ordered by block
  int32_t* pos = nullptr;    // index of each state in elems
  int32_t* blk = nullptr;    // block of each state
  Block* blocks = nullptr;
  int32_t nblocks = 0;
  int32_t* queue = nullptr;  // stack of waiting blocks
  int32_t nqueue = 0;
  // Per splitter: predecessor lists by label rank, and what they touched.
  int32_t* lhead = nullptr;  // nlab entries, -1 when empty
  int32_t* lnext = nullptr;  // per gathered predecessor
  int32_t* lsrc = nullptr;
  int64_t lcap = 0;
  int32_t* tlabels = nullptr;  // touched label ranks (at most nlab)
  int32_t* tblocks = nullptr;  // blocks with marks (at most n)
  int32_t* members = nullptr;  // snapshot of the splitter's states

  void release() {
    for (void* p : {static_cast<void*>(roff), static_cast<void*>(rsrc), static_cast<void*>(rlab),
                    static_cast<void*>(elems), static_cast<void*>(pos), static_cast<void*>(blk),
                    static_cast<void*>(blocks), static_cast<void*>(queue),
                    static_cast<void*>(lhead), static_cast<void*>(lnext),
                    static_cast<void*>(lsrc), static_cast<void*>(tlabels),
                    static_cast<void*>(tblocks), static_cast<void*>(members)})
      h->memfree(h, p);
  }
};

// Dense ranks for the labels of kro's arcs: rank(l) for every label l met. Either a
// table over [lo, hi] or the sorted distinct labels.
struct LabelRanks {
  SYSHandle* h;
  int64_t lo = 0;
  int32_t* table = nullptr;   // hi - lo + 1 entries, or NULL
  int32_t* sorted = nullptr;  // distinct labels ascending, when table is NULL
  int32_t count = 0;
  int32_t rank(int32_t l) const {
    if (table) return table[static_cast<int64_t>(l) - lo];
    return static_cast<int32_t>(std::lower_bound(sorted, sorted + count, l) - sorted);
  }
  void release() {
    h->memfree(h, table);
    h->memfree(h, sorted);
  }
};

// Calls fn(source, arc) for every arc of kro into a state below n.
template <class Fn>
void each_arc(KRO* kro, int32_t n, Fn fn) {
  for (int32_t s = 0; s < n; s++) {
    KROArc* arcs = nullptr;
    int32_t na = kro->cls->arcs(kro, s, &arcs);
    for (int32_t i = 0; i < na; i++)
      if (arcs[i].nextstate >= 0 && arcs[i].nextstate < n) fn(s, arcs[i]);
  }
}

// Reads the arcs into the reversed arrays, in three passes. False when an allocation
// failed.
bool build_reverse(KRO* kro, Refiner* r) {
  SYSHandle* h = r->h;
  int32_t n = r->n;
  // Pass 1: in-degrees and the label span.
  r->roff = DSTClrAlloc<int64_t>(h, static_cast<size_t>(n) + 1);
  if (!r->roff) return false;
  int64_t total = 0;
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  each_arc(kro, n, [&](int32_t, const KROArc& a) {
    r->roff[a.nextstate + 1]++;
    total++;
    lo = std::min(lo, a.ilabel);
    hi = std::max(hi, a.ilabel);
  });
  for (int32_t s = 0; s < n; s++) r->roff[s + 1] += r->roff[s];
  r->m = total;
  size_t mm = total > 0 ? static_cast<size_t>(total) : 1;
  r->rsrc = DSTAlloc<int32_t>(h, mm);
  r->rlab = DSTAlloc<int32_t>(h, mm);
  if (!r->rsrc || !r->rlab) return false;

  LabelRanks ranks{h};
  if (total > 0) {
    int64_t span = static_cast<int64_t>(hi) - lo + 1;
    ranks.lo = lo;
    if (span <= 2 * total + 1024) {
      ranks.table = DSTAlloc<int32_t>(h, static_cast<size_t>(span));
      if (!ranks.table) return false;
      std::fill(ranks.table, ranks.table + span, -1);
    } else {
      ranks.sorted = DSTAlloc<int32_t>(h, static_cast<size_t>(total));
      if (!ranks.sorted) return false;
    }
  }
  // Pass 2: collect the labels present.
  int64_t k = 0;
  each_arc(kro, n, [&](int32_t, const KROArc& a) {
    if (ranks.table)
      ranks.table[static_cast<int64_t>(a.ilabel) - lo] = 0;
    else
      ranks.sorted[k++] = a.ilabel;
  });
  if (ranks.table) {
    int64_t span = static_cast<int64_t>(hi) - lo + 1;
    for (int64_t i = 0; i < span; i++)
      if (ranks.table[i] == 0) ranks.table[i] = ranks.count++;
  } else if (ranks.sorted) {
    std::sort(ranks.sorted, ranks.sorted + k);
    ranks.count = static_cast<int32_t>(std::unique(ranks.sorted, ranks.sorted + k) - ranks.sorted);
  }
  r->nlab = ranks.count;
  // Pass 3: fill the reversed arcs.
  int64_t* fill = DSTAlloc<int64_t>(h, static_cast<size_t>(n) + 1);
  if (!fill) {
    ranks.release();
    return false;
  }
  std::copy(r->roff, r->roff + n + 1, fill);
  each_arc(kro, n, [&](int32_t s, const KROArc& a) {
    int64_t at = fill[a.nextstate]++;
    r->rsrc[at] = s;
    r->rlab[at] = ranks.rank(a.ilabel);
  });
  h->memfree(h, fill);
  ranks.release();
  return true;
}

// The initial partition: one block per (final or not, number of arcs), every block
// waiting. States of one block are in ascending order.
bool init_partition(KRO* kro, Refiner* r) {
  SYSHandle* h = r->h;
  KROClass* c = kro->cls;
  int32_t n = r->n;
  SMR* smr = kro->smr;
  r->elems = DSTAlloc<int32_t>(h, static_cast<size_t>(n));
  r->pos = DSTAlloc<int32_t>(h, static_cast<size_t>(n));
  r->blk = DSTAlloc<int32_t>(h, static_cast<size_t>(n));
  r->blocks = DSTAlloc<Block>(h, static_cast<size_t>(n));
  r->queue = DSTAlloc<int32_t>(h, static_cast<size_t>(n));
  r->tblocks = DSTAlloc<int32_t>(h, static_cast<size_t>(n));
  r->members = DSTAlloc<int32_t>(h, static_cast<size_t>(n));
  r->lhead = DSTAlloc<int32_t>(h, r->nlab > 0 ? static_cast<size_t>(r->nlab) : 1);
  r->tlabels = DSTAlloc<int32_t>(h, r->nlab > 0 ? static_cast<size_t>(r->nlab) : 1);
  if (!r->elems || !r->pos || !r->blk || !r->blocks || !r->queue || !r->tblocks || !r->members ||
      !r->lhead || !r->tlabels)
    return false;
  std::fill(r->lhead, r->lhead + std::max(r->nlab, 1), -1);
  // Key of a state: 2 * arcs + (final ? 1 : 0); counting sort by key. pos holds the
  // key for a while.
  int32_t maxkey = 0;
  for (int32_t s = 0; s < n; s++) {
    KROArc* arcs = nullptr;
    int32_t na = c->arcs(kro, s, &arcs);
    int32_t key = 2 * std::max(na, 0) + (smr->equal(smr, c->final(kro, s), smr->zero) ? 0 : 1);
    r->pos[s] = key;
    maxkey = std::max(maxkey, key);
  }
  int32_t* count = DSTClrAlloc<int32_t>(h, static_cast<size_t>(maxkey) + 2);
  if (!count) return false;
  for (int32_t s = 0; s < n; s++) count[r->pos[s] + 1]++;
  for (int32_t k = 0; k <= maxkey; k++) count[k + 1] += count[k];
  for (int32_t k = 0; k <= maxkey; k++) {
    if (count[k + 1] == count[k]) continue;
    Block& b = r->blocks[r->nblocks];
    b = {count[k], count[k + 1], count[k]};
    r->queue[r->nqueue++] = r->nblocks++;
  }
  // Block ids follow the keys in order; place the states.
  int32_t* at = DSTAlloc<int32_t>(h, static_cast<size_t>(maxkey) + 1);
  int32_t* id = DSTAlloc<int32_t>(h, static_cast<size_t>(maxkey) + 1);
  if (!at || !id) {
    h->memfree(h, count);
    h->memfree(h, at);
    h->memfree(h, id);
    return false;
  }
  for (int32_t k = 0, b = 0; k <= maxkey; k++) {
    at[k] = count[k];
    id[k] = count[k + 1] > count[k] ? b++ : -1;
  }
  for (int32_t s = 0; s < n; s++) {
    int32_t key = r->pos[s];
    int32_t p = at[key]++;
    r->elems[p] = s;
    r->pos[s] = p;
    r->blk[s] = id[key];
  }
  h->memfree(h, count);
  h->memfree(h, at);
  h->memfree(h, id);
  return true;
}

void mark(Refiner* r, int32_t s, int32_t* ntouched) {
  int32_t b = r->blk[s];
  Block& B = r->blocks[b];
  int32_t p = r->pos[s];
  if (p < B.mid) return;  // marked already
  if (B.mid == B.first) r->tblocks[(*ntouched)++] = b;
  int32_t q = B.mid++;
  int32_t t = r->elems[q];
  r->elems[q] = s;
  r->pos[s] = q;
  r->elems[p] = t;
  r->pos[t] = p;
}

// Splits every block with marks into its marked and unmarked parts; the smaller part
// becomes a new, waiting block.
void split(Refiner* r, int32_t ntouched) {
  for (int32_t i = 0; i < ntouched; i++) {
    int32_t b = r->tblocks[i];
    Block& B = r->blocks[b];
    if (B.mid == B.end) {  // wholly inside the predecessor set
      B.mid = B.first;
      continue;
    }
    int32_t nb = r->nblocks++;
    Block& N = r->blocks[nb];
    if (B.mid - B.first <= B.end - B.mid) {
      N = {B.first, B.mid, B.first};
      B.first = B.mid;
    } else {
      N = {B.mid, B.end, B.mid};
      B.end = B.mid;
      B.mid = B.first;
    }
    B.mid = B.first;
    for (int32_t p = N.first; p < N.end; p++) r->blk[r->elems[p]] = nb;
    r->queue[r->nqueue++] = nb;
  }
}

bool refine(Refiner* r) {
  SYSHandle* h = r->h;
  while (r->nqueue > 0) {
    int32_t b = r->queue[--r->nqueue];
    Block B = r->blocks[b];
    int32_t size = B.end - B.first;
    std::copy(r->elems + B.first, r->elems + B.end, r->members);
    // Gather the predecessors of the splitter's states by label.
    int64_t need = 0;
    for (int32_t i = 0; i < size; i++) {
      int32_t v = r->members[i];
      need += r->roff[v + 1] - r->roff[v];
    }
    if (need > r->lcap) {
      int64_t cap = std::max(need, 2 * r->lcap);
      h->memfree(h, r->lnext);
      h->memfree(h, r->lsrc);
      r->lnext = DSTAlloc<int32_t>(h, static_cast<size_t>(cap));
      r->lsrc = DSTAlloc<int32_t>(h, static_cast<size_t>(cap));
      if (!r->lnext || !r->lsrc) return false;
      r->lcap = cap;
    }
    int32_t nlabels = 0, k = 0;
    for (int32_t i = 0; i < size; i++) {
      int32_t v = r->members[i];
      for (int64_t j = r->roff[v]; j < r->roff[v + 1]; j++) {
        int32_t l = r->rlab[j];
        if (r->lhead[l] < 0) r->tlabels[nlabels++] = l;
        r->lsrc[k] = r->rsrc[j];
        r->lnext[k] = r->lhead[l];
        r->lhead[l] = k++;
      }
    }
    for (int32_t t = 0; t < nlabels; t++) {
      int32_t l = r->tlabels[t];
      int32_t ntouched = 0;
      for (int32_t e = r->lhead[l]; e >= 0; e = r->lnext[e]) mark(r, r->lsrc[e], &ntouched);
      r->lhead[l] = -1;
      split(r, ntouched);
    }
  }
  return true;
}

}  // namespace

KRO* krominimize(KRO* kro) {
  KROClass* c = kro->cls;
  int32_t n = c->numstates(kro);
  if (n <= 0) return kro;
  Refiner r{kro->handle};
  r.n = n;
  bool ok = build_reverse(kro, &r) && init_partition(kro, &r) && refine(&r);
  if (ok && r.nblocks < n) {
    // Each block is represented by its lowest state; potentials add up in it.
    SMR* smr = kro->smr;
    int32_t* map = r.pos;  // no longer needed as positions
    int32_t* rep = r.queue;
    std::fill(rep, rep + r.nblocks, -1);
    for (int32_t s = 0; s < n; s++) {
      int32_t b = r.blk[s];
      if (rep[b] < 0) {
        rep[b] = s;
        map[s] = s;
        continue;
      }
      int32_t q = rep[b];
      map[s] = q;
      c->setpotential(kro, q, smr->plus(smr, c->potential(kro, s), c->potential(kro, q)));
    }
    kroforward(kro, map);
  }
  r.release();
  return kro;
}
