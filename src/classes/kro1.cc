// The kro1 class.
//
// The body is the flags, state count and start, then per state a 16-byte record
// (final flags, two weight words, arc count) and its arcs. The reader bounds every count
// by the bytes the file still holds; from a stream of unknown size the state array and
// each state's arcs grow as their records arrive, so a lying count costs no more memory
// than the data sent. A body that ends anywhere before its last state is a failed read.
#include "classes/kro1.h"

#include <algorithm>
#include <cstring>

#include "core/basic.h"
#include "core/semiring.h"
#include "core/verify.h"

namespace {

constexpr int64_t STATE_BYTES = 16;  // fflags, w1, w2, narcs
constexpr int64_t ARC_BYTES = 16;
// States allocated at once from a stream of unknown size; the array then doubles.
constexpr int32_t STATE_BATCH = 1024;

KRO1Data* k1(KRO* kro) { return static_cast<KRO1Data*>(kro->data); }

int32_t kro1_numstates(KRO* kro) { return k1(kro)->nstates; }
int32_t kro1_start(KRO* kro) { return k1(kro)->nstates > 0 ? k1(kro)->start : -1; }

float kro1_final(KRO* kro, int32_t s) {
  return k1(kro)->states[s].fflags & KRO1_FINAL ? kro->smr->one : kro->smr->zero;
}

int32_t kro1_arcs(KRO* kro, int32_t s, KROArc** out) {
  KRO1Data* d = k1(kro);
  const KRO1State& q = d->states[s];
  *out = d->abuf;
  if (q.narcs <= 0) return 0;
  memcpy(d->abuf, q.arcs, static_cast<size_t>(q.narcs) * sizeof(KROArc));
  if (kro->type == 0)
    for (int32_t i = 0; i < q.narcs; i++) d->abuf[i].olabel = d->abuf[i].ilabel;
  return q.narcs;
}

// Releases the arrays and the record, not the machine object.
void free_data(KRO1Data* d, SYSHandle* h) {
  for (int32_t s = 0; s < d->nstates; s++)
    if (d->states[s].maxarcs) h->memfree(h, d->states[s].arcs);
  if (d->maxstates) h->memfree(h, d->states);
  if (d->maxarcs) h->memfree(h, d->abuf);
  h->memfree(h, d);
}

void kro1_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  free_data(k1(kro), h);
  h->memfree(h, kro);
}

// Allocates the arcs buffer and the machine; NULL (with everything freed) on failure.
KRO* finish(KRO1Data* d, int type, KROClass* cls, SMR* smr, SYSHandle* h) {
  kro_generic_arcsopen_create(&d->ao);
  KRO* kro = nullptr;
  if (d->maxarcs > 0) d->abuf = DSTAlloc<KROArc>(h, static_cast<size_t>(d->maxarcs));
  if (d->maxarcs == 0 || d->abuf) kro = KROCreateObject(d, type, cls, smr, h);
  if (!kro) {
    if (!d->abuf) d->maxarcs = 0;
    free_data(d, h);
  }
  return kro;
}

// Reads one state record and its arcs into the next slot of d's state array.
bool read_state(KROBodyReader& r, SYSHandle* h, KRO1Data* d, int32_t total) {
  if (d->nstates == d->maxstates) {
    int32_t cap = r.left >= 0 ? total
                              : static_cast<int32_t>(std::min<int64_t>(
                                    total, std::max<int64_t>(2 * int64_t{d->maxstates}, STATE_BATCH)));
    KRO1State* a = DSTRealloc(h, d->maxstates ? d->states : nullptr, static_cast<size_t>(cap));
    if (!a) return false;
    d->states = a;
    d->maxstates = cap;
  }
  KRO1State& q = d->states[d->nstates];
  uint32_t rec[4];
  if (!r.words(rec, 4)) return false;
  q = {rec[0], rec[1], rec[2], 0, 0, nullptr};
  int32_t narcs = static_cast<int32_t>(rec[3]);
  d->nstates++;  // the record's arcs are freed with the machine from here on
  if (!r.may_hold(narcs, ARC_BYTES)) return false;
  if (narcs == 0) return true;
  void* buf = nullptr;
  size_t cap = 0;
  bool ok = r.grow_items(h, &buf, &cap, 0, static_cast<size_t>(narcs), sizeof(KROArc));
  q.arcs = static_cast<KROArc*>(buf);
  q.maxarcs = buf ? static_cast<int32_t>(std::min<size_t>(cap, INT32_MAX)) : 0;
  if (!ok) return false;
  q.narcs = narcs;
  d->maxarcs = std::max(d->maxarcs, narcs);
  return true;
}

KRO* kro1_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) {
  SYSHandle* h = ro->handle;
  if (ro->byteorder != 1) {
    DSTError(h, "wrong byte order, file=\"%s\" -- kro1_read", ro->source);
    return nullptr;
  }
  KROBodyReader r = {fp, false, kro_bytes_left(fp)};
  int32_t head[3];  // flags, nstates, start
  if (!r.words(head, 3) || !r.may_hold(head[1], STATE_BYTES)) return nullptr;
  auto* d = DSTClrAlloc<KRO1Data>(h, 1);
  if (!d) return nullptr;
  memcpy(&d->flags, &head[0], 4);
  d->start = head[2];
  bool ok = true;
  while (ok && d->nstates < head[1]) ok = read_state(r, h, d, head[1]);
  if (!ok) {
    free_data(d, h);
    return nullptr;
  }
  KRO* kro = finish(d, static_cast<int>((d->flags >> 4) & 1), cls, smr, h);
  if (kro && (ro->flags & KRO_READ_VERIFY)) KROVerify(kro, ro->source);
  return kro;
}

int32_t kro1_write(FILE* fp, KRO* kro, KROClass*, KROWriteOptions*) {
  KRO1Data* d = k1(kro);
  if (kro->type == 1)
    d->flags |= KRO1_TRANSDUCER;
  else
    d->flags &= ~uint32_t{KRO1_TRANSDUCER};
  int32_t head[3] = {0, d->nstates, d->start};
  memcpy(&head[0], &d->flags, 4);
  fwrite(head, 4, 3, fp);
  for (int32_t s = 0; s < d->nstates; s++) {
    const KRO1State& q = d->states[s];
    uint32_t rec[4] = {q.fflags, q.w1, q.w2, static_cast<uint32_t>(q.narcs)};
    fwrite(rec, 4, 4, fp);
    if (q.narcs > 0) fwrite(q.arcs, sizeof(KROArc), static_cast<size_t>(q.narcs), fp);
  }
  return 0;
}

KRO* kro1_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  SMR* smr = src->smr;
  KROClass* sc = src->cls;
  auto* d = DSTClrAlloc<KRO1Data>(h, 1);
  if (!d) return nullptr;
  d->flags = KRO1_CONVERTED;
  d->start = sc->start(src);
  int32_t n = KROCountStates(src);
  if (n > 0) {
    // One more record for the final state that weighted finals lead to.
    d->states = DSTClrAlloc<KRO1State>(h, static_cast<size_t>(n) + 1);
    if (!d->states) {
      h->memfree(h, d);
      return nullptr;
    }
    d->maxstates = n + 1;
  }
  d->nstates = n;  // records not filled yet are zero: nothing to free
  uint32_t one;
  memcpy(&one, &smr->one, 4);
  bool extra = false;
  for (int32_t s = 0; s < n; s++) {
    KRO1State& q = d->states[s];
    q.w1 = q.w2 = one;
    // The weight first: a lazy source's arcs array lasts only until its next call.
    float f = sc->final(src, s);
    KROArc* arcs = nullptr;
    int32_t k = sc->arcs(src, s, &arcs);
    bool weighted = false;
    if (!smr->equal(smr, f, smr->zero)) {
      if (smr->equal(smr, f, smr->one)) {
        q.fflags = KRO1_FINAL;
      } else {
        weighted = true;
        if (!extra) d->states[n].fflags = KRO1_FINAL;
        extra = true;
      }
    }
    int32_t total = k + (weighted ? 1 : 0);
    if (total == 0) continue;
    // Zeroed, so an acceptor's output label words are 0 in the file.
    q.arcs = DSTClrAlloc<KROArc>(h, static_cast<size_t>(total));
    if (!q.arcs) {
      free_data(d, h);
      return nullptr;
    }
    for (int32_t i = 0; i < k; i++) {
      q.arcs[i].ilabel = arcs[i].ilabel;
      if (src->type == 1) q.arcs[i].olabel = arcs[i].olabel;
      q.arcs[i].cost = arcs[i].cost;
      q.arcs[i].nextstate = arcs[i].nextstate;
    }
    if (weighted) q.arcs[k] = {0, 0, f, n};
    q.narcs = q.maxarcs = total;
    d->maxarcs = std::max(d->maxarcs, total);
  }
  d->nstates = extra ? n + 1 : n;
  return finish(d, src->type, cls, smr, h);
}

}  // namespace

KROClass kro_kro1_class_rec = {
    .name = "kro1", .id = 1,
    .numstates = kro1_numstates,
    .start = kro1_start,
    .final = kro1_final,
    .potential = kro_null_potential,
    .arcs = kro1_arcs,
    .arcsopen = kro_generic_arcsopen,
    .free = kro1_free,
    .props = kro_null_props,
    .setsmr = kro_mutable_setsmr,
    .copy = kro1_copy,
    .read = kro1_read,
    .write = kro1_write,
    .cprops = 0,
};
KROClass* KRO1Class = &kro_kro1_class_rec;
