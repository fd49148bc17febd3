// Registries, headers, load and dump.
//
// The registries are chained hash tables keyed by name, built at the first lookup.
// Storage classes join the class registry through the one list that stands above
// every class (src/grammar/classes.cc). Load and dump
// give their streams large buffers: bodies move as bulk reads and writes.
#include "core/file.h"

#include <cstring>
#include <initializer_list>

#include "core/basic.h"
#include "core/semiring.h"
#include "dst/hash.h"

const char* const class_id_to_name[24] = {
    "none",          "kro1",           "basic",          "packed",
    "indexed",       "input_indexed",  "output_indexed", "const",
    "const_indexed", "const_input_indexed", "const_output_indexed", "epsilon",
    "input_epsilon", "output_epsilon", "grouped",        "input_grouped",
    "output_grouped", "backoff",       "prune",          "replace",
    "edit",          "char_string",    "short_string",   "int_string",
};

const char* const smr_id_to_name[6] = {"none", "trivial", "boolean", "tropical", "real", "log"};

namespace {

// A registry entry: the name is a copy owned by the table.
struct ClassEntry {
  const char* name;
  KROClass* cls;
};
struct SmrEntry {
  const char* name;
  SMR* smr;
};

DSTHash* class_table = nullptr;
DSTHash* smr_table = nullptr;

// The registries live for the whole process, so their memory comes from the static
// default handle record even while KRODefaultHandle points elsewhere.
SYSHandle* const registry_handle = &kro_default_handle_rec;

const char* copy_name(const char* name) {
  SYSHandle* h = registry_handle;
  size_t n = strlen(name) + 1;
  char* c = DSTAlloc<char>(h, n);
  if (c) memcpy(c, name, n);
  return c;
}

void setup_classes() {
  class_table = DSTHashCreate<ClassEntry>(registry_handle, 24, DSTStrCmp, DSTStrHash, nullptr);
  for (size_t i = 0; i < kro_registered_class_count; i++) {
    const KROClassName& e = kro_registered_classes[i];
    ClassEntry copy = {copy_name(e.name), e.cls};
    DSTHashInsert(class_table, &copy);
  }
}

void setup_smr() {
  smr_table = DSTHashCreate<SmrEntry>(registry_handle, 6, DSTStrCmp, DSTStrHash, nullptr);
  for (SMR* s : {SMRTrivial, SMRBoolean, SMRTropical, SMRReal, SMRLog}) {
    SmrEntry copy = {copy_name(s->name), s};
    DSTHashInsert(smr_table, &copy);
  }
}

constexpr size_t STREAM_BUFFER = 1 << 20;

// A stream, with a large buffer from the handle for named files (the standard
// streams keep theirs: they may have been used before); the buffer goes at close.
struct Stream {
  FILE* fp = nullptr;
  char* buf = nullptr;
  SYSHandle* h = nullptr;

  void buffer(SYSHandle* handle) {
    h = handle;
    buf = DSTAlloc<char>(h, STREAM_BUFFER);
    if (buf) setvbuf(fp, buf, _IOFBF, STREAM_BUFFER);
  }
  int close() {
    int r = fclose(fp);
    fp = nullptr;
    if (buf) h->memfree(h, buf);
    buf = nullptr;
    return r;
  }
};

}  // namespace

KROClass* class_find(const char*, const char*) { return nullptr; }
SMR* smr_find(const char*, const char*) { return nullptr; }

void KROExportClass(const char* name, KROClass* cls) {
  if (!class_table) setup_classes();
  ClassEntry e = {copy_name(name), cls};
  DSTHashInsert(class_table, &e);
}

KROClass* KROImportClass(const char* name, const char* source) {
  if (!class_table) setup_classes();
  ClassEntry key = {name, nullptr};
  if (auto* e = DSTHashFind<ClassEntry>(class_table, &key)) return e->cls;
  char module[1100];
  snprintf(module, sizeof module, "kro%s.so", name);
  KROClass* cls = class_find(nullptr, name);
  if (!cls) cls = class_find(module, name);
  if (cls) return cls;
  DSTError(KRODefaultHandle, "unknown KRO class: \"%s\", source=\"%s\" -- KROImportClass", name,
           source);
  return nullptr;
}

void SMRExport(const char* name, SMR* smr) {
  if (!smr_table) setup_smr();
  SmrEntry e = {copy_name(name), smr};
  DSTHashInsert(smr_table, &e);
}

SMR* SMRImport(const char* name, const char* source) {
  if (!smr_table) setup_smr();
  SmrEntry key = {name, nullptr};
  if (auto* e = DSTHashFind<SmrEntry>(smr_table, &key)) return e->smr;
  char module[1100];
  snprintf(module, sizeof module, "smr%s.so", name);
  SMR* smr = smr_find(nullptr, name);
  if (!smr) smr = smr_find(module, name);
  if (smr) return smr;
  DSTError(KRODefaultHandle, "unknown semiring: \"%s\", source=\"%s\" -- SMRImport", name, source);
  return nullptr;
}

int KROHdrRead(FILE* fp, KROClass** cls, SMR** smr, KROReadOptions* ro) {
  char magic[4];
  if (fread(magic, 1, 4, fp) != 4) return 0;
  const char* cname;
  const char* sname;
  // Text header names, scanned from a bounded line.
  char line[1024];
  char cbuf[1024], sbuf[1024];
  if (!memcmp(magic, "KRO\n", 4) || !memcmp(magic, "KR4\n", 4)) {
    bool with_smr = magic[2] == '4';
    int32_t ids[2] = {0, 3};
    if (fread(ids, 4, with_smr ? 2 : 1, fp) != (with_smr ? 2u : 1u)) return 0;
    if (ids[0] >= 1 && ids[0] <= 23) {
      ro->byteorder = 1;
    } else {
      ids[0] = DSTIntSwap(ids[0]);
      if (ids[0] < 1 || ids[0] > 23) return 0;
      ro->byteorder = 2;
      if (with_smr) ids[1] = DSTIntSwap(ids[1]);
    }
    if (static_cast<uint32_t>(ids[1]) > 5) return 0;
    cname = class_id_to_name[ids[0]];
    sname = smr_id_to_name[ids[1]];
  } else if (!memcmp(magic, "KRO/", 4)) {
    size_t n = 0;
    int c;
    while ((c = getc(fp)) != EOF && c != '\n') {
      if (n + 1 >= sizeof line) return 0;  // longer than any header line
      line[n++] = static_cast<char>(c);
    }
    if (c != '\n') return 0;
    line[n] = '\0';
    int got = sscanf(line, "%1023s %1023s", cbuf, sbuf);
    if (got < 1) return 0;
    cname = cbuf;
    sname = got == 2 ? sbuf : SMRTropical->name;
    ro->byteorder = 0;
  } else {
    return 0;
  }
  *cls = KROImportClass(cname, ro->source);
  *smr = SMRImport(sname, ro->source);
  return *cls && *smr ? 1 : 0;
}

KROClass* KROHdrWrite(FILE* fp, KROClass* cls, SMR* smr, KROWriteOptions*) {
  if (!KROTestClass(cls, KRO_CAN_WRITE)) cls = KROBasicClass;
  if (cls->id >= 1 && cls->id <= 23) {
    // One write of the magic and the ids: archives write a header per small machine.
    char head[12];
    bool tropical = smr->id == 3;
    memcpy(head, tropical ? "KRO\n" : "KR4\n", 4);
    memcpy(head + 4, &cls->id, 4);
    memcpy(head + 8, &smr->id, 4);
    fwrite(head, 1, tropical ? 8 : 12, fp);
  } else if (smr->id == 3) {
    fprintf(fp, "KRO/%s\n", cls->name);
  } else {
    fprintf(fp, "KRO/%s %s\n", cls->name, smr->name);
  }
  return cls;
}

KRO* kro_read_machine(FILE* fp, KROReadOptions* ro, int* fault) {
  KROClass* cls = nullptr;
  SMR* smr = nullptr;
  int ok = KROHdrRead(fp, &cls, &smr, ro);
  if (ferror(fp) || !ok) {
    *fault = ferror(fp) ? 1 : 2;
    return nullptr;
  }
  KRO* m = cls->read(fp, cls, smr, ro);
  if (!m || ferror(fp)) {
    KRORelease(m);
    *fault = 1;
    return nullptr;
  }
  *fault = 0;
  return m;
}

KRO* KROLoadStream(FILE* fp, const char* source, SYSHandle* h) {
  KROReadOptions ro;
  KRODefaultReadOptions(&ro);
  ro.handle = h;
  ro.source = source;
  int fault;
  KRO* m = kro_read_machine(fp, &ro, &fault);
  if (!m) {
    if (fault == 2)
      DSTError(h, "bad KRO header, file=\"%s\" -- KROLoad", source);
    else
      DSTError(h, "read failed, file=\"%s\" -- KROLoad", source);
    return nullptr;
  }
  if (getc(fp) != EOF) {
    KRORelease(m);
    DSTError(h, "extraneous data, file=\"%s\" -- KROLoad", source);
    return nullptr;
  }
  return m;
}

KRO* KROOptLoad(const char* name, SYSHandle* h) {
  bool use_stdin = !name || !strcmp(name, "-");
  const char* source = use_stdin ? "stdin" : name;
  Stream s;
  s.fp = use_stdin ? stdin : fopen(name, "rb");
  if (!s.fp) {
    DSTError(h, "open failed, file=\"%s\" -- KROLoad", source);
    return nullptr;
  }
  if (!use_stdin) s.buffer(h);
  KRO* m = KROLoadStream(s.fp, source, h);
  s.close();
  return m;
}

KRO* KROLoad(const char* name) { return KROOptLoad(name, KRODefaultHandle); }

int KRODump(const char* name, KRO* kro) {
  SYSHandle* h = kro->handle;
  KROWriteOptions wo;
  KRODefaultWriteOptions(&wo);
  wo.source = name ? name : "stdout";
  Stream s;
  s.fp = name ? fopen(name, "wb") : stdout;
  if (!s.fp) {
    DSTError(h, "create failed, file=\"%s\" -- KRODump", wo.source);
    return -1;
  }
  if (name) s.buffer(h);
  KROClass* cls = KROHdrWrite(s.fp, kro->cls, kro->smr, &wo);
  bool failed = ferror(s.fp);
  if (!failed) {
    cls->write(s.fp, kro, cls, &wo);
    failed = fflush(s.fp) != 0 || ferror(s.fp);
  }
  // A failed flush or close (a full disk) must not pass as a written file.
  int r = s.close();
  if (failed || r != 0) {
    DSTError(h, "write failed, file=\"%s\" -- KRODump", wo.source);
    return r ? r : -1;
  }
  return r;
}
