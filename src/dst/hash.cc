// Chained and open-addressing hash tables, their primes, and the ready-made callbacks.
//
// The chained table rebuilds by relinking its nodes into a larger bucket array, each
// old chain oldest first, which keeps equal elements newest first. The open table's
// probe stops at the first slot that equals the key or is empty; a store keeps at
// least one slot empty, so every probe ends. Primes are found by trial division with
// odd divisors up to the exact integer square root.
#include "dst/hash.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// --- Primes ---

// floor(sqrt(m)) exactly; a float root can fall one short above 2^24 and let the
// square of a prime through as prime.
int64_t isqrt(int64_t m) {
  if (m <= 0) return 0;
  auto r = static_cast<int64_t>(std::sqrt(static_cast<double>(m)));
  while (r * r > m) r--;
  while ((r + 1) * (r + 1) <= m) r++;
  return r;
}

// --- Chained table ---

size_t hash_row(size_t nelem) {
  for (size_t r = 0; r < DST_HASH_ROWS; r++)
    if (dsthashsz[r].prime >= nelem) return r;
  return DST_HASH_ROWS - 1;
}

inline void* link_of(const void* node) {
  void* next;
  memcpy(&next, node, sizeof next);
  return next;
}
inline void set_link(void* node, void* next) { memcpy(node, &next, sizeof next); }

// Moves every node into the first table prime not below twice the bucket count. Each
// old chain is taken oldest first (reversed in place) and each node pushed in front of
// its new bucket, so equal elements, which always share a bucket, stay newest first and
// find keeps yielding the one inserted last. The pool's later chunks take the new
// size's nodes per chunk. At the largest prime there is nothing to grow into and the
// chains just get longer.
void rebuild(DSTHash* t) {
  SYSHandle* h = t->handle;
  size_t row = hash_row(2 * t->nbuckets);
  size_t nb = dsthashsz[row].prime;
  if (nb <= t->nbuckets) return;
  void** buckets = DSTClrAlloc<void*>(h, nb);
  if (!buckets) return;
  size_t chunkbytes = DSTSizeMul(h, t->pool->nodesize, dsthashsz[row].chunk);
  if (chunkbytes != SIZE_MAX) t->pool->chunkbytes = chunkbytes;
  for (size_t b = 0; b < t->nbuckets; b++) {
    void* oldest = nullptr;
    for (void* node = t->buckets[b]; node;) {
      void* next = link_of(node);
      set_link(node, oldest);
      oldest = node;
      node = next;
    }
    for (void* node = oldest; node;) {
      void* next = link_of(node);
      unsigned nbi =
          t->hash(t->arg, static_cast<char*>(node) + t->offset, static_cast<unsigned>(nb));
      set_link(node, buckets[nbi]);
      buckets[nbi] = node;
      node = next;
    }
  }
  h->memfree(h, t->buckets);
  t->buckets = buckets;
  t->nbuckets = nb;
}

// --- Open table ---

inline char* slot_at(const DSTOpenHash* t, size_t i) { return t->table + i * t->size; }

// The first slot on key's probe sequence that equals key (*equal set) or is empty.
size_t probe(const DSTOpenHash* t, const void* key, bool* equal) {
  size_t n = t->tablesize;
  size_t i = t->hash(t->arg, key, static_cast<unsigned>(n));
  size_t step = i % t->p + 1;
  for (;;) {
    const char* s = slot_at(t, i);
    if (t->cmp(t->arg, key, s) == 0) {
      *equal = true;
      return i;
    }
    if (t->cmp(t->arg, t->empty, s) == 0) {
      *equal = false;
      return i;
    }
    i += step;
    if (i >= n) i -= n;
  }
}

// Copies elem into the empty slot i. It declines only when the table would be left
// without an empty slot, which a failed rehash (already reported) can bring about.
bool store(DSTOpenHash* t, size_t i, const void* elem) {
  if (t->count + 1 >= t->tablesize) return false;
  if (t->track) {
    DSTVecExtend(t->used, t->count + 1);
    if (DSTVecCapacity(t->used) <= t->count) return false;
    t->used[t->count] = static_cast<int32_t>(i);
  }
  memcpy(slot_at(t, i), elem, t->size);
  t->count++;
  return true;
}

void grow_if_loaded(DSTOpenHash* t) {
  if (3 * t->count > t->tablesize) DSTOpenRehash(t, 2 * t->tablesize);
}

void too_large(SYSHandle* h) { h->error(h, "memory allocation failed"); }

}  // namespace

// --- Primes -------------------------------------------------------------------------

int32_t next_prime(int32_t n) {
  int64_t m = n;
  if (m % 2 == 0 && m != 2) m++;
  int64_t bound = isqrt(m);
  // INT32_MAX is prime, so m never passes it.
  for (int64_t d = 3; d <= bound; d += 2) {
    if (m % d == 0) {
      m += 2;
      bound = isqrt(m);
      d = 1;
    }
  }
  return static_cast<int32_t>(m);
}

int32_t twins_prime(int32_t n) {
  if (n > DST_TWINS_MAX) return -1;
  // Below the largest pair every step stays at or under DST_TWINS_MAX + 2.
  int32_t p = next_prime(n);
  for (;;) {
    int32_t q = p + 2;
    int32_t r = next_prime(q);
    if (r == q) return p;
    p = r;
  }
}

// --- Chained table ------------------------------------------------------------------

DSTHash* DSTHashCreate(SYSHandle* h, size_t nelem, size_t size, DSTCmpFunc cmp, DSTHashFunc hash,
                       void* arg) {
  const DSTHashSize& row = dsthashsz[hash_row(nelem)];
  size_t offset = std::max<size_t>(h->align, sizeof(void*));
  size_t nodesize = DSTSizeAdd(h, offset, size);
  if (nodesize == SIZE_MAX) return nullptr;
  auto* t = DSTAlloc<DSTHash>(h, 1);
  if (!t) return nullptr;
  t->buckets = DSTClrAlloc<void*>(h, row.prime);
  t->pool = t->buckets ? DSTPoolCreate(h, nodesize, row.chunk) : nullptr;
  if (!t->pool) {
    h->memfree(h, t->buckets);
    h->memfree(h, t);
    return nullptr;
  }
  t->arg = arg;
  t->handle = h;
  t->nbuckets = row.prime;
  t->size = size;
  t->offset = offset;
  t->count = 0;
  t->cmp = cmp;
  t->hash = hash;
  return t;
}

void DSTHashInsert(DSTHash* t, const void* elem) {
  if (t->count > 3 * t->nbuckets) rebuild(t);
  unsigned b = t->hash(t->arg, elem, static_cast<unsigned>(t->nbuckets));
  auto* node = static_cast<char*>(DSTPoolGet(t->pool));
  if (!node) return;
  set_link(node, t->buckets[b]);
  t->buckets[b] = node;
  memcpy(node + t->offset, elem, t->size);
  t->count++;
}

void* DSTHashFind(DSTHash* t, const void* key) {
  unsigned b = t->hash(t->arg, key, static_cast<unsigned>(t->nbuckets));
  for (void* node = t->buckets[b]; node; node = link_of(node)) {
    char* elem = static_cast<char*>(node) + t->offset;
    if (t->cmp(t->arg, key, elem) == 0) return elem;
  }
  return nullptr;
}

void DSTHashFree(DSTHash* t) {
  if (!t) return;
  SYSHandle* h = t->handle;
  DSTPoolFree(t->pool);
  h->memfree(h, t->buckets);
  h->memfree(h, t);
}

void DSTHashIterOpen(DSTHashIter* it, DSTHash* t) {
  it->table = t;
  it->bucket = 0;
  it->next = t->buckets[0];
}

void* DSTHashIterNext(DSTHashIter* it) {
  const DSTHash* t = it->table;
  while (!it->next) {
    if (it->bucket + 1 >= t->nbuckets) {
      it->bucket = t->nbuckets;
      return nullptr;
    }
    it->next = t->buckets[++it->bucket];
  }
  auto* node = static_cast<char*>(it->next);
  it->next = link_of(node);
  return node + t->offset;
}

void DSTHashIterClose(DSTHashIter*) {}

// --- Open table ---------------------------------------------------------------------

DSTOpenHash* DSTOptOpenHashCreate(SYSHandle* h, size_t nelem, size_t size, DSTCmpFunc cmp,
                                  DSTHashFunc hash, const void* empty, void* arg, int track,
                                  DSTMergeFunc merge) {
  if (nelem > static_cast<size_t>(DST_TWINS_MAX)) {
    too_large(h);
    return nullptr;
  }
  size_t p = static_cast<size_t>(twins_prime(static_cast<int32_t>(nelem)));
  size_t bytes = DSTSizeMul(h, p + 2, size);
  if (bytes == SIZE_MAX) return nullptr;
  auto* t = DSTClrAlloc<DSTOpenHash>(h, 1);
  if (!t) return nullptr;
  t->handle = h;
  t->empty = h->memalloc(h, size);
  t->table = static_cast<char*>(t->empty ? h->memalloc(h, bytes) : nullptr);
  if (t->table && track) t->used = DSTVecCreate<int32_t>(h, 4, nullptr);
  if (!t->table || (track && !t->used)) {
    DSTOpenHashFree(t);
    return nullptr;
  }
  memcpy(t->empty, empty, size);
  DSTMemSet(t->table, p + 2, empty, size);
  t->cmp = cmp;
  t->merge = merge;
  t->hash = hash;
  t->arg = arg;
  t->track = track ? 1 : 0;
  t->tablesize = p + 2;
  t->p = p;
  t->size = size;
  t->count = 0;
  return t;
}

DSTOpenHash* DSTOpenHashCreate(SYSHandle* h, size_t nelem, size_t size, DSTCmpFunc cmp,
                               DSTHashFunc hash, const void* empty) {
  return DSTOptOpenHashCreate(h, nelem, size, cmp, hash, empty, nullptr, 0, nullptr);
}

int DSTOpenHashFind(DSTOpenHash* t, const void* key) {
  bool equal;
  probe(t, key, &equal);
  return equal ? 1 : 0;
}

void DSTOpenHashInsert(DSTOpenHash* t, const void* elem) {
  bool equal;
  size_t i = probe(t, elem, &equal);
  if (!equal) store(t, i, elem);
  grow_if_loaded(t);
}

int DSTOpenHashUpdate(DSTOpenHash* t, const void* elem) {
  bool equal;
  size_t i = probe(t, elem, &equal);
  if (!equal) {
    store(t, i, elem);
    grow_if_loaded(t);
    return 1;
  }
  char* s = slot_at(t, i);
  // A key equal to the empty value meets an empty slot: it is never stored, so there
  // is nothing to merge into.
  if (!t->merge || t->cmp(t->arg, t->empty, s) == 0) return 0;
  const void* m = t->merge(t->arg, s, elem);
  if (m != s) memmove(s, m, t->size);
  return 0;
}

void DSTOpenHashReset(DSTOpenHash* t) {
  if (t->track) {
    for (size_t k = 0; k < t->count; k++) memcpy(slot_at(t, t->used[k]), t->empty, t->size);
  } else {
    DSTMemSet(t->table, t->tablesize, t->empty, t->size);
  }
  t->count = 0;
}

void DSTOpenHashFree(DSTOpenHash* t) {
  if (!t) return;
  SYSHandle* h = t->handle;
  DSTVecFree(t->used);
  h->memfree(h, t->table);
  h->memfree(h, t->empty);
  h->memfree(h, t);
}

void DSTOpenRehash(DSTOpenHash* t, size_t n) {
  SYSHandle* h = t->handle;
  // Never smaller than a third full, so the elements fit and every probe ends.
  n = std::max(n, 3 * t->count);
  if (n > static_cast<size_t>(DST_TWINS_MAX)) {
    too_large(h);
    return;
  }
  size_t p = static_cast<size_t>(twins_prime(static_cast<int32_t>(n)));
  size_t bytes = DSTSizeMul(h, p + 2, t->size);
  if (bytes == SIZE_MAX) return;
  auto* table = static_cast<char*>(h->memalloc(h, bytes));
  if (!table) return;
  DSTMemSet(table, p + 2, t->empty, t->size);

  char* old = t->table;
  size_t oldsize = t->tablesize, oldcount = t->count;
  t->table = table;
  t->tablesize = p + 2;
  t->p = p;
  t->count = 0;
  // Re-storing element k rewrites used[count] with count <= k, after used[k] is read,
  // so the tracked order carries over.
  auto reinsert = [t](const char* elem) {
    bool equal;
    size_t i = probe(t, elem, &equal);
    if (!equal) store(t, i, elem);
  };
  if (t->track) {
    for (size_t k = 0; k < oldcount; k++) reinsert(old + static_cast<size_t>(t->used[k]) * t->size);
  } else {
    for (size_t s = 0; s < oldsize; s++) {
      const char* elem = old + s * t->size;
      if (t->cmp(t->arg, t->empty, elem) != 0) reinsert(elem);
    }
  }
  h->memfree(h, old);
}

// --- Ready-made callbacks -----------------------------------------------------------

namespace {

inline uint32_t first_u32(const void* key) {
  uint32_t x;
  memcpy(&x, key, sizeof x);
  return x;
}
inline const void* first_ptr(const void* key) {
  const void* p;
  memcpy(&p, key, sizeof p);
  return p;
}
inline unsigned byte_step(uint64_t h, unsigned char c, unsigned n) {
  return static_cast<unsigned>(((h << 8) + c) % n);
}
template <class T>
int order(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

unsigned DSTIntHash(void*, const void* key, unsigned n) { return first_u32(key) % n; }
unsigned DSTUIntHash(void*, const void* key, unsigned n) { return first_u32(key) % n; }
unsigned DSTFltHash(void*, const void* key, unsigned n) { return first_u32(key) % n; }

unsigned DSTStrHash(void*, const void* key, unsigned n) {
  const auto* s = static_cast<const unsigned char*>(first_ptr(key));
  unsigned h = 0;
  for (; *s; s++) h = byte_step(h, *s, n);
  return h;
}

unsigned DSTPtrHash(void*, const void* key, unsigned n) {
  const auto* s = static_cast<const unsigned char*>(first_ptr(key));
  unsigned h = 0;
  for (int k = 0; k < 4; k++) h = byte_step(h, s[k], n);
  return h;
}

int DSTIntCmp(void*, const void* a, const void* b) {
  return order(static_cast<int32_t>(first_u32(a)), static_cast<int32_t>(first_u32(b)));
}

int DSTUIntCmp(void*, const void* a, const void* b) { return order(first_u32(a), first_u32(b)); }

int DSTFltCmp(void*, const void* a, const void* b) {
  float x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return order(x, y);
}

int DSTStrCmp(void*, const void* a, const void* b) {
  return strcmp(static_cast<const char*>(first_ptr(a)), static_cast<const char*>(first_ptr(b)));
}

int DSTPtrCmp(void*, const void* a, const void* b) { return first_ptr(a) == first_ptr(b) ? 0 : 1; }
