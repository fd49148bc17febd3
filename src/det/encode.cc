// Encoding and decoding as one lazy class.
//
// The private record keeps the input, the key, the code table (key entries indexed by
// stored labels and cost), and the arcs of the one state asked last.
// Encoding maps input states to encoded ids as it meets them (old2new, new2old) and
// adds a super-final state when costs are encoded: final weights become arcs into it,
// labelled with the code of a final-weight entry. Decoding reads each arc's code from
// its output label, checks it against the number of codes and takes the entry from a
// copy of the key's arcs; entries of final weights fold back into the final weight.
// Each arc costs one hash lookup (encoding) or one array access (decoding).
#include "det/encode.h"

#include <algorithm>
#include <cstring>

#include "core/basic.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "shortest/connect.h"

namespace {

// The code table: the entries in code order and an open-addressing index over them
// (linear probing, a power-of-two number of slots at most half full, each slot a code
// or -1). A lookup hashes the entry once and compares labels inline; costs compare
// with the semiring's equal. Memory: 16 bytes per code and 8 to 16 bytes of slots.
struct CodeTable {
  SYSHandle* h;
  SMR* smr;
  KROArc* entries = nullptr;  // DSTVec, indexed by code
  int32_t* slots = nullptr;
  size_t mask = 0;  // slots - 1
  int32_t count = 0;
};

// Labels and the cost's hash value, mixed so that entries which differ in any one of
// them spread over the slots. Equal costs hash alike.
uint64_t hfunc(const KROArc& e) {
  uint64_t h = static_cast<uint32_t>(e.ilabel);
  h = (h << 32 | static_cast<uint32_t>(e.olabel)) * 0x9e3779b97f4a7c15ULL;
  h = (h ^ (h >> 29) ^ static_cast<uint32_t>(SMRHash(e.cost))) * 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 32);
}

bool compar(SMR* smr, const KROArc& a, const KROArc& b) {
  return a.ilabel == b.ilabel && a.olabel == b.olabel && smr->equal(smr, a.cost, b.cost);
}

bool table_init(CodeTable* t) {
  t->entries = DSTVecCreate<KROArc>(t->h, 8, nullptr);
  t->slots = DSTAlloc<int32_t>(t->h, 16);
  if (!t->entries || !t->slots) return false;
  t->mask = 15;
  std::fill(t->slots, t->slots + 16, -1);
  return true;
}

void table_free(CodeTable* t) {
  DSTVecFree(t->entries);
  t->h->memfree(t->h, t->slots);
}

// The slot of an entry equal to e, or the empty slot where it would go.
size_t table_slot(const CodeTable* t, const KROArc& e) {
  size_t i = hfunc(e) & t->mask;
  while (t->slots[i] >= 0 && !compar(t->smr, t->entries[t->slots[i]], e)) i = (i + 1) & t->mask;
  return i;
}

// Adds e as code count at slot (the empty slot for e, or the slot of an equal entry,
// which the new code then replaces); false when growing failed (reported). Rebuilding
// the index keeps the last of equal entries.
bool table_add(CodeTable* t, const KROArc& e, size_t slot) {
  DSTVecSet(t->entries, static_cast<size_t>(t->count), e);
  if (DSTVecCapacity(t->entries) <= static_cast<size_t>(t->count)) return false;
  t->slots[slot] = t->count++;
  if (2 * static_cast<size_t>(t->count) <= t->mask) return true;
  size_t size = DSTSizeMul(t->h, t->mask + 1, 2);
  int32_t* grown = DSTAlloc<int32_t>(t->h, size);
  if (!grown) return false;
  t->h->memfree(t->h, t->slots);
  t->slots = grown;
  t->mask = size - 1;
  std::fill(grown, grown + size, -1);
  for (int32_t c = 0; c < t->count; c++) t->slots[table_slot(t, t->entries[c])] = c;
  return true;
}

struct KROEncodeData {
  uintptr_t ao;  // word of kro_generic_arcsopen
  KRO* input;    // one reference held
  KRO* key;      // the caller's
  CodeTable codes;
  KROArc* arcs;     // DSTVec: arcs of the cached state
  KROArc* keyarcs;  // decoding: the key's arcs, indexed by code
  float final;      // decoding costs: final weight of the cached state
  int32_t* old2new;  // DSTVec, default -1
  int32_t* new2old;  // DSTVec
  int32_t cached;
  int32_t superfinal;
  int32_t nstates;
  int32_t narcs;
  int32_t ncodes;
  uint32_t flags;
};

constexpr const char* kBadKey = "Bad key KRO  -- KROEncode/KRODecode";

KROEncodeData* rec(KRO* kro) { return static_cast<KROEncodeData*>(kro->data); }

// A key the lazy machine can read: one state, self-loops only, stored labels that
// decode without overflow, and (when encoding) the type of the machine it encodes.
// Codes are arc positions, so a key of a class that keeps arcs in an order of its own
// (sorted or grouped by label) no longer holds them.
bool key_ok(KRO* key, KRO* kro, bool decode) {
  if (key->type != 0 && key->type != 1) return false;
  if (KROTestClass(key->cls, KRO_CAN_ARCREORDERING | KRO_CAN_SEEKLABEL)) return false;
  if (!decode && key->type != kro->type) return false;
  if (!KROTestClass(key->cls, KRO_CAN_NUMSTATES) || key->cls->numstates(key) != 1) return false;
  int32_t start = key->cls->start(key);
  if (start != 0 && start != -1) return false;
  KROArc* arcs = nullptr;
  int32_t n = key->cls->arcs(key, 0, &arcs);
  if (n < 0) return false;
  for (int32_t i = 0; i < n; i++)
    if (arcs[i].nextstate != 0 || arcs[i].ilabel < 0 || arcs[i].olabel < 0) return false;
  return true;
}

// The stored form of a label met while encoding; false after reporting a label that
// a key cannot hold (negative, or 0x7fffffff whose stored form would overflow).
bool store_label(KRO* kro, int32_t x, int32_t* out) {
  if (x < 0 || x == INT32_MAX) {
    DSTError(kro->handle, "label %d cannot be encoded -- KROEncode", x);
    return false;
  }
  *out = kro_key_store(x);
  return true;
}

// The code of an entry, made (and added to the key) when new.
int32_t code_of(KROEncodeData* d, const KROArc& entry) {
  size_t slot = table_slot(&d->codes, entry);
  if (d->codes.slots[slot] >= 0) return d->codes.slots[slot];
  table_add(&d->codes, entry, slot);
  d->key->cls->addarcs(d->key, 0, &entry, 1);
  return d->ncodes++;
}

// The encoded id of input state s, handed out in order of discovery.
int32_t encoded_id(KROEncodeData* d, int32_t s) {
  int32_t id = DSTVecGet(d->old2new, static_cast<size_t>(s));
  if (id >= 0) return id;
  id = d->nstates++;
  DSTVecSet(d->old2new, static_cast<size_t>(s), id);
  DSTVecSet(d->new2old, static_cast<size_t>(id), s);
  return id;
}

int32_t enc_start(KRO* kro) {
  KROEncodeData* d = rec(kro);
  int32_t s = d->input->cls->start(d->input);
  if (s < 0 || (d->flags & KRO_ENCODE_DECODE)) return s;
  return encoded_id(d, s);
}

void push_arc(KROEncodeData* d, const KROArc& a) {
  DSTVecSet(d->arcs, static_cast<size_t>(d->narcs), a);
  d->narcs++;
}

int32_t encode_arcs(KRO* kro, KROEncodeData* d, int32_t s) {
  KRO* in = d->input;
  SMR* smr = kro->smr;
  bool labels = d->flags & KRO_ENCODE_LABELS, costs = d->flags & KRO_ENCODE_COSTS;
  if (s == d->superfinal || s < 0 || s >= d->nstates) return 0;
  int32_t o = d->new2old[s];
  float f = costs ? in->cls->final(in, o) : smr->zero;
  KROArc* arcs = nullptr;
  int32_t n = in->cls->arcs(in, o, &arcs);
  for (int32_t i = 0; i < n; i++) {
    const KROArc a = arcs[i];
    KROArc entry = {0, 0, costs ? a.cost : smr->one, 0};
    bool ok = (!labels || store_label(kro, a.ilabel, &entry.ilabel)) &&
              store_label(kro, a.olabel, &entry.olabel);
    if (ok && a.nextstate < 0) {
      DSTError(kro->handle, "bad destination state, %d, from state %d -- KROEncode", a.nextstate, o);
      ok = false;
    }
    if (!ok) {  // reported; the state gets no arcs
      d->narcs = 0;
      return 0;
    }
    int32_t c = code_of(d, entry);
    push_arc(d, {labels ? c : a.ilabel, c, costs ? smr->one : a.cost, encoded_id(d, a.nextstate)});
  }
  if (costs && !smr->equal(smr, f, smr->zero)) {
    if (d->superfinal < 0) d->superfinal = d->nstates++;
    int32_t c = code_of(d, {labels ? 1 : 0, 1, f, 0});
    push_arc(d, {labels ? c : 0, c, smr->one, d->superfinal});
  }
  return d->narcs;
}

int32_t decode_arcs(KRO* kro, KROEncodeData* d, int32_t s) {
  KRO* in = d->input;
  SMR* smr = kro->smr;
  bool labels = d->flags & KRO_ENCODE_LABELS, costs = d->flags & KRO_ENCODE_COSTS;
  d->final = costs ? smr->zero : in->cls->final(in, s);
  KROArc* arcs = nullptr;
  int32_t n = in->cls->arcs(in, s, &arcs);
  for (int32_t i = 0; i < n; i++) {
    const KROArc a = arcs[i];
    // As unsigned, a negative code is out of range too.
    if (static_cast<uint32_t>(a.olabel) >= static_cast<uint32_t>(d->ncodes)) {
      DSTError(kro->handle, "%s", kBadKey);
      d->narcs = 0;
      return 0;
    }
    const KROArc& e = d->keyarcs[a.olabel];
    if (costs && e.olabel == 1) {
      d->final = smr->plus(smr, d->final, e.cost);
      continue;
    }
    push_arc(d, {labels ? kro_key_label(e.ilabel) : a.ilabel, kro_key_label(e.olabel),
                 costs ? e.cost : a.cost, a.nextstate});
  }
  return d->narcs;
}

int32_t enc_arcs(KRO* kro, int32_t s, KROArc** out) {
  KROEncodeData* d = rec(kro);
  if (d->cached != s) {
    d->narcs = 0;
    d->cached = s;
    if (d->flags & KRO_ENCODE_DECODE)
      decode_arcs(kro, d, s);
    else
      encode_arcs(kro, d, s);
  }
  *out = d->arcs;
  return d->narcs;
}

float enc_final(KRO* kro, int32_t s) {
  KROEncodeData* d = rec(kro);
  KRO* in = d->input;
  if (d->flags & KRO_ENCODE_DECODE) {
    if (!(d->flags & KRO_ENCODE_COSTS)) return in->cls->final(in, s);
    KROArc* arcs;
    enc_arcs(kro, s, &arcs);
    return d->final;
  }
  if (d->flags & KRO_ENCODE_COSTS) return s == d->superfinal ? kro->smr->one : kro->smr->zero;
  if (s < 0 || s >= d->nstates || s == d->superfinal) return kro->smr->zero;
  return in->cls->final(in, d->new2old[s]);
}

float enc_potential(KRO* kro, int32_t s) {
  KROEncodeData* d = rec(kro);
  KRO* in = d->input;
  if (d->flags & KRO_ENCODE_DECODE) return in->cls->potential(in, s);
  if (s == d->superfinal || s < 0 || s >= d->nstates) return kro->smr->zero;
  return in->cls->potential(in, d->new2old[s]);
}

uint32_t enc_props(KRO* kro, uint32_t* known) {
  uint32_t f = rec(kro)->flags;
  if ((f & KRO_ENCODE_COSTS) && !(f & KRO_ENCODE_DECODE)) {
    *known = 0x2000 | 0x4000;
    return *known;
  }
  *known = 0;
  return 0;
}

void free_data(SYSHandle* h, KROEncodeData* d) {
  table_free(&d->codes);
  DSTVecFree(d->arcs);
  DSTVecFree(d->old2new);
  DSTVecFree(d->new2old);
  h->memfree(h, d->keyarcs);
  kro_generic_arcsopen_free(&d->ao);
  h->memfree(h, d);
}

void enc_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROEncodeData* d = rec(kro);
  KRORelease(d->input);
  free_data(h, d);
  h->memfree(h, kro);
}

// A new key for kro: one state (the start) and code 0, the entry of an epsilon arc
// of cost one, so that such arcs stay epsilon arcs after encoding.
KRO* new_key(KRO* kro) {
  KRO* key = KROOptCreate(kro->type, KROBasicClass, kro->smr, kro->handle);
  if (!key) return nullptr;
  key->cls->addstates(key, 1);
  KROArc zero = {0, 0, kro->smr->one, 0};
  key->cls->addarcs(key, 0, &zero, 1);
  return key;
}

// The lazy machine; the key in *opts->key has been checked (or is NULL when encoding).
KRO* enc_delay(KRO* kro, KROEncodeOptions* opts) {
  SYSHandle* h = kro->handle;
  SMR* smr = kro->smr;
  auto* d = DSTClrAlloc<KROEncodeData>(h, 1);
  if (!d) return nullptr;
  kro_generic_arcsopen_create(&d->ao);
  d->codes.h = h;
  d->codes.smr = smr;
  d->old2new = DSTVecCreate<int32_t>(h, 8, int32_t{-1});
  d->new2old = DSTVecCreate<int32_t>(h, 8, nullptr);
  d->arcs = DSTVecCreate<KROArc>(h, 8, nullptr);
  d->cached = d->superfinal = -1;
  d->final = smr->zero;
  d->flags = opts->flags;
  bool decode = d->flags & KRO_ENCODE_DECODE;
  bool ok = table_init(&d->codes) && d->old2new && d->new2old && d->arcs;
  if (ok && !*opts->key) {
    *opts->key = new_key(kro);
    ok = *opts->key != nullptr;
  }
  if (ok) {
    d->key = *opts->key;
    KROArc* karcs = nullptr;
    int32_t n = d->key->cls->arcs(d->key, 0, &karcs);
    if (n > 0 && decode) {
      d->keyarcs = DSTAlloc<KROArc>(h, static_cast<size_t>(n));
      if (d->keyarcs) memcpy(d->keyarcs, karcs, sizeof(KROArc) * static_cast<size_t>(n));
      ok = d->keyarcs != nullptr;
    }
    // Every arc is a code of its own; of equal entries the last one is found.
    for (int32_t i = 0; ok && i < n; i++)
      ok = table_add(&d->codes, karcs[i], table_slot(&d->codes, karcs[i]));
    d->ncodes = n > 0 ? n : 0;
  }
  int type = kro->type;
  if (decode) {
    if (ok && d->key->type == 0) d->flags |= KRO_ENCODE_LABELS;
    type = ok ? d->key->type : 0;
  } else {
    if (type == 0) d->flags |= KRO_ENCODE_LABELS;
    type = (d->flags & KRO_ENCODE_LABELS) ? 0 : type;
  }
  KRO* m = ok ? KROCreateObject(d, type, &enc_class_rec, smr, h) : nullptr;
  if (!m) {
    free_data(h, d);
    return nullptr;
  }
  d->input = KRORetain(kro);
  return m;
}

}  // namespace

KROClass enc_class_rec = {
    .name = "encode", .id = 0,
    .start = enc_start,
    .final = enc_final,
    .potential = enc_potential,
    .arcs = enc_arcs,
    .arcsopen = kro_generic_arcsopen,
    .free = enc_free,
    .props = enc_props,
};

void KRODefaultEncodeOptions(KROEncodeOptions* opts) { *opts = {0, 0, nullptr}; }
void KRODefaultDecodeOptions(KROEncodeOptions* opts) { *opts = {0, KRO_ENCODE_DECODE, nullptr}; }

KRO* KROOptEncode(KRO* kro, KROEncodeOptions* opts) {
  SYSHandle* h = kro->handle;
  if (!opts->key) {
    DSTError(h, "Zero address for key kro -- KROEncode/KRODecode");
    return nullptr;
  }
  bool decode = opts->flags & KRO_ENCODE_DECODE;
  KRO* key = *opts->key;
  if (key && key->smr != kro->smr) {
    DSTError(h, "Input KROs have different semirings -- KROEncode/KRODecode");
    return nullptr;
  }
  if (key && key->handle != h) {
    DSTError(h, "Input KROs have different system handlers -- KROEncode/KRODecode");
    return nullptr;
  }
  if (decode && !key) {
    DSTError(h, "Empty key KRO  -- KROEncode/KRODecode");
    return nullptr;
  }
  if (key && !key_ok(key, kro, decode)) {
    DSTError(h, "%s", kBadKey);
    return nullptr;
  }
  // Encoding adds its new codes to the key.
  if (key && !decode && !KROTestClass(key->cls, KRO_CAN_ADDARCS)) {
    *opts->key = key = KROConvert(key, KROBasicClass, key->smr);
    if (!key) return nullptr;
  }
  if (kro->cls->start(kro) < 0) {
    if (!key) {
      *opts->key = key = new_key(kro);
      if (!key) return nullptr;
    }
    int type = decode ? key->type
                      : ((opts->flags & KRO_ENCODE_LABELS) || kro->type == 0 ? 0 : kro->type);
    KRO* empty = KROOptCreate(type, KROBasicClass, kro->smr, h);
    if (empty && opts->mode == 1) KRORelease(kro);
    return empty;
  }
  KRO* m = enc_delay(kro, opts);
  if (!m || opts->mode == 2) return m;
  if (opts->mode == 1) KRORelease(kro);
  return KROConnect(m, 1);
}

KRO* KROEncode(KRO* kro, KRO** key, unsigned flags, int mode) {
  KROEncodeOptions opts;
  KRODefaultEncodeOptions(&opts);
  opts.key = key;
  opts.flags |= flags;
  opts.mode = mode;
  return KROOptEncode(kro, &opts);
}

KRO* KRODecode(KRO* kro, KRO* key, unsigned flags, int mode) {
  if (key && key->smr != kro->smr) {
    DSTError(kro->handle, "Input KROs from different semirings -- KRODecode");
    return nullptr;
  }
  KROEncodeOptions opts;
  KRODefaultDecodeOptions(&opts);
  opts.flags |= flags;
  opts.mode = mode;
  opts.key = &key;
  return KROOptEncode(kro, &opts);
}
