// Default handle operations: diagnostics on standard error, memory from the process
// heap. The memory-mapped block maps a regular file region in place (constant time,
// no copy) and falls back to reading for pipes and unaligned positions.
#include "dst/handle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

SYSHandle kro_default_handle_rec = {
    .name = "kro", .progname = nullptr, .align = 4,
    .error = dst_error, .warning = dst_warning, .info = dst_info,
    .memalloc = dst_memalloc, .clralloc = dst_clralloc, .memrealloc = dst_memrealloc,
    .memfree = dst_memfree, .sysfree = dst_sysfree,
};
SYSHandle sys_default_handle_rec = {
    .name = "default", .progname = nullptr, .align = 8,
    .error = dst_error, .warning = dst_warning, .info = dst_info,
    .memalloc = dst_memalloc, .clralloc = dst_clralloc, .memrealloc = dst_memrealloc,
    .memfree = dst_memfree, .sysfree = dst_sysfree,
};
SYSHandle* KRODefaultHandle = &kro_default_handle_rec;
SYSHandle* SYSDefaultHandle = &sys_default_handle_rec;

namespace {

void prefix(SYSHandle* h) {
  if (h->progname) fprintf(stderr, "%s: ", h->progname);
}

void report(void (*op)(SYSHandle*, const char*), SYSHandle* h, const char* fmt, va_list ap) {
  char buf[DST_MSG_MAX];
  vsnprintf(buf, sizeof buf, fmt, ap);
  op(h, buf);
}

}  // namespace

void dst_error(SYSHandle* h, const char* msg) {
  prefix(h);
  fprintf(stderr, "ERROR: %s.\n", msg);
  fflush(stderr);
  exit(1);
}

void dst_warning(SYSHandle* h, const char* msg) {
  prefix(h);
  fprintf(stderr, "WARNING: %s.\n", msg);
}

void dst_info(SYSHandle* h, const char* msg) {
  prefix(h);
  fprintf(stderr, "%s.\n", msg);
}

namespace {

// A large block asks the kernel to back it with huge pages where the kernel does so
// on request: a block of many megabytes then costs a few page faults instead of
// thousands. The advice names every page the block touches, so that a block the
// allocator mapped on its own stays one mapping (which it can still resize in
// place); it changes nothing the program can see, and a refusal is harmless.
void advise_huge(void* p, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr size_t kLarge = size_t{4} << 20;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (!p || size < kLarge || page == 0 || (page & (page - 1)) != 0) return;
  auto lo = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  auto hi = (reinterpret_cast<uintptr_t>(p) + size + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

}  // namespace

// A size of 0 is served as 1: realloc(p, 0) would free p and return NULL.
void* dst_memalloc(SYSHandle* h, size_t size) {
  void* p = malloc(size ? size : 1);
  if (!p) h->error(h, "memory allocation failed");
  advise_huge(p, size);
  return p;
}

void* dst_clralloc(SYSHandle* h, size_t count, size_t size) {
  void* p = (count && size) ? calloc(count, size) : calloc(1, 1);
  if (!p) h->error(h, "memory allocation failed");
  return p;
}

void* dst_memrealloc(SYSHandle* h, void* ptr, size_t size) {
  void* p = realloc(ptr, size ? size : 1);
  if (!p) h->error(h, "memory allocation failed");
  advise_huge(p, size);
  return p;
}

void dst_memfree(SYSHandle*, void* ptr) { free(ptr); }

void dst_sysfree(SYSHandle* h) {
  DSTError(h, "no free method specified for \"%s\" system handler", h->name);
}

void DSTError(SYSHandle* h, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report(h->error, h, fmt, ap);
  va_end(ap);
}

void DSTWarning(SYSHandle* h, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report(h->warning, h, fmt, ap);
  va_end(ap);
}

void DSTInfo(SYSHandle* h, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report(h->info, h, fmt, ap);
  va_end(ap);
}

size_t DSTSizeMul(SYSHandle* h, size_t a, size_t b) {
  size_t r;
  if (__builtin_mul_overflow(a, b, &r)) {
    h->error(h, "memory allocation failed");
    return SIZE_MAX;
  }
  return r;
}

size_t DSTSizeAdd(SYSHandle* h, size_t a, size_t b) {
  size_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    h->error(h, "memory allocation failed");
    return SIZE_MAX;
  }
  return r;
}

namespace {

template <size_t N>
void fill_words(unsigned char* d, size_t n, const void* value) {
  unsigned char v[N];
  memcpy(v, value, N);
  for (size_t i = 0; i < n; i++, d += N) memcpy(d, v, N);
}

}  // namespace

// Fixed-size copies let the compiler use word moves for the common element sizes.
void DSTMemSet(void* dst, size_t n, const void* value, size_t size) {
  auto* d = static_cast<unsigned char*>(dst);
  switch (size) {
    case 1: memset(d, *static_cast<const unsigned char*>(value), n); return;
    case 2: fill_words<2>(d, n, value); return;
    case 4: fill_words<4>(d, n, value); return;
    case 8: fill_words<8>(d, n, value); return;
    case 12: fill_words<12>(d, n, value); return;
    case 16: fill_words<16>(d, n, value); return;
    case 20: fill_words<20>(d, n, value); return;
    case 24: fill_words<24>(d, n, value); return;
    case 28: fill_words<28>(d, n, value); return;
    case 32: fill_words<32>(d, n, value); return;
    case 36: fill_words<36>(d, n, value); return;
    default:
      for (size_t i = 0; i < n; i++, d += size) memcpy(d, value, size);
  }
}

const DSTMemMapAlloc dst_memmap_alloc_rec = {dst_memmapalloc, memmapfree2, memmapfree1};

DSTMemMap* dst_nomemmapalloc(SYSHandle* h, FILE* fp, size_t size) {
  auto* m = DSTAlloc<DSTMemMap>(h, 1);
  if (!m) return nullptr;
  m->data = h->memalloc(h, size);
  m->map = DST_MEMMAP_READ;
  m->handle = h;
  m->free = memmapfree2;
  if (m->data && size && fread(m->data, 1, size, fp) != size) {
    memmapfree2(m);
    DSTError(h, "read failed, %zu bytes wanted -- memmapalloc", size);
    return nullptr;
  }
  return m;
}

// Maps the next size bytes of fp when fp is a regular file positioned at a multiple of
// the handle's alignment. A block that would reach past the end of the file is
// reported instead of being mapped: touching its pages would raise SIGBUS.
DSTMemMap* dst_memmapalloc(SYSHandle* h, FILE* fp, size_t size) {
  struct stat st;
  int fd = fileno(fp);
  long pos = fd >= 0 ? ftell(fp) : -1;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || pos < 0 ||
      pos % h->align != 0 || size == 0)
    return dst_nomemmapalloc(h, fp, size);

  if (static_cast<unsigned long long>(pos) + size > static_cast<unsigned long long>(st.st_size)) {
    DSTError(h, "file too short for a block of %zu bytes -- memmapalloc", size);
    return nullptr;
  }
  long page = sysconf(_SC_PAGESIZE);
  off_t offset = static_cast<off_t>(pos % page);
  off_t mapoff = static_cast<off_t>(pos) - offset;
  size_t length = static_cast<size_t>(offset) + size;

  auto* m = DSTAlloc<DSTMemMap>(h, 1);
  if (!m) return nullptr;
  int dup_fd = dup(fd);
  void* base = dup_fd < 0 ? MAP_FAILED
                          : mmap(nullptr, length, PROT_READ, MAP_SHARED, dup_fd, mapoff);
  if (base == MAP_FAILED) {
    if (dup_fd >= 0) close(dup_fd);
    h->memfree(h, m);
    DSTError(h, "can't memory map file -- memmapalloc");
    return nullptr;
  }
  auto* info = DSTAlloc<DSTMemMapInfo>(h, 1);
  if (!info) {
    munmap(base, length);
    close(dup_fd);
    h->memfree(h, m);
    return nullptr;
  }
  *info = {base, length, dup_fd};
  m->data = static_cast<char*>(base) + offset;
  m->map = info;
  m->handle = h;
  m->free = memmapfree1;
  fseek(fp, static_cast<long>(size), SEEK_CUR);
  return m;
}

void memmapfree1(DSTMemMap* m) {
  SYSHandle* h = m->handle;
  munmap(m->map->base, m->map->length);
  close(m->map->fd);
  h->memfree(h, m->map);
  h->memfree(h, m);
}

void memmapfree2(DSTMemMap* m) {
  SYSHandle* h = m->handle;
  h->memfree(h, m->data);
  h->memfree(h, m);
}

void DSTByteSwap(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  if (n < 2) {
    if (n == 1 && d != s) d[0] = s[0];
    return;
  }
  if (d == s) {
    for (size_t i = 0, j = n - 1; i < j; i++, j--) {
      unsigned char t = d[i];
      d[i] = d[j];
      d[j] = t;
    }
    return;
  }
  for (size_t i = 0; i < n; i++) d[i] = s[n - 1 - i];
}

void DSTNByteSwap(void* dst, const void* src, size_t size, size_t count) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  if (size == 4) {
    for (size_t i = 0; i < count; i++) {
      uint32_t v;
      memcpy(&v, s + 4 * i, 4);
      v = __builtin_bswap32(v);
      memcpy(d + 4 * i, &v, 4);
    }
    return;
  }
  for (size_t i = 0; i < count; i++) DSTByteSwap(d + i * size, s + i * size, size);
}

int16_t DSTShortSwap(int16_t x) { return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(x))); }
uint16_t DSTUShortSwap(uint16_t x) { return __builtin_bswap16(x); }
int32_t DSTIntSwap(int32_t x) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(x))); }
uint32_t DSTUIntSwap(uint32_t x) { return __builtin_bswap32(x); }
float DSTFltSwap(float x) {
  uint32_t v;
  memcpy(&v, &x, 4);
  v = __builtin_bswap32(v);
  memcpy(&x, &v, 4);
  return x;
}
