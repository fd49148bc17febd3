// Machine files: the class and semiring registries, the three header forms with
// byte-order detection, and the load and dump entry points every program uses.
//
// A file is a header naming the class and semiring, then the body that the class's
// own read and write operations define. Binary headers carry numeric ids in the
// writer's byte order: an id that reads out of range in host order but in range
// swapped marks a file from a machine of the other order. Classes without an id get
// a one-line text header.
#ifndef KRO_CORE_FILE_H
#define KRO_CORE_FILE_H

#include <cstdio>

#include "core/kro.h"

struct SMR;

// The classes a file header can name, in registration order. The list is defined
// above every class module, so the core includes no class header; a new class
// registers with one line there.
struct KROClassName {
  const char* name;
  KROClass* cls;
};
extern const KROClassName kro_registered_classes[];
extern const size_t kro_registered_class_count;

void KROExportClass(const char* name, KROClass* cls);
KROClass* KROImportClass(const char* name, const char* source);
void SMRExport(const char* name, SMR* smr);
SMR* SMRImport(const char* name, const char* source);

// Lookup hooks for names outside the registries. This system loads no code, so they
// find nothing.
KROClass* class_find(const char* module, const char* name);
SMR* smr_find(const char* module, const char* name);

// The class names by binary header id 0..23, and the semiring names by id 0..5.
extern const char* const class_id_to_name[24];
extern const char* const smr_id_to_name[6];

// Returns 1 and sets *cls, *smr and ro->byteorder, or 0 for a missing or invalid
// header; unknown names are reported by the registries.
int KROHdrRead(FILE* fp, KROClass** cls, SMR** smr, KROReadOptions* ro);
// Writes a header; returns the class whose write operation must write the body.
KROClass* KROHdrWrite(FILE* fp, KROClass* cls, SMR* smr, KROWriteOptions* wo);

// One machine file from fp: the header, then the class's body, with the given read
// options. NULL with *fault 1 when the stream failed or the body was short or bad, 2
// when the header was not recognized (a missing or garbled header); *fault 0 with the
// machine otherwise. Callers word the report.
KRO* kro_read_machine(FILE* fp, KROReadOptions* ro, int* fault);

// A NULL name or "-" reads standard input. One file holds exactly one machine.
KRO* KROOptLoad(const char* name, SYSHandle* h);
KRO* KROLoad(const char* name);
// Reads one machine from an open stream, naming source in messages; the stream stays
// open. KROOptLoad is this between an open and a close.
KRO* KROLoadStream(FILE* fp, const char* source, SYSHandle* h);

// A NULL name writes standard output. Returns 0; a failed create, write, flush or
// close is reported through the machine's handle.
int KRODump(const char* name, KRO* kro);

#endif
