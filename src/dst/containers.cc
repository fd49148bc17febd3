// Slow paths of the containers: creation, growth, new chunks and blocks, release.
#include "dst/containers.h"

#include <algorithm>

namespace {

// Nodes hold a link pointer in their first word, so they are at least pointer aligned.
size_t node_align(SYSHandle* h) { return std::max<size_t>(h->align, alignof(void*)); }

// A size of 0 still gets one unit; otherwise size rounds up to a multiple of a, e.g. size 12, a 8
// gives ((11 / 8) + 1) * 8 = 16.
size_t round_up(size_t size, size_t a) { return size == 0 ? a : ((size - 1) / a + 1) * a; }

// The allocation starts DST_VEC_HDR bytes before the data, and the header occupies the end of that
// prefix.
char* vec_block(void* v) { return static_cast<char*>(v) - DST_VEC_HDR; }

}  // namespace

void* DSTVecCreate(SYSHandle* h, size_t n, size_t size, const void* def) {
  if (n == 0) {
    DSTError(h, "bad vec size, %ld -- DSTVecCreate", static_cast<long>(n));
    return nullptr;
  }
  // A default takes one extra slot after the n ordinary ones, at index n, which defidx records.
  size_t slots = def ? DSTSizeAdd(h, n, 1) : n;
  size_t bytes = DSTSizeAdd(h, DSTSizeMul(h, slots, size), DST_VEC_HDR);
  auto* block = static_cast<char*>(h->memalloc(h, bytes));
  if (!block) return nullptr;
  void* v = block + DST_VEC_HDR;
  *dst_vec_hdr(v) = {n, def ? n : 0, h};
  // Every slot, the default one included, starts as the default; without a default the slots are
  // left as allocated.
  if (def) DSTMemSet(v, n + 1, def, size);
  return v;
}

void dst_vec_extend(void** vp, size_t need, size_t size) {
  DSTVecHdr* hd = dst_vec_hdr(*vp);
  size_t old = hd->capacity;
  if (need <= old) return;
  SYSHandle* h = hd->handle;
  size_t c = old;
  // Doubling from the old capacity, e.g. capacity 4 and need 9 go 4, 8, 16; if doubling would
  // overflow, the error is reported and the vector is left unchanged.
  while (c < need) {
    if (c > SIZE_MAX / 2) {
      h->error(h, "memory allocation failed");
      return;
    }
    c *= 2;
  }
  bool hasdef = hd->defidx != 0;
  size_t slots = hasdef ? DSTSizeAdd(h, c, 1) : c;
  size_t bytes = DSTSizeAdd(h, DSTSizeMul(h, slots, size), DST_VEC_HDR);
  if (bytes == SIZE_MAX) return;
  // realloc keeps the header and the old contents, including the old default slot at index old.
  auto* block = static_cast<char*>(h->memrealloc(h, vec_block(*vp), bytes));
  if (!block) return;
  void* v = block + DST_VEC_HDR;
  hd = dst_vec_hdr(v);
  hd->capacity = c;
  if (hasdef) {
    // The old default slot seeds every new slot and the new default slot.
    char* base = static_cast<char*>(v);
    // Copies slot old into slots old+1 through c, e.g. old 4, c 8 fills 5 to 8, so slot 8 becomes
    // the new default and 4 to 7 read as defaults.
    DSTMemSet(base + (old + 1) * size, c - old, base + old * size, size);
    hd->defidx = c;
  }
  *vp = v;
}

void* DSTStackCreate(SYSHandle* h, size_t n, size_t size) {
  if (n == 0) {
    DSTError(h, "bad stack size, %ld -- DSTStackCreate", static_cast<long>(n));
    return nullptr;
  }
  size_t bytes = DSTSizeAdd(h, DSTSizeMul(h, n, size), DST_VEC_HDR);
  auto* block = static_cast<char*>(h->memalloc(h, bytes));
  if (!block) return nullptr;
  void* s = block + DST_VEC_HDR;
  *dst_vec_hdr(s) = {n, 0, h};
  return s;
}

void dst_stack_extend(void** sp, size_t size) {
  DSTVecHdr* hd = dst_vec_hdr(*sp);
  SYSHandle* h = hd->handle;
  // An overflow yields SIZE_MAX here, which makes bytes SIZE_MAX as well, so the check below stops
  // the growth.
  size_t c = DSTSizeMul(h, hd->capacity, 2);
  size_t bytes = DSTSizeAdd(h, DSTSizeMul(h, c, size), DST_VEC_HDR);
  if (bytes == SIZE_MAX) return;
  auto* block = static_cast<char*>(h->memrealloc(h, vec_block(*sp), bytes));
  if (!block) return;
  void* s = block + DST_VEC_HDR;
  // Only the capacity changes; the top and handle come over in the copied header.
  dst_vec_hdr(s)->capacity = c;
  *sp = s;
}

void dst_vec_free(void* v) {
  SYSHandle* h = dst_vec_hdr(v)->handle;
  h->memfree(h, vec_block(v));
}

DSTPool* DSTPoolCreate(SYSHandle* h, size_t size, size_t count) {
  auto* p = DSTAlloc<DSTPool>(h, 1);
  if (!p) return nullptr;
  p->free = nullptr;
  p->chunks = nullptr;
  p->handle = h;
  // Every node can hold the free-list link, e.g. size 12 with 8-byte pointers and align 4 gives
  // 16.
  p->nodesize = round_up(size, node_align(h));
  p->chunkbytes = DSTSizeMul(h, count ? count : 1, p->nodesize);
  p->last = nullptr;
  return p;
}

void* DSTPoolExtend(DSTPool* p) {
  SYSHandle* h = p->handle;
  size_t link = node_align(h);  // keeps the nodes after the link word aligned
  auto* chunk = static_cast<char*>(h->memalloc(h, DSTSizeAdd(h, link, p->chunkbytes)));
  if (!chunk) return nullptr;
  // The new chunk's first word links to the previous chunk, building the list DSTPoolFree walks.
  memcpy(chunk, &p->chunks, sizeof(void*));
  p->chunks = chunk;
  char* first = chunk + link;
  char* end = first + p->chunkbytes;
  // Threads the nodes of the chunk into a list in address order; the last node links to NULL.
  for (char* node = first; node < end; node += p->nodesize) {
    void* next = node + p->nodesize < end ? node + p->nodesize : nullptr;
    memcpy(node, &next, sizeof next);
  }
  p->last = first;
  // DSTPoolGet calls this only with an empty free list, so the first node goes to the caller and
  // the free list becomes its successors.
  memcpy(&p->free, first, sizeof(void*));
  return first;
}

void DSTPoolFree(DSTPool* p) {
  if (!p) return;
  SYSHandle* h = p->handle;
  void* c = p->chunks;
  while (c) {
    void* prev;
    // The link is read before the chunk holding it is freed.
    memcpy(&prev, c, sizeof prev);
    h->memfree(h, c);
    c = prev;
  }
  h->memfree(h, p);
}

DSTRegion* DSTRegionCreate(SYSHandle* h, size_t size, size_t count) {
  auto* r = DSTAlloc<DSTRegion>(h, 1);
  if (!r) return nullptr;
  r->handle = h;
  r->elemsize = round_up(size, h->align ? h->align : 1);
  r->count = count ? count : 1;
  r->blocks = DSTAlloc<DSTRegionBlock>(h, 1);
  if (!r->blocks) return nullptr;
  r->blocks->next = nullptr;
  r->blocks->buf = static_cast<char*>(h->memalloc(h, DSTSizeMul(h, r->count, r->elemsize)));
  r->cur = r->last = r->blocks->buf;
  return r;
}

void* DSTRegionExtend(DSTRegion* r, size_t n) {
  SYSHandle* h = r->handle;
  // A request larger than the block size raises it for this block and later ones, e.g. count 100
  // and n 250 make 250-element blocks, so n always fits.
  r->count = std::max(r->count, n);
  auto* b = DSTAlloc<DSTRegionBlock>(h, 1);
  if (!b) return nullptr;
  b->buf = static_cast<char*>(h->memalloc(h, DSTSizeMul(h, r->count, r->elemsize)));
  b->next = r->blocks;
  r->blocks = b;
  r->last = b->buf;
  // The first n elements are taken at once; what was left in the previous block stays unused until
  // the region is freed.
  r->cur = b->buf + n * r->elemsize;
  return b->buf;
}

void DSTRegionFree(DSTRegion* r) {
  if (!r) return;
  SYSHandle* h = r->handle;
  for (DSTRegionBlock* b = r->blocks; b;) {
    DSTRegionBlock* next = b->next;
    h->memfree(h, b->buf);
    h->memfree(h, b);
    b = next;
  }
  h->memfree(h, r);
}

DSTFifo* DSTFifoCreate(SYSHandle* h, size_t count, size_t size) {
  // Cleared so head and tail start NULL, the empty state.
  auto* f = DSTClrAlloc<DSTFifo>(h, 1);
  if (!f) return nullptr;
  f->handle = h;
  f->size = size;
  f->offset = node_align(h);
  f->pool = DSTPoolCreate(h, DSTSizeAdd(h, f->offset, size), count);
  return f;
}

void DSTFifoInsert(DSTFifo* f, const void* elem) {
  auto* node = static_cast<char*>(DSTPoolGet(f->pool));
  if (!node) return;  // the pool could not grow; the handle has reported it
  void* null = nullptr;
  // The new node ends the list.
  memcpy(node, &null, sizeof null);
  memcpy(node + f->offset, elem, f->size);
  if (f->tail)
    memcpy(f->tail, &node, sizeof(void*));
  else
    f->head = node;
  f->tail = node;
}

void DSTFifoDeleteTop(DSTFifo* f) {
  void* old = f->head;
  // The FIFO must not be empty; head moves to the link stored in the old first node.
  memcpy(&f->head, old, sizeof(void*));
  // Clearing tail as well lets the next insert set head again.
  if (!f->head) f->tail = nullptr;
  DSTPoolPut(f->pool, old);
}

void DSTFifoFree(DSTFifo* f) {
  if (!f) return;
  // The pool releases every node, including elements still queued.
  DSTPoolFree(f->pool);
  f->handle->memfree(f->handle, f);
}
