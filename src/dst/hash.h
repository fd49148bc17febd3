// Hash tables over fixed-size elements that the caller copies in, the primes that size
// them, and ready-made hash and compare callbacks for the common key layouts.
//
// DSTHash chains nodes from a DSTPool in a bucket array whose size comes from the
// prime table dsthashsz. Insertion links a node in front of its bucket without looking
// for duplicates, so find yields the most recent of equal elements. When the average
// chain passes 3 the table rebuilds into the first prime not below twice its bucket
// count and relinks its nodes, keeping equal elements newest first: growth is
// amortised constant per element and allocates only the new bucket array. Memory: one
// pointer per bucket plus one link per element.
//
// DSTOpenHash stores the elements themselves in a table of p + 2 slots, p and p + 2
// twin primes, probed by double hashing (the step is the hash modulo p, plus 1, so a
// probe can visit every slot). It keeps at most a third of its slots occupied and
// doubles when it passes that; optional tracking records the occupied slots in
// insertion order, so that reset and rehash touch only those. An update merges a new
// element into an equal one already present through a caller merge function.
//
// All memory comes from the handle and every size is checked. A failed allocation is
// reported through the handle; when the handle's error operation returns, the table
// stays whole: an element may go unstored, or a table go ungrown until the next insert.
#ifndef KRO_DST_HASH_H
#define KRO_DST_HASH_H

#include <cstddef>
#include <cstdint>

#include "dst/callbacks.h"
#include "dst/containers.h"
#include "dst/handle.h"

// --- Primes -------------------------------------------------------------------------

// One row of the bucket-count table: a prime bucket count, and the number of nodes
// each pool chunk holds for a table of that size.
struct DSTHashSize {
  uint32_t prime;
  uint32_t chunk;
};
inline constexpr size_t DST_HASH_ROWS = 29;
inline constexpr DSTHashSize dsthashsz[DST_HASH_ROWS] = {
    {3, 2},
    {7, 4},
    {13, 8},
    {29, 16},
    {53, 32},
    {97, 64},
    {193, 128},
    {389, 256},
    {769, 512},
    {1543, 1024},
    {3079, 2048},
    {6151, 4096},
    {12289, 8192},
    {24593, 8192},
    {49157, 8192},
    {98317, 8192},
    {196613, 8192},
    {393241, 8192},
    {786433, 8192},
    {1572869, 8192},
    {3145739, 8192},
    {6291469, 8192},
    {12582917, 8192},
    {25165843, 8192},
    {50331653, 8192},
    {100663319, 8192},
    {201326611, 8192},
    {402653189, 8192},
    {805306457, 8192},
};

// The smallest m >= n with no odd divisor from 3 up to the integer square root of m;
// an even n other than 2 starts at n + 1. So 2 stays 2, and 0 and 1 give 1.
int32_t next_prime(int32_t n);

// The largest p with p and p + 2 both prime and p + 2 within int32.
inline constexpr int32_t DST_TWINS_MAX = 2147482949;
// The smallest p reached from next_prime(n) such that next_prime leaves p and p + 2
// unchanged; -1 when n is above DST_TWINS_MAX (no such pair fits in int32).
int32_t twins_prime(int32_t n);

// --- Chained hash table -------------------------------------------------------------

// A node is a link to the next node of its bucket, padding up to offset, then the
// element.
struct DSTHash {
  void** buckets;  // nbuckets chain heads
  void* arg;       // handed to cmp and hash
  SYSHandle* handle;
  size_t nbuckets;  // a prime from dsthashsz
  size_t size;      // element size in bytes
  size_t offset;    // position of the element in a node: max(align, pointer size)
  size_t count;     // elements stored
  DSTCmpFunc cmp;
  DSTHashFunc hash;
  DSTPool* pool;  // nodes of offset + size bytes
};

// Walks a table in bucket order, each chain from its head: newest first until the
// table first grows, and equal elements newest first always. The table must not change
// while an iterator walks it.
struct DSTHashIter {
  DSTHash* table;
  size_t bucket;  // index of the bucket being walked
  void* next;     // next node to hand out, NULL when the bucket is done
};

// A table sized for nelem elements: the first prime of dsthashsz not below nelem.
DSTHash* DSTHashCreate(SYSHandle* h, size_t nelem, size_t size, DSTCmpFunc cmp, DSTHashFunc hash,
                       void* arg);
// Stores a copy of size bytes at elem. Equal elements are all kept. Pointers returned
// by earlier finds or iterations are invalid afterwards.
void DSTHashInsert(DSTHash* t, const void* elem);
// The stored element equal to key (the one inserted last of several), else NULL.
void* DSTHashFind(DSTHash* t, const void* key);
void DSTHashFree(DSTHash* t);  // NULL is harmless

void DSTHashIterOpen(DSTHashIter* it, DSTHash* t);
void* DSTHashIterNext(DSTHashIter* it);  // NULL at the end, and after it
void DSTHashIterClose(DSTHashIter* it);

template <class T>
inline DSTHash* DSTHashCreate(SYSHandle* h, size_t nelem, DSTCmpFunc cmp, DSTHashFunc hash,
                              void* arg) {
  return DSTHashCreate(h, nelem, sizeof(T), cmp, hash, arg);
}
// The key may be laid out like a prefix of the element: T names the element type.
template <class T>
inline T* DSTHashFind(DSTHash* t, const void* key) {
  return static_cast<T*>(DSTHashFind(t, key));
}
template <class T>
inline T* DSTHashIterNext(DSTHashIter* it) {
  return static_cast<T*>(DSTHashIterNext(it));
}

// --- Open-addressing hash table -----------------------------------------------------

struct DSTOpenHash {
  DSTCmpFunc cmp;
  DSTMergeFunc merge;  // NULL: an update of a present element keeps it as it is
  DSTHashFunc hash;
  char* table;  // tablesize slots of size bytes
  void* arg;    // handed to cmp, hash and merge
  SYSHandle* handle;
  void* empty;    // the empty-slot value; a slot is free when cmp(arg, empty, slot) is 0
  int32_t* used;  // when tracking: occupied slot indexes in insertion order (a DSTVec)
  int track;
  size_t tablesize;  // p + 2
  size_t p;          // the smaller of two twin primes
  size_t size;       // element size in bytes
  size_t count;      // elements stored
};

// A table of twins_prime(nelem) + 2 slots, each holding the value at empty. With track
// set, the occupied slots are recorded in DSTOpenHash::used.
DSTOpenHash* DSTOptOpenHashCreate(SYSHandle* h, size_t nelem, size_t size, DSTCmpFunc cmp,
                                  DSTHashFunc hash, const void* empty, void* arg, int track,
                                  DSTMergeFunc merge);
// The same with no caller argument, no tracking and no merge function.
DSTOpenHash* DSTOpenHashCreate(SYSHandle* h, size_t nelem, size_t size, DSTCmpFunc cmp,
                               DSTHashFunc hash, const void* empty);
// 1 when an element equal to key is stored (a key equal to the empty value counts as
// stored), else 0.
int DSTOpenHashFind(DSTOpenHash* t, const void* key);
// Stores a copy of elem unless an equal element is present.
void DSTOpenHashInsert(DSTOpenHash* t, const void* elem);
// 1 after storing elem as a new element; 0 when an equal element is present, which is
// then replaced by merge(arg, slot, elem).
int DSTOpenHashUpdate(DSTOpenHash* t, const void* elem);
// Empties the table; its size stays.
void DSTOpenHashReset(DSTOpenHash* t);
void DSTOpenHashFree(DSTOpenHash* t);  // NULL is harmless
// Rebuilds the table with twins_prime(n) + 2 slots, keeping the tracked order.
void DSTOpenRehash(DSTOpenHash* t, size_t n);

template <class T>
inline DSTOpenHash* DSTOptOpenHashCreate(SYSHandle* h, size_t nelem, DSTCmpFunc cmp,
                                         DSTHashFunc hash, const T& empty, void* arg, int track,
                                         DSTMergeFunc merge) {
  return DSTOptOpenHashCreate(h, nelem, sizeof(T), cmp, hash, &empty, arg, track, merge);
}
template <class T>
inline DSTOpenHash* DSTOpenHashCreate(SYSHandle* h, size_t nelem, DSTCmpFunc cmp, DSTHashFunc hash,
                                      const T& empty) {
  return DSTOpenHashCreate(h, nelem, sizeof(T), cmp, hash, &empty);
}

// --- Ready-made callbacks -----------------------------------------------------------
// Each looks at the first word of the element (or key) it is given and ignores arg.

unsigned DSTIntHash(void* arg, const void* key, unsigned n);   // int32, as unsigned, mod n
unsigned DSTUIntHash(void* arg, const void* key, unsigned n);  // uint32 mod n
unsigned DSTFltHash(void* arg, const void* key, unsigned n);   // bits of a float32 mod n
// A string pointer: h = (h * 256 + c) mod n over the bytes; 0 for "".
unsigned DSTStrHash(void* arg, const void* key, unsigned n);
// A pointer: the string step over exactly the first 4 bytes of the object it points to.
unsigned DSTPtrHash(void* arg, const void* key, unsigned n);

int DSTIntCmp(void* arg, const void* a, const void* b);   // int32: -1, 0 or 1
int DSTUIntCmp(void* arg, const void* a, const void* b);  // uint32: -1, 0 or 1
int DSTFltCmp(void* arg, const void* a, const void* b);   // float32; 0 also when one is NaN
int DSTStrCmp(void* arg, const void* a, const void* b);   // strcmp of string pointers
int DSTPtrCmp(void* arg, const void* a, const void* b);   // 0 for the same pointer, else 1

#endif
