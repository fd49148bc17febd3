// Caller callbacks of the hash tables and the heap. Each receives the caller's
// argument first; elements are blocks whose layout belongs to the caller.
#ifndef KRO_DST_CALLBACKS_H
#define KRO_DST_CALLBACKS_H

// 0 means equal; the ready-made compare functions also order (negative: a first).
using DSTCmpFunc = int (*)(void* arg, const void* a, const void* b);
// A value in [0, n).
using DSTHashFunc = unsigned (*)(void* arg, const void* key, unsigned n);
// Open table only: the element to store in place of the one present in slot.
using DSTMergeFunc = void* (*)(void* arg, void* slot, const void* elem);

#endif
