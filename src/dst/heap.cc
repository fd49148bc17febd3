// Heap operations. Every sift is written once as a template over the element size:
// sizes 4, 8 and 16 (pointers, ints, doubles, arcs) get inlined fixed-size copies,
// every other size copies size bytes. A sift carries the moving element in hand and
// shifts the elements on its path into the hole, one copy per level.
#include "dst/heap.h"

#include <cstring>
#include <type_traits>

namespace {

// The largest element size. The sifts hold one element of at most this size in a stack
// area; heap_build, the only place a heap record is filled, refuses anything larger,
// so no sift ever sees a bigger element.
constexpr size_t kSwap = 8192;
// Ids are int32: an updating heap holds at most 2^31 slots.
constexpr size_t kMaxIds = size_t{1} << 31;

template <size_t N>
inline void copy(void* d, const void* s, size_t n) {
  memcpy(d, s, N ? N : n);
}

template <size_t N>
inline char* at(const DSTHeap* heap, size_t i) {
  return static_cast<char*>(heap->data) + i * (N ? N : heap->size);
}

// Calls f with the size class of an element size as a compile-time constant.
template <class F>
inline decltype(auto) by_size(size_t size, F f) {
  switch (size) {
    case 4: return f(std::integral_constant<size_t, 4>{});
    case 8: return f(std::integral_constant<size_t, 8>{});
    case 16: return f(std::integral_constant<size_t, 16>{});
    default: return f(std::integral_constant<size_t, 0>{});
  }
}

inline void place(DSTHeap* heap, size_t slot, int32_t id) {
  heap->ids[slot] = id;
  heap->pos[id] = static_cast<int32_t>(slot);
}

// Sift-down: fills the hole at slot i with x (id xid), moving the greater child up
// while it compares greater than x (the left child wins a tie between the children).
// Only slots below count are written, so x may live at slot count or beyond.
template <size_t N>
void sink(DSTHeap* heap, size_t i, const void* x, int32_t xid) {
  // Loaded once: cmp is an outside call, after which the compiler would reload them.
  const size_t n = heap->count, size = N ? N : heap->size;
  const DSTCmpFunc cmp = heap->cmp;
  void* const arg = heap->arg;
  char* const data = static_cast<char*>(heap->data);
  int32_t* const ids = heap->ids;
  int32_t* const pos = heap->pos;
  while (i < n / 2) {  // slot i has a left child
    size_t l = 2 * i + 1, b = i;
    const char* best = static_cast<const char*>(x);
    const char* lp = data + l * size;
    if (cmp(arg, lp, best) > 0) {
      best = lp;
      b = l;
    }
    if (l + 1 < n && cmp(arg, lp + size, best) > 0) {
      best = lp + size;
      b = l + 1;
    }
    if (b == i) break;
    copy<N>(data + i * size, best, size);
    if (ids) {
      ids[i] = ids[b];
      pos[ids[i]] = static_cast<int32_t>(i);
    }
    i = b;
  }
  copy<N>(data + i * size, x, size);
  if (ids) {
    ids[i] = xid;
    pos[xid] = static_cast<int32_t>(i);
  }
}

template <size_t N>
void heapify(DSTHeap* heap, size_t i) {
  unsigned char hand[N ? N : kSwap];
  copy<N>(hand, at<N>(heap, i), heap->size);
  sink<N>(heap, i, hand, heap->ids ? heap->ids[i] : 0);
}

// Sift-up of a new element from the hole at slot; an element equal to its parent stays
// below it. The element takes the id parked at slot, which is returned.
template <size_t N>
int heapinsert(DSTHeap* heap, const void* elem, size_t slot) {
  const size_t size = heap->size;
  const bool updating = heap->ids != nullptr;
  const int32_t id = updating ? heap->ids[slot] : 0;
  while (slot > 0) {
    size_t parent = (slot - 1) / 2;
    const char* pp = at<N>(heap, parent);
    if (heap->cmp(heap->arg, elem, pp) <= 0) break;
    copy<N>(at<N>(heap, slot), pp, size);
    if (updating) place(heap, slot, heap->ids[parent]);
    slot = parent;
  }
  copy<N>(at<N>(heap, slot), elem, size);
  if (updating) place(heap, slot, id);
  return id;
}

// The sorting pass over a full heap: the top goes to the end of the shrinking heap.
template <size_t N>
void sort_heap(DSTHeap* heap) {
  unsigned char hand[N ? N : kSwap];
  for (size_t k = heap->capacity; k-- > 1;) {
    copy<N>(hand, at<N>(heap, k), heap->size);
    copy<N>(at<N>(heap, k), at<N>(heap, 0), heap->size);
    heap->count = k;
    sink<N>(heap, 0, hand, 0);
  }
  heap->count = heap->capacity;
}

// Fills the record over an existing array and heapifies its first count elements.
bool heap_build(DSTHeap* heap, SYSHandle* h, void* data, size_t capacity, size_t count,
                size_t size, DSTCmpFunc cmp, void* arg, int32_t* pos, int32_t* ids) {
  if (size > kSwap) {
    DSTError(h, "entry size too large -- heap_build");
    return false;
  }
  *heap = {data, arg, h, capacity, size, count, cmp, pos, ids};
  by_size(size, [&](auto n) {
    for (size_t s = count / 2; s-- > 0;) heapify<n()>(heap, s);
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
  return by_size(heap->size, [&](auto n) { return heapinsert<n()>(heap, elem, slot); });
}

}  // namespace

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
  if (heap->count == heap->capacity) return grow_insert(heap, elem);
  size_t slot = heap->count++;
  return by_size(heap->size, [&](auto n) { return heapinsert<n()>(heap, elem, slot); });
}

void DSTHeapDeleteMax(DSTHeap* heap) {
  if (heap->count == 0) {
    DSTError(heap->handle, "empty heap -- DSTHeapDeleteMax");
    return;
  }
  size_t last = --heap->count;
  int32_t lastid = 0;
  if (heap->ids) {
    // The removed top's id is parked at slot last, to be handed out by the next insert.
    lastid = heap->ids[last];
    place(heap, last, heap->ids[0]);
  }
  if (last == 0) return;
  by_size(heap->size, [&](auto n) { sink<n()>(heap, 0, at<n()>(heap, last), lastid); });
}

void DSTHeapUpdate(DSTHeap* heap, int id, const void* elem) {
  if (!heap->pos) {
    DSTError(heap->handle, "non-updating heap -- DSTHeapUpdate");
    return;
  }
  unsigned char buf[kSwap];
  elem = stage(heap, elem, buf);
  size_t s = static_cast<size_t>(heap->pos[id]);
  by_size(heap->size, [&](auto n) {
    if (s > 0 && heap->cmp(heap->arg, elem, at<n()>(heap, (s - 1) / 2)) > 0)
      heapinsert<n()>(heap, elem, s);  // ids[s] is id, so the id stays with the element
    else
      sink<n()>(heap, s, elem, id);
  });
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
  by_size(size, [&](auto k) { sort_heap<k()>(&rec); });
}
