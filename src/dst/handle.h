// The system handle: the one channel through which library code allocates memory and
// reports diagnostics. Every machine, container and options record carries a
// SYSHandle*; library code never calls the allocator or writes to standard error itself.
//
// Also here: the formatting helpers that every module uses to build a message in a
// bounded buffer and hand it to the handle, checked size arithmetic, the typed fill
// DSTMemSet, the memory-mapped file block used by read-only machine bodies, and the
// byte-order swaps used by readers of files written on a machine of the other order.
#ifndef KRO_DST_HANDLE_H
#define KRO_DST_HANDLE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct SYSHandle {
  const char* name;      // used in the sysfree message
  const char* progname;  // printed in front of diagnostics; NULL prints none
  uint32_t align;        // allocation alignment; also decides which blocks may be mapped

  // Fatal diagnostic. The default one never returns; a caller-supplied one may, and
  // the reporting code then returns a NULL or zero result.
  void (*error)(SYSHandle* h, const char* msg);
  void (*warning)(SYSHandle* h, const char* msg);
  void (*info)(SYSHandle* h, const char* msg);
  // Allocation failures are reported through error as "memory allocation failed".
  void* (*memalloc)(SYSHandle* h, size_t size);
  void* (*clralloc)(SYSHandle* h, size_t count, size_t size);
  void* (*memrealloc)(SYSHandle* h, void* ptr, size_t size);
  void (*memfree)(SYSHandle* h, void* ptr);  // NULL is harmless
  void (*sysfree)(SYSHandle* h);
};

extern SYSHandle kro_default_handle_rec;  // "kro", alignment 4
extern SYSHandle sys_default_handle_rec;  // "default", alignment 8
extern SYSHandle* KRODefaultHandle;
extern SYSHandle* SYSDefaultHandle;

// The eight default operations.
[[noreturn]] void dst_error(SYSHandle* h, const char* msg);
void dst_warning(SYSHandle* h, const char* msg);
void dst_info(SYSHandle* h, const char* msg);
void* dst_memalloc(SYSHandle* h, size_t size);
void* dst_clralloc(SYSHandle* h, size_t count, size_t size);
void* dst_memrealloc(SYSHandle* h, void* ptr, size_t size);
void dst_memfree(SYSHandle* h, void* ptr);
void dst_sysfree(SYSHandle* h);

// Messages: formatted into a bounded buffer (longer ones are cut), then handed to the
// handle's error, warning or info operation. Messages carry no final period.
enum { DST_MSG_MAX = 4096 };
void DSTError(SYSHandle* h, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void DSTWarning(SYSHandle* h, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void DSTInfo(SYSHandle* h, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Checked size arithmetic: an overflow is reported as "memory allocation failed"
// through h and yields SIZE_MAX (which no allocator can satisfy).
size_t DSTSizeMul(SYSHandle* h, size_t a, size_t b);
size_t DSTSizeAdd(SYSHandle* h, size_t a, size_t b);

// Typed allocation through a handle: n elements of T, sizes checked.
template <class T>
inline T* DSTAlloc(SYSHandle* h, size_t n) {
  return static_cast<T*>(h->memalloc(h, DSTSizeMul(h, n, sizeof(T))));
}
template <class T>
inline T* DSTClrAlloc(SYSHandle* h, size_t n) {
  return static_cast<T*>(h->clralloc(h, n, sizeof(T)));
}
template <class T>
inline T* DSTRealloc(SYSHandle* h, T* p, size_t n) {
  return static_cast<T*>(h->memrealloc(h, p, DSTSizeMul(h, n, sizeof(T))));
}

// Writes n consecutive copies of the size-byte element at value into dst.
void DSTMemSet(void* dst, size_t n, const void* value, size_t size);

// One loaded file block: mapped read-only from a regular file when the position
// allows it, else read into memory. Release it with its own free operation.
struct DSTMemMapInfo {
  void* base;     // page-aligned address of the mapping
  size_t length;  // mapped length: page offset of the position plus the block size
  int fd;         // duplicate descriptor owned by the mapping
};
struct DSTMemMap {
  void* data;           // first byte of the block
  DSTMemMapInfo* map;   // the mapping, or DST_MEMMAP_READ when read into memory
  SYSHandle* handle;
  void (*free)(DSTMemMap* m);
};
#define DST_MEMMAP_READ (reinterpret_cast<DSTMemMapInfo*>(intptr_t{-1}))

DSTMemMap* dst_memmapalloc(SYSHandle* h, FILE* fp, size_t size);
DSTMemMap* dst_nomemmapalloc(SYSHandle* h, FILE* fp, size_t size);
void memmapfree1(DSTMemMap* m);
void memmapfree2(DSTMemMap* m);

struct DSTMemMapAlloc {
  DSTMemMap* (*alloc)(SYSHandle* h, FILE* fp, size_t size);
  void (*free2)(DSTMemMap* m);
  void (*free1)(DSTMemMap* m);
};
extern const DSTMemMapAlloc dst_memmap_alloc_rec;

// Byte swaps for files of the other byte order.
void DSTByteSwap(void* dst, const void* src, size_t n);
void DSTNByteSwap(void* dst, const void* src, size_t size, size_t count);
int16_t DSTShortSwap(int16_t x);
uint16_t DSTUShortSwap(uint16_t x);
int32_t DSTIntSwap(int32_t x);
uint32_t DSTUIntSwap(uint32_t x);
float DSTFltSwap(float x);

#endif
