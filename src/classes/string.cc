// The string classes.
//
// Reading takes the length, bounds it by the bytes the file still holds, and reads the
// labels at the class's width in one piece (in growing pieces from a stream of unknown
// size), sign-extending them. Converting a machine walks its single path from the start
// state: every state on the way must have exactly one arc and not be final, the last
// one no arc and be final; a byte per state seen stops a cycle. Labels that the class's
// width cannot give back unchanged are refused rather than cut. All of it is O(n).
#include "classes/string.h"

#include <algorithm>
#include <cstring>

#include "core/basic.h"
#include "core/semiring.h"
#include "core/verify.h"
#include "dst/containers.h"

namespace {

KROStringData* sd(KRO* kro) { return static_cast<KROStringData*>(kro->data); }

bool is_string_class(const KROClass* cls) { return cls->id >= 21 && cls->id <= 23; }

// Bytes per label in the body of a string class.
size_t width(const KROClass* cls) { return cls->id == 21 ? 1 : cls->id == 22 ? 2 : 4; }

// Whether the label reads back unchanged from a body at the class's width.
bool fits(int32_t label, const KROClass* cls) {
  switch (width(cls)) {
    case 1: return label >= INT8_MIN && label <= INT8_MAX;
    case 2: return label >= INT16_MIN && label <= INT16_MAX;
    default: return true;
  }
}

// A string machine over labels, which it takes over (NULL when n is 0).
KRO* make(int32_t* labels, int32_t n, KROClass* cls, SMR* smr, SYSHandle* h) {
  auto* d = DSTClrAlloc<KROStringData>(h, 1);
  KROArc* abuf = d ? DSTAlloc<KROArc>(h, 1) : nullptr;
  KRO* kro = abuf ? KROCreateObject(d, 0, cls, smr, h) : nullptr;
  if (!kro) {
    h->memfree(h, abuf);
    h->memfree(h, d);
    h->memfree(h, labels);
    return nullptr;
  }
  kro_generic_arcsopen_create(&d->ao);
  d->abuf = abuf;
  d->labels = labels;
  d->n = n;
  return kro;
}

int32_t str_start(KRO* kro) { return sd(kro)->n > 0 ? 0 : -1; }

float str_final(KRO* kro, int32_t s) {
  return s == sd(kro)->n ? kro->smr->one : kro->smr->zero;
}

int32_t str_arcs(KRO* kro, int32_t s, KROArc** out) {
  KROStringData* d = sd(kro);
  d->narcs = 0;
  if (s >= 0 && s < d->n) {
    int32_t l = d->labels[s];
    *d->abuf = {l, l, kro->smr->one, s + 1};
    d->narcs = 1;
  }
  *out = d->abuf;
  return d->narcs;
}

void str_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROStringData* d = sd(kro);
  h->memfree(h, d->abuf);
  h->memfree(h, d->labels);
  h->memfree(h, d);
  h->memfree(h, kro);
}

uint32_t str_props(KRO*, uint32_t* known) {
  *known = 0x8000;  // deterministic: one arc per state at most
  return 0x8000;
}

KRO* str_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) {
  SYSHandle* h = ro->handle;
  if (ro->byteorder == 0) {
    DSTError(h, "unknown byte order, file=\"%s\" -- str_read", ro->source);
    return nullptr;
  }
  KROBodyReader r = {fp, ro->byteorder == 2, kro_bytes_left(fp)};
  int32_t n = 0;
  if (!r.words(&n, 1)) return nullptr;
  if (n < 0) {
    DSTError(h, "bad string length: %d, file=\"%s\" -- str_read", n, ro->source);
    return nullptr;
  }
  size_t w = width(cls);
  if (!r.may_hold(n, static_cast<int64_t>(w))) return nullptr;
  void* raw = nullptr;
  size_t cap = 0;
  if (!r.grow_items(h, &raw, &cap, 0, static_cast<size_t>(n), w)) {
    h->memfree(h, raw);
    return nullptr;
  }
  int32_t* labels = static_cast<int32_t*>(raw);
  if (w < 4 && n > 0) {
    labels = DSTAlloc<int32_t>(h, static_cast<size_t>(n));
    if (!labels) {
      h->memfree(h, raw);
      return nullptr;
    }
    if (w == 1) {
      const auto* b = static_cast<const int8_t*>(raw);
      for (int32_t i = 0; i < n; i++) labels[i] = b[i];
    } else {
      const auto* b = static_cast<const int16_t*>(raw);
      for (int32_t i = 0; i < n; i++) labels[i] = b[i];
    }
    h->memfree(h, raw);
  }
  KRO* kro = make(labels, n, cls, smr, h);
  // A label read back negative (a byte from 0x80 in a char string) is a bad label.
  if (kro && (ro->flags & KRO_READ_VERIFY)) KROVerify(kro, ro->source);
  return kro;
}

int32_t str_write(FILE* fp, KRO* kro, KROClass* cls, KROWriteOptions*) {
  KROStringData* d = sd(kro);
  fwrite(&d->n, 4, 1, fp);
  size_t w = width(cls);
  if (w == 4) {
    if (d->n > 0) fwrite(d->labels, 4, static_cast<size_t>(d->n), fp);
    return 0;
  }
  // The low 8 or 16 bits of each label, in pieces through a buffer on the stack.
  constexpr int32_t PIECE = 4096;
  union {
    int8_t b[PIECE];
    int16_t s[PIECE];
  } buf;
  for (int32_t i = 0; i < d->n; i += PIECE) {
    int32_t k = std::min(PIECE, d->n - i);
    for (int32_t j = 0; j < k; j++) {
      if (w == 1)
        buf.b[j] = static_cast<int8_t>(d->labels[i + j]);
      else
        buf.s[j] = static_cast<int16_t>(d->labels[i + j]);
    }
    fwrite(&buf, w, static_cast<size_t>(k), fp);
  }
  return 0;
}

void non_linear(SYSHandle* h) { DSTError(h, "Cannot copy non-linear-string KRO -- str_copy"); }

// The input labels of src's single path, or false after a report.
bool path_labels(KRO* src, int32_t** labels, int32_t* n) {
  SYSHandle* h = src->handle;
  SMR* smr = src->smr;
  KROClass* sc = src->cls;
  int32_t s = sc->start(src);
  if (s == -1) return true;  // no start state: the empty language, length 0
  uint8_t unseen = 0;
  uint8_t* seen = DSTVecCreate<uint8_t>(h, 8, &unseen);
  int32_t* v = DSTVecCreate<int32_t>(h, 8, nullptr);
  size_t k = 0;
  bool ok = seen && v;
  for (;;) {
    if (!ok) break;
    KROArc* arcs = nullptr;
    int32_t narcs = sc->arcs(src, s, &arcs);
    bool final = !smr->equal(smr, sc->final(src, s), smr->zero);
    if (narcs == 0) {
      // The path ends here: it must end in a final state, after at least one label,
      // since a string of length 0 means the empty language.
      ok = final && k > 0;
      break;
    }
    if (narcs != 1 || final || DSTVecGet(seen, static_cast<size_t>(s))) {
      ok = false;
      break;
    }
    DSTVecSet(seen, static_cast<size_t>(s), uint8_t{1});
    DSTVecSet(v, k++, arcs[0].ilabel);
    s = arcs[0].nextstate;
    ok = s >= 0 && k < static_cast<size_t>(INT32_MAX);
  }
  DSTVecFree(seen);
  if (ok) {
    *labels = DSTAlloc<int32_t>(h, k);
    ok = *labels != nullptr;
    if (ok) memcpy(*labels, v, k * sizeof(int32_t));
    *n = static_cast<int32_t>(k);
  }
  DSTVecFree(v);
  if (!ok) non_linear(h);
  return ok;
}

KRO* str_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  if (h != src->handle) {
    DSTError(h, "can't copy using a different system handle -- str_copy");
    return nullptr;
  }
  int32_t* labels = nullptr;
  int32_t n = 0;
  if (is_string_class(src->cls)) {
    KROStringData* d = sd(src);
    n = d->n;
    if (n > 0) {
      labels = DSTAlloc<int32_t>(h, static_cast<size_t>(n));
      if (!labels) return nullptr;
      memcpy(labels, d->labels, static_cast<size_t>(n) * sizeof(int32_t));
    }
  } else if (!path_labels(src, &labels, &n)) {
    return nullptr;
  }
  for (int32_t i = 0; i < n; i++) {
    if (!fits(labels[i], cls)) {
      int32_t l = labels[i];
      h->memfree(h, labels);
      DSTError(h, "label %d does not fit KRO class \"%s\" -- str_copy", l, cls->name);
      return nullptr;
    }
  }
  return make(labels, n, cls, src->smr, h);
}

}  // namespace

KRO* KROString(const int32_t* labels, int32_t n, KROClass* cls, SMR* smr, SYSHandle* h) {
  if (!is_string_class(cls)) {
    DSTError(h, "Cannot create KRO of class \"%s\" -- KROString", cls->name);
    return nullptr;
  }
  if (n < 0) n = 0;
  int32_t* copy = nullptr;
  if (n > 0) {
    copy = DSTAlloc<int32_t>(h, static_cast<size_t>(n));
    if (!copy) return nullptr;
    memcpy(copy, labels, static_cast<size_t>(n) * sizeof(int32_t));
  }
  return make(copy, n, cls, smr, h);
}

namespace {

// The three records differ only in name and id (which gives the label width).
constexpr KROClass string_record(const char* name, int32_t id) {
  return {
      .name = name,
      .id = id,
      .start = str_start,
      .final = str_final,
      .potential = kro_null_potential,
      .arcs = str_arcs,
      .arcsopen = kro_generic_arcsopen,
      .free = str_free,
      .props = str_props,
      .copy = str_copy,
      .read = str_read,
      .write = str_write,
      .cprops = 0,
  };
}

}  // namespace

KROClass kro_char_string_class_rec = string_record("char_string", 21);
KROClass kro_short_string_class_rec = string_record("short_string", 22);
KROClass kro_int_string_class_rec = string_record("int_string", 23);

KROClass* KROCharStringClass = &kro_char_string_class_rec;
KROClass* KROShortStringClass = &kro_short_string_class_rec;
KROClass* KROIntStringClass = &kro_int_string_class_rec;
