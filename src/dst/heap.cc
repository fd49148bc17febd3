// Heap operations. Every sift is written once (in the header) as a template over the
// element size and the compare: sizes 4, 8 and 16 (pointers, ints, doubles, arcs) get
// inlined fixed-size copies, every other size copies size bytes. A sift carries the
// moving element in hand and shifts the elements on its path into the hole, one copy
// per level. Here the compare is the caller's function.
#include "dst/heap.h"

#include <cstring>
#include <type_traits>

namespace {

// The largest element size. The sifts hold one element of at most this size in a stack
// area; heap_build, the only place a heap record is filled, refuses anything larger,
// so no sift ever sees a bigger element.
constexpr size_t kSwap = dstheap::kMaxElement;
// Ids are int32: an updating heap holds at most 2^31 slots.
constexpr size_t kMaxIds = size_t{1} << 31;

using namespace dstheap;

// The caller's compare function, as the sifts call it.
struct FuncCmp {
  const DSTHeap* heap;
  int operator()(const void* a, const void* b) const { return heap->cmp(heap->arg, a, b); }
};

// Fills the record over an existing array and heapifies its first count elements.
bool heap_build(DSTHeap* heap, SYSHandle* h, void* data, size_t capacity, size_t count,
                size_t size, DSTCmpFunc cmp, void* arg, int32_t* pos, int32_t* ids) {
  if (size > kSwap) {
    DSTError(h, "entry size too large -- heap_build");
    return false;
  }
  *heap = {data, arg, h, capacity, size, count, cmp, pos, ids};
  by_size(size, [&](auto n) {
    for (size_t s = count / 2; s-- > 0;) heapify<n()>(heap, s, FuncCmp{heap});
  });
  return true;
}

// A caller may hand in an element that lives inside the heap's own array (a slot it
// has just modified in place); the sifts overwrite slots and an insert may move the
// array, so such an element is first copied out into buf.
const void* stage(const DSTHeap* heap, const void* elem, unsigned char* buf) {
  auto p = reinterpret_cast<uintptr_t>(elem);
  auto lo = reinterpret_cast<uintptr_t>(heap->data);
  if (p < lo + heap->capacity * heap->size && p + heap->size > lo) {
    memcpy(buf, elem, heap->size);
    return buf;
  }
  return elem;
}

// Doubles the capacity; the new ids are parked at the new slots in order.
bool grow(DSTHeap* heap) {
  SYSHandle* h = heap->handle;
  size_t cap = DSTSizeMul(h, heap->capacity, 2);
  if (cap == SIZE_MAX) return false;
  if (heap->ids && cap > kMaxIds) {
    h->error(h, "memory allocation failed");
    return false;
  }
  size_t bytes = DSTSizeMul(h, cap, heap->size);
  if (bytes == SIZE_MAX) return false;
  void* data = h->memrealloc(h, heap->data, bytes);
  if (!data) return false;
  heap->data = data;
  if (heap->ids) {
    int32_t* pos = DSTRealloc(h, heap->pos, cap);
    if (!pos) return false;
    heap->pos = pos;
    int32_t* ids = DSTRealloc(h, heap->ids, cap);
    if (!ids) return false;
    heap->ids = ids;
    for (size_t k = heap->capacity; k < cap; k++) pos[k] = ids[k] = static_cast<int32_t>(k);
  }
  heap->capacity = cap;
  return true;
}

[[gnu::noinline]] int grow_insert(DSTHeap* heap, const void* elem) {
  unsigned char buf[kSwap];
  elem = stage(heap, elem, buf);
  if (!grow(heap)) return -1;  // no id: 0 would name another element
  size_t slot = heap->count++;
  return by_size(heap->size,
                 [&](auto n) { return heapinsert<n()>(heap, elem, slot, FuncCmp{heap}); });
}

}  // namespace

int dstheap::grow_insert_generic(DSTHeap* heap, const void* elem) {
  return grow_insert(heap, elem);
}

void dstheap::report_empty(DSTHeap* heap) {
  DSTError(heap->handle, "empty heap -- DSTHeapDeleteMax");
}

void dstheap::report_not_updating(DSTHeap* heap) {
  DSTError(heap->handle, "non-updating heap -- DSTHeapUpdate");
}

DSTHeap* DSTHeapCreate(SYSHandle* h, size_t capacity, size_t size, DSTCmpFunc cmp,
                       void* arg, int updating) {
  if (capacity == 0) capacity = 1;
  DSTHeap rec;
  if (!heap_build(&rec, h, nullptr, capacity, 0, size, cmp, arg, nullptr, nullptr))
    return nullptr;
  if (updating && capacity > kMaxIds) {
    h->error(h, "memory allocation failed");
    return nullptr;
  }
  auto fail = [&]() -> DSTHeap* {
    h->memfree(h, rec.data);
    h->memfree(h, rec.pos);
    h->memfree(h, rec.ids);
    return nullptr;
  };
  size_t bytes = DSTSizeMul(h, capacity, size);
  if (bytes == SIZE_MAX) return nullptr;
  if (!(rec.data = h->memalloc(h, bytes))) return nullptr;
  if (updating) {
    if (!(rec.pos = DSTAlloc<int32_t>(h, capacity))) return fail();
    if (!(rec.ids = DSTAlloc<int32_t>(h, capacity))) return fail();
    for (size_t k = 0; k < capacity; k++) rec.pos[k] = rec.ids[k] = static_cast<int32_t>(k);
  }
  auto* heap = DSTAlloc<DSTHeap>(h, 1);
  if (!heap) return fail();
  *heap = rec;
  return heap;
}

int DSTHeapInsert(DSTHeap* heap, const void* elem) {
  return by_size(heap->size, [&](auto n) { return insert_with<n()>(heap, elem, FuncCmp{heap}); });
}

void DSTHeapDeleteMax(DSTHeap* heap) {
  by_size(heap->size, [&](auto n) { delete_max_with<n()>(heap, FuncCmp{heap}); });
}

void DSTHeapUpdate(DSTHeap* heap, int id, const void* elem) {
  unsigned char buf[kSwap];
  elem = stage(heap, elem, buf);
  by_size(heap->size, [&](auto n) { update_with<n()>(heap, id, elem, FuncCmp{heap}); });
}

void DSTHeapFree(DSTHeap* heap) {
  if (!heap) return;
  SYSHandle* h = heap->handle;
  h->memfree(h, heap->data);
  h->memfree(h, heap->pos);
  h->memfree(h, heap->ids);
  h->memfree(h, heap);
}

void DSTHeapSort(SYSHandle* h, void* data, size_t n, size_t size, DSTCmpFunc cmp,
                 void* arg) {
  if (n == 0) return;
  // The record only lives for this call, so it sits on the stack.
  DSTHeap rec;
  if (!heap_build(&rec, h, data, n, n, size, cmp, arg, nullptr, nullptr)) return;
  by_size(size, [&](auto k) { sort_heap<k()>(&rec, FuncCmp{&rec}); });
}
