// Archives: machine files written back to back in one stream, with no archive header,
// count or trailer; the archive ends where the stream ends at a machine boundary.
// Machines are numbered from 1, and messages name one by the label "source, kro=n".
// Reading and writing cost what loading and dumping the machine costs, plus one
// character of look-ahead per machine; nothing is buffered beyond the stream's own
// buffer, so an archive of any length streams through in the memory of one machine.
#ifndef KRO_TOOLS_LIB_ARCHIVE_H
#define KRO_TOOLS_LIB_ARCHIVE_H

#include <cstdio>

#include "core/kro.h"

// The next machine of the stream (reference count 1, the caller's), or NULL at the end
// of the archive. A damaged header, a truncated machine or a read error is reported
// through the default handle ("bad KRO header" or "read failed", with the label); the
// function returns NULL when that handle's error operation returns.
KRO* KROArchiveRead(FILE* stream, const char* source, int number);

// Appends kro to the stream (header and body, as a machine file) and returns the body
// writer's result; kro stays the caller's. A stream error is reported through kro's
// handle as "write failed" with the label; -1 when that operation returns.
int32_t KROArchiveWrite(FILE* stream, KRO* kro, const char* source, int number);

// KROArchiveWrite without the report: -1 when the stream's error indicator is set after
// the header or the body (errno tells why), for callers that handle some failures.
int32_t kro_archive_put(FILE* stream, KRO* kro, const char* source, int number);

// The label "source, kro=number" in buf (of size n, at least 32 bytes); a source too
// long for buf is cut, which only shortens messages.
const char* kro_archive_label(char* buf, size_t n, const char* source, int number);

// Appends kro with KROArchiveWrite and flushes the stream, so that a reader at the other
// end of a pipe has the machine at once; a failed flush is reported as "write failed"
// like a failed write.
int32_t KROArchivePass(FILE* stream, KRO* kro, const char* source, int number);

// The archive a program reads: the file at path opened with mode, or standard input
// (source "stdin") when path is NULL. A file that does not open ends the program with
// "can't open \"path\"", after "progname: " when progname is not NULL, and status 1.
// The stream gets a large buffer; the process exit closes it.
struct KROArchiveInput {
  FILE* fp;
  const char* source;
};
KROArchiveInput KROArchiveOpen(const char* path, const char* mode, const char* progname);

#endif
