// Vector, stack, pool, region and FIFO: the small containers every module builds on.
//
// Vectors and stacks are handled through a pointer to their first element; their
// bookkeeping (capacity, default index or top, handle) sits in a header right in front
// of the data, so element access is plain indexing. A vector made with a default
// element reads as that default at any index at or past its capacity without growing.
// Growth doubles the capacity (amortised constant appends) and replaces the holder's
// pointer: pointers into the old block are stale after a write or push that grows.
// Pools hand out fixed-size nodes from chunks (last in, first out reuse); regions hand
// out consecutive elements from blocks and free only as a whole; the FIFO keeps its
// nodes in a pool. The hot operations are inline; only growth, creation and release
// are calls. All memory comes from a SYSHandle and every size is checked.
#ifndef KRO_DST_CONTAINERS_H
#define KRO_DST_CONTAINERS_H

#include <cstddef>
#include <cstring>

#include "dst/handle.h"

// --- Vector and stack ---------------------------------------------------------------

// The three header words sit immediately before the data. For a stack, defidx holds
// the top (the number of elements pushed).
struct DSTVecHdr {
  size_t capacity;   // ordinary slots, at least 1
  size_t defidx;     // index of the default slot (== capacity), 0 without a default
  SYSHandle* handle;
};
// Header size in front of the data: a multiple of 16 so the data keeps malloc's
// alignment.
inline constexpr size_t DST_VEC_HDR = 32;
static_assert(sizeof(DSTVecHdr) <= DST_VEC_HDR);

inline DSTVecHdr* dst_vec_hdr(const void* v) {
  return reinterpret_cast<DSTVecHdr*>(const_cast<char*>(static_cast<const char*>(v)) -
                                      sizeof(DSTVecHdr));
}

void* DSTVecCreate(SYSHandle* h, size_t n, size_t size, const void* def);
void dst_vec_extend(void** v, size_t need, size_t size);
void* DSTStackCreate(SYSHandle* h, size_t n, size_t size);
void dst_stack_extend(void** s, size_t size);
void dst_vec_free(void* v);

template <class T>
inline T* DSTVecCreate(SYSHandle* h, size_t n, const T* def) {
  return static_cast<T*>(DSTVecCreate(h, n, sizeof(T), def));
}
template <class T>
inline T* DSTVecCreate(SYSHandle* h, size_t n, const T& def) {
  return static_cast<T*>(DSTVecCreate(h, n, sizeof(T), &def));
}
template <class T>
inline size_t DSTVecCapacity(const T* v) {
  return dst_vec_hdr(v)->capacity;
}
// Element i, or the default element at or past the capacity (element 0 of a vector
// without a default, whose users never read past the capacity).
template <class T>
inline const T& DSTVecGet(const T* v, size_t i) {
  const DSTVecHdr* hd = dst_vec_hdr(v);
  return i < hd->capacity ? v[i] : v[hd->defidx];
}
template <class T>
inline void DSTVecExtend(T*& v, size_t need) {
  if (need > dst_vec_hdr(v)->capacity) {
    void* p = v;
    dst_vec_extend(&p, need, sizeof(T));
    v = static_cast<T*>(p);
  }
}
template <class T>
inline void DSTVecSet(T*& v, size_t i, T x) {  // x by value: it may live in v
  if (i >= dst_vec_hdr(v)->capacity) {
    void* p = v;
    dst_vec_extend(&p, i == SIZE_MAX ? i : i + 1, sizeof(T));
    v = static_cast<T*>(p);
    if (i >= dst_vec_hdr(v)->capacity) return;  // growth failed and was reported
  }
  v[i] = x;
}
template <class T>
inline void DSTVecFree(T* v) {
  if (v) dst_vec_free(const_cast<void*>(static_cast<const void*>(v)));
}

template <class T>
inline T* DSTStackCreate(SYSHandle* h, size_t n) {
  return static_cast<T*>(DSTStackCreate(h, n, sizeof(T)));
}
template <class T>
inline size_t DSTStackSize(const T* s) {
  return dst_vec_hdr(s)->defidx;
}
template <class T>
inline bool DSTStackEmpty(const T* s) {
  return dst_vec_hdr(s)->defidx == 0;
}
template <class T>
inline void DSTStackClear(T* s) {
  dst_vec_hdr(s)->defidx = 0;
}
template <class T>
inline void DSTStackPush(T*& s, T x) {
  DSTVecHdr* hd = dst_vec_hdr(s);
  if (hd->defidx >= hd->capacity) {
    void* p = s;
    dst_stack_extend(&p, sizeof(T));
    s = static_cast<T*>(p);
    hd = dst_vec_hdr(s);
    if (hd->defidx >= hd->capacity) return;  // growth failed and was reported
  }
  s[hd->defidx++] = x;
}
// The element pushed last; the stack must not be empty.
template <class T>
inline T DSTStackPop(T* s) {
  return s[--dst_vec_hdr(s)->defidx];
}
template <class T>
inline T& DSTStackTop(T* s) {
  return s[dst_vec_hdr(s)->defidx - 1];
}
template <class T>
inline void DSTStackFree(T* s) {
  if (s) dst_vec_free(s);
}

// --- Pool ---------------------------------------------------------------------------

struct DSTPool {
  void* free;         // free list; a free node's first word links to the next
  void* chunks;       // chunk list; a chunk's first word links to the previous chunk
  SYSHandle* handle;
  size_t nodesize;    // request rounded up to a multiple of max(align, pointer size)
  size_t chunkbytes;  // nodesize times the nodes per chunk
  void* last;         // the node being taken by the inline get
};

DSTPool* DSTPoolCreate(SYSHandle* h, size_t size, size_t count);
void* DSTPoolExtend(DSTPool* p);
void DSTPoolFree(DSTPool* p);

inline void* DSTPoolGet(DSTPool* p) {
  p->last = p->free;
  if (p->last) {
    void* next;
    memcpy(&next, p->last, sizeof next);
    p->free = next;
    return p->last;
  }
  return DSTPoolExtend(p);
}
inline void DSTPoolPut(DSTPool* p, void* node) {
  memcpy(node, &p->free, sizeof(void*));
  p->free = node;
}
template <class T>
inline T* DSTPoolGet(DSTPool* p) {
  return static_cast<T*>(DSTPoolGet(p));
}

// --- Region -------------------------------------------------------------------------

struct DSTRegionBlock {
  DSTRegionBlock* next;
  char* buf;
};
struct DSTRegion {
  DSTRegionBlock* blocks;  // newest first
  char* cur;               // first free byte of the current block
  char* last;              // start of the most recent allocation
  SYSHandle* handle;
  size_t elemsize;         // element size rounded up to the handle's alignment
  size_t count;            // elements per block
};

DSTRegion* DSTRegionCreate(SYSHandle* h, size_t size, size_t count);
void* DSTRegionExtend(DSTRegion* r, size_t n);
void DSTRegionFree(DSTRegion* r);

inline void* DSTRegionAlloc(DSTRegion* r, size_t n) {
  size_t room = static_cast<size_t>(r->blocks->buf + r->count * r->elemsize - r->cur);
  if (n <= room / r->elemsize) {
    r->last = r->cur;
    r->cur = r->last + n * r->elemsize;
    return r->last;
  }
  return DSTRegionExtend(r, n);
}
template <class T>
inline T* DSTRegionAlloc(DSTRegion* r, size_t n) {
  return static_cast<T*>(DSTRegionAlloc(r, n));
}

// --- FIFO ---------------------------------------------------------------------------

struct DSTFifo {
  void* head;  // first node, NULL when empty; a node's first word links to the next
  void* tail;  // last node, NULL when empty
  SYSHandle* handle;
  size_t size;    // element size
  size_t offset;  // position of the element inside a node
  DSTPool* pool;
};

DSTFifo* DSTFifoCreate(SYSHandle* h, size_t count, size_t size);
void DSTFifoInsert(DSTFifo* f, const void* elem);
void DSTFifoDeleteTop(DSTFifo* f);
void DSTFifoFree(DSTFifo* f);

inline void* DSTFifoTop(DSTFifo* f) { return static_cast<char*>(f->head) + f->offset; }
inline bool DSTFifoEmpty(const DSTFifo* f) { return f->head == nullptr; }
template <class T>
inline T* DSTFifoTop(DSTFifo* f) {
  return static_cast<T*>(DSTFifoTop(f));
}

#endif
