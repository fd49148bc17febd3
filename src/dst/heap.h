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

inline void DSTHeapIterOpen(DSTHeapIter* it, DSTHeap* heap) {
  it->heap = heap;
  it->index = 0;
}
inline void DSTHeapIterClose(DSTHeapIter*) {}

#endif
