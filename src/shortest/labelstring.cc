// Label strings and their interning pool.
//
// A string to intern is looked up in the chained hash by its labels; a miss copies the
// length word and the labels into the region (rounded up to whole region elements)
// and links a pointer to the copy into the hash. The pool starts with the static empty
// string interned, so every empty string of a pool is `sdsmrone`. Assembling a string
// writes into the scratch vector, which grows geometrically and is reused, so the
// string operations allocate only when they intern a new string.
#include "shortest/labelstring.h"

#include <algorithm>
#include <cstring>

const LabelString sdsmrone = {0};

namespace {

const LabelString* str_of(const void* elem) {
  const LabelString* s;
  memcpy(&s, elem, sizeof s);
  return s;
}

bool same_labels(const LabelString* a, const LabelString* b) {
  return a->len == b->len &&
         memcmp(a->labels(), b->labels(), static_cast<size_t>(a->len) * sizeof(int32_t)) == 0;
}

// Labels are small numbers and strings share long prefixes: a multiplicative step per
// label and a final mix spread them over the whole word, so chains stay short.
uint32_t mix(const LabelString* s) {
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(s->len);
  const int32_t* l = s->labels();
  for (int32_t i = 0; i < s->len; i++) h = (h ^ static_cast<uint32_t>(l[i])) * 16777619u;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  return h;
}

// The pool's table keeps each string's hash beside it: rebuilding the table and
// passing strings of other hashes in a chain never touch the strings themselves.
struct Entry {
  const LabelString* s;
  uint32_t h;
};

unsigned entry_hash(void*, const void* key, unsigned n) {
  return static_cast<const Entry*>(key)->h % n;
}

int entry_cmp(void*, const void* a, const void* b) {
  const auto* x = static_cast<const Entry*>(a);
  const auto* y = static_cast<const Entry*>(b);
  return x->h == y->h && (x->s == y->s || same_labels(x->s, y->s)) ? 0 : 1;
}

}  // namespace

unsigned hashstr(void*, const void* key, unsigned n) { return mix(str_of(key)) % n; }

int compstrs(void*, const void* a, const void* b) {
  return same_labels(str_of(a), str_of(b)) ? 0 : 1;
}

int LabelStringOrder(const LabelString* a, const LabelString* b) {
  if (a == b) return 0;
  int32_t n = std::min(a->len, b->len);
  for (int32_t i = 0; i < n; i++) {
    int32_t x = (*a)[i], y = (*b)[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return a->len < b->len ? -1 : a->len > b->len ? 1 : 0;
}

LabelStringPool* LabelStringPoolCreate(SYSHandle* h) {
  auto* p = DSTClrAlloc<LabelStringPool>(h, 1);
  if (!p) return nullptr;
  p->handle = h;
  p->hash = DSTHashCreate<Entry>(h, 8, entry_cmp, entry_hash, nullptr);
  p->region = DSTRegionCreate(h, sizeof(int32_t), 8);
  p->scratch = DSTVecCreate<int32_t>(h, 8, nullptr);
  if (!p->hash || !p->region || !p->scratch || !p->region->blocks || !p->region->blocks->buf) {
    LabelStringPoolFree(p);
    return nullptr;
  }
  Entry one{&sdsmrone, mix(&sdsmrone)};
  DSTHashInsert(p->hash, &one);
  return p;
}

void LabelStringPoolFree(LabelStringPool* p) {
  if (!p) return;
  SYSHandle* h = p->handle;
  DSTHashFree(p->hash);
  DSTRegionFree(p->region);
  DSTVecFree(p->scratch);
  h->memfree(h, p);
}

const LabelString* new_string(LabelStringPool* p, const int32_t* s) {
  const auto* key = reinterpret_cast<const LabelString*>(s);
  Entry e{key, mix(key)};
  if (auto* found = DSTHashFind<Entry>(p->hash, &e)) return found->s;
  size_t words = static_cast<size_t>(key->len) + 1;
  size_t esize = p->region->elemsize;
  size_t bytes = DSTSizeMul(p->handle, words, sizeof(int32_t));
  if (bytes == SIZE_MAX) return nullptr;
  auto* copy = static_cast<int32_t*>(DSTRegionAlloc(p->region, (bytes + esize - 1) / esize));
  if (!copy) return nullptr;
  memcpy(copy, s, bytes);
  e.s = reinterpret_cast<const LabelString*>(copy);
  size_t before = p->hash->count;
  DSTHashInsert(p->hash, &e);
  if (p->hash->count == before) return nullptr;  // the table could not take it
  p->count++;
  return e.s;
}

int32_t* LabelStringScratch(LabelStringPool* p, int32_t len) {
  size_t need = static_cast<size_t>(len) + 1;
  DSTVecExtend(p->scratch, need);
  if (DSTVecCapacity(p->scratch) < need) return nullptr;
  p->scratch[0] = len;
  return p->scratch;
}

const LabelString* LabelStringIntern(LabelStringPool* p, const int32_t* labels, int32_t len) {
  if (len == 0) return &sdsmrone;
  int32_t* buf = LabelStringScratch(p, len);
  if (!buf) return nullptr;
  memcpy(buf + 1, labels, static_cast<size_t>(len) * sizeof(int32_t));
  return new_string(p, buf);
}

const LabelString* LabelStringSub(LabelStringPool* p, const LabelString* a, int32_t from,
                                  int32_t n) {
  from = std::clamp(from, 0, a->len);
  n = std::clamp(n, 0, a->len - from);
  if (from == 0 && n == a->len) return a;
  return LabelStringIntern(p, a->labels() + from, n);
}

const LabelString* LabelStringPrepend(LabelStringPool* p, int32_t label, const LabelString* a) {
  if (label == 0) return a;
  int32_t* buf = LabelStringScratch(p, a->len + 1);
  if (!buf) return nullptr;
  buf[1] = label;
  memcpy(buf + 2, a->labels(), static_cast<size_t>(a->len) * sizeof(int32_t));
  return new_string(p, buf);
}

const LabelString* LabelStringAppend(LabelStringPool* p, const LabelString* a, int32_t label) {
  if (label == 0) return a;
  int32_t* buf = LabelStringScratch(p, a->len + 1);
  if (!buf) return nullptr;
  memcpy(buf + 1, a->labels(), static_cast<size_t>(a->len) * sizeof(int32_t));
  buf[a->len + 1] = label;
  return new_string(p, buf);
}

const LabelString* LCP(LabelStringPool* p, const LabelString* a, int32_t label,
                       const LabelString* b) {
  if (!a) return b;
  if (!b) return LabelStringPrepend(p, label, a);
  // x = label, a's labels: count how far x and b agree.
  int32_t xlen = a->len + (label != 0);
  int32_t n = std::min(xlen, b->len), k = 0;
  if (label != 0) {
    if (n > 0 && (*b)[0] == label) {
      k = 1;
      while (k < n && (*a)[k - 1] == (*b)[k]) k++;
    }
  } else {
    while (k < n && (*a)[k] == (*b)[k]) k++;
  }
  if (k == b->len) return b;
  if (k == xlen) return label ? LabelStringPrepend(p, label, a) : a;
  return LabelStringSub(p, b, 0, k);
}
