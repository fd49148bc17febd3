// Updatable binary max-heap of fixed-size elements, and the in-place heap sort.
//
// The elements sit in one array; slot 0 holds the greatest element under the caller's
// compare function (cmp(arg, a, b) > 0: a belongs nearer the top). An updating heap
// also keeps a small integer id per element that follows the element as it moves
// (pos: id to slot, ids: slot to id), so a caller can later change that element's key.
// Sifts move elements through a hole instead of swapping pairs and use one stack area
// for the element in hand: insert, delete-max and update cost O(log n) compares and
// copies and allocate nothing (an insert into a full heap doubles the array). The sort
// builds a heap over the caller's array and repeatedly moves the top to the end:
// O(n log n), not stable, ascending under cmp.
#ifndef KRO_DST_HEAP_H
#define KRO_DST_HEAP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dst/callbacks.h"
#include "dst/handle.h"

// Callers read count (0: empty) and the top element, slot 0 of data, directly.
struct DSTHeap {
  void* data;         // capacity slots of size bytes; slots 0 to count - 1 form the heap
  void* arg;          // handed first to cmp
  SYSHandle* handle;
  size_t capacity;    // slots allocated
  size_t size;        // element size in bytes, at most 8192
  size_t count;       // elements in the heap
  DSTCmpFunc cmp;     // > 0: first argument nearer the top; 0 and below never move
  int32_t* pos;       // updating heap: id to slot (capacity entries); NULL otherwise
  int32_t* ids;       // updating heap: slot to id; ids at count and beyond are spare
};

struct DSTHeapIter {
  DSTHeap* heap;
  size_t index;
};

// A capacity of 0 is taken as 1. With updating set, ids 0 to capacity - 1 start as the
// identity and the next insert hands out the id parked at slot count.
DSTHeap* DSTHeapCreate(SYSHandle* h, size_t capacity, size_t size, DSTCmpFunc cmp,
                       void* arg, int updating);
// Copies the element in; returns its id (0 for a plain heap), or -1 when the heap
// could not grow (reported through the handle).
int DSTHeapInsert(DSTHeap* heap, const void* elem);
// Removes the top element; read slot 0 of data first. Its id is the next one handed out.
void DSTHeapDeleteMax(DSTHeap* heap);
// Replaces the element holding id (which must be in the heap) and restores the order.
void DSTHeapUpdate(DSTHeap* heap, int id, const void* elem);
void DSTHeapFree(DSTHeap* heap);

// Sorts the n records of data in place, ascending under cmp (the greatest last).
void DSTHeapSort(SYSHandle* h, void* data, size_t n, size_t size, DSTCmpFunc cmp,
                 void* arg);

// The sifts, written once over the element size N (0: the heap's size at run time)
// and a compare callable cmp(a, b) with the meaning of the heap's cmp. The functions
// above call them with the heap's own compare function; a hot caller whose compare is
// known at compile time calls the *With forms below with a callable that orders
// exactly as the heap's cmp does, so the compare inlines and the order (and so every
// result) stays the same.
namespace dstheap {

void report_empty(DSTHeap* heap);
void report_not_updating(DSTHeap* heap);
int grow_insert_generic(DSTHeap* heap, const void* elem);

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
template <size_t N, class Cmp>
void sink(DSTHeap* heap, size_t i, const void* xin, int32_t xid, Cmp cmp) {
  // A fixed-size element is held in a local copy, which no store into the array can
  // change, so its key stays in a register.
  unsigned char hand[N ? N : 1];
  const void* x = xin;
  if constexpr (N > 0) {
    memcpy(hand, xin, N);
    x = hand;
  }
  // Loaded once: cmp may be an outside call, after which they would be reloaded.
  const size_t n = heap->count, size = N ? N : heap->size;
  char* const data = static_cast<char*>(heap->data);
  int32_t* const ids = heap->ids;
  int32_t* const pos = heap->pos;
  while (i < n / 2) {  // slot i has a left child
    size_t l = 2 * i + 1, b = i;
    const char* best = static_cast<const char*>(x);
    const char* lp = data + l * size;
    if (cmp(lp, best) > 0) {
      best = lp;
      b = l;
    }
    if (l + 1 < n && cmp(lp + size, best) > 0) {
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

// Sift-up of a new element from the hole at slot; an element equal to its parent stays
// below it. The element takes the id parked at slot, which is returned.
template <size_t N, class Cmp>
int heapinsert(DSTHeap* heap, const void* elem, size_t slot, Cmp cmp) {
  const size_t size = heap->size;
  const bool updating = heap->ids != nullptr;
  const int32_t id = updating ? heap->ids[slot] : 0;
  while (slot > 0) {
    size_t parent = (slot - 1) / 2;
    const char* pp = at<N>(heap, parent);
    if (cmp(elem, pp) <= 0) break;
    copy<N>(at<N>(heap, slot), pp, size);
    if (updating) place(heap, slot, heap->ids[parent]);
    slot = parent;
  }
  copy<N>(at<N>(heap, slot), elem, size);
  if (updating) place(heap, slot, id);
  return id;
}

// The largest element size: a sift holds one element of at most this size in hand.
constexpr size_t kMaxElement = 8192;

template <size_t N, class Cmp>
void heapify(DSTHeap* heap, size_t i, Cmp cmp) {
  unsigned char hand[N ? N : kMaxElement];
  copy<N>(hand, at<N>(heap, i), heap->size);
  sink<N>(heap, i, hand, heap->ids ? heap->ids[i] : 0, cmp);
}

// The sorting pass over a full heap: the top goes to the end of the shrinking heap.
template <size_t N, class Cmp>
void sort_heap(DSTHeap* heap, Cmp cmp) {
  unsigned char hand[N ? N : kMaxElement];
  for (size_t k = heap->capacity; k-- > 1;) {
    copy<N>(hand, at<N>(heap, k), heap->size);
    copy<N>(at<N>(heap, k), at<N>(heap, 0), heap->size);
    heap->count = k;
    sink<N>(heap, 0, hand, 0, cmp);
  }
  heap->count = heap->capacity;
}

template <size_t N, class Cmp>
int insert_with(DSTHeap* heap, const void* elem, Cmp cmp) {
  if (heap->count == heap->capacity) return grow_insert_generic(heap, elem);
  size_t slot = heap->count++;
  return heapinsert<N>(heap, elem, slot, cmp);
}

template <size_t N, class Cmp>
void delete_max_with(DSTHeap* heap, Cmp cmp) {
  if (heap->count == 0) return report_empty(heap);
  size_t last = --heap->count;
  int32_t lastid = 0;
  if (heap->ids) {
    // The removed top's id is parked at slot last, to be handed out by the next insert.
    lastid = heap->ids[last];
    place(heap, last, heap->ids[0]);
  }
  if (last == 0) return;
  sink<N>(heap, 0, at<N>(heap, last), lastid, cmp);
}

// elem must not lie inside the heap's array (DSTHeapUpdate copies such an element out).
template <size_t N, class Cmp>
void update_with(DSTHeap* heap, int id, const void* elem, Cmp cmp) {
  if (!heap->pos) return report_not_updating(heap);
  size_t s = static_cast<size_t>(heap->pos[id]);
  if (s > 0 && cmp(elem, at<N>(heap, (s - 1) / 2)) > 0)
    heapinsert<N>(heap, elem, s, cmp);  // ids[s] is id, so the id stays with the element
  else
    sink<N>(heap, s, elem, id, cmp);
}

}  // namespace dstheap

// The heap operations for elements of N bytes with an inlined compare (see above).
template <size_t N, class Cmp>
inline int DSTHeapInsertWith(DSTHeap* heap, const void* elem, Cmp cmp) {
  return dstheap::insert_with<N>(heap, elem, cmp);
}
template <size_t N, class Cmp>
inline void DSTHeapDeleteMaxWith(DSTHeap* heap, Cmp cmp) {
  dstheap::delete_max_with<N>(heap, cmp);
}
template <size_t N, class Cmp>
inline void DSTHeapUpdateWith(DSTHeap* heap, int id, const void* elem, Cmp cmp) {
  dstheap::update_with<N>(heap, id, elem, cmp);
}

// DSTHeapSort of n elements of N bytes with an inlined compare: the same permutation.
template <size_t N, class Cmp>
inline void DSTHeapSortWith(void* data, size_t n, Cmp cmp) {
  static_assert(N > 0 && N <= dstheap::kMaxElement);
  if (n == 0) return;
  DSTHeap rec = {data, nullptr, nullptr, n, N, n, nullptr, nullptr, nullptr};
  for (size_t s = n / 2; s-- > 0;) dstheap::heapify<N>(&rec, s, cmp);
  dstheap::sort_heap<N>(&rec, cmp);
}

inline void DSTHeapIterOpen(DSTHeapIter* it, DSTHeap* heap) {
  it->heap = heap;
  it->index = 0;
}
inline void DSTHeapIterClose(DSTHeapIter*) {}

#endif
