// Archive reading and writing: one machine file at a time from or to an open stream.
//
// A read takes one character of look-ahead to tell the end of the archive from the
// next header, then the class's own reader, which bounds every count by the bytes
// that actually arrive (a const body is measured against the file before it is
// mapped). The label used in messages is built by hand, not by printf, since it is
// made once per machine.
#include "tools/lib/archive.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "core/file.h"
#include "dst/handle.h"

const char* kro_archive_label(char* buf, size_t n, const char* source, int number) {
  static constexpr char tag[] = ", kro=";
  char digits[16];
  size_t nd = 0;
  // The magnitude as unsigned, so that INT32_MIN has one too.
  unsigned v = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
  do {
    digits[nd++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (number < 0) digits[nd++] = '-';
  size_t room = n - (sizeof tag - 1) - nd - 1;
  size_t len = strnlen(source, room);
  memcpy(buf, source, len);
  memcpy(buf + len, tag, sizeof tag - 1);
  len += sizeof tag - 1;
  while (nd) buf[len++] = digits[--nd];
  buf[len] = '\0';
  return buf;
}

KRO* KROArchiveRead(FILE* fp, const char* source, int number) {
  KROReadOptions ro;
  KRODefaultReadOptions(&ro);
  SYSHandle* h = ro.handle;
  char label[DST_MSG_MAX / 2];
  kro_archive_label(label, sizeof label, source, number);
  int c = getc(fp);
  if (c == EOF) {
    if (!ferror(fp)) return nullptr;  // the end of the archive
    DSTError(h, "read failed, source=\"%s\"", label);
    return nullptr;
  }
  ungetc(c, fp);
  ro.source = label;
  ro.flags |= KRO_READ_MORE;
  int fault;
  KRO* m = kro_read_machine(fp, &ro, &fault);
  if (!m)
    DSTError(h, fault == 2 ? "bad KRO header, source=\"%s\"" : "read failed, source=\"%s\"", label);
  return m;
}

int32_t kro_archive_put(FILE* fp, KRO* kro, const char* source, int number) {
  KROWriteOptions wo;
  KRODefaultWriteOptions(&wo);
  char label[DST_MSG_MAX / 2];
  wo.source = kro_archive_label(label, sizeof label, source, number);
  KROClass* cls = KROHdrWrite(fp, kro->cls, kro->smr, &wo);
  if (ferror(fp)) return -1;
  int32_t r = cls->write(fp, kro, cls, &wo);
  return ferror(fp) ? -1 : r;
}

int32_t KROArchiveWrite(FILE* fp, KRO* kro, const char* source, int number) {
  if (!ferror(fp)) {
    int32_t r = kro_archive_put(fp, kro, source, number);
    if (!ferror(fp)) return r;
  }
  char label[DST_MSG_MAX / 2];
  DSTError(kro->handle, "write failed, source=\"%s\"",
           kro_archive_label(label, sizeof label, source, number));
  return -1;
}

int32_t KROArchivePass(FILE* fp, KRO* kro, const char* source, int number) {
  int32_t r = KROArchiveWrite(fp, kro, source, number);
  if (fflush(fp) == 0 && !ferror(fp)) return r;
  char label[DST_MSG_MAX / 2];
  DSTError(kro->handle, "write failed, source=\"%s\"",
           kro_archive_label(label, sizeof label, source, number));
  return -1;
}

KROArchiveInput KROArchiveOpen(const char* path, const char* mode, const char* progname) {
  // One archive per process: its buffer is static, so it outlives the stream, which
  // the process exit closes.
  static char buffer[1 << 20];
  FILE* fp = path ? fopen(path, mode) : stdin;
  if (!fp) {
    if (progname) fprintf(stderr, "%s: ", progname);
    fprintf(stderr, "can't open \"%s\"\n", path);
    exit(1);
  }
  setvbuf(fp, buffer, _IOFBF, sizeof buffer);
  // A seek that moves nothing gives the stream its position, which it then keeps up
  // to date as it reads: the readers' bound of the bytes a file still holds asks for
  // the position at every machine, and gets it without a system call. A pipe cannot
  // seek and needs no position.
  struct stat st;
  if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode)) fseek(fp, 0, SEEK_CUR);
  return {fp, path ? path : "stdin"};
}
