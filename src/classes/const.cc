// The const and proto const indexed classes.
//
// A machine is a state array and an arc array; every read is an index into them.
// Copying walks the source twice (count, then fill) so both arrays are allocated once
// at their exact size. Reading takes six words and then the whole block of
// (nstates + narcs) records at once: mapped from a regular file at an aligned position,
// read into memory otherwise. Before anything is mapped the block is measured against
// what remains of the file, so a truncated file is an error rather than a SIGBUS when a
// page past its end is touched; from a pipe the block is read in growing pieces, so a
// lying count costs no more memory than the bytes actually sent. Verification is one
// branch-free pass over the states and one over the arcs (a second pass only locates a
// fault for its message). Everything is O(states + arcs).
#include "classes/const.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/props.h"
#include "core/semiring.h"
#include "core/verify.h"

namespace {

constexpr size_t RECORD = 16;  // bytes of a state record and of an arc record
static_assert(sizeof(KROArc) == RECORD && sizeof(KROConstState) == RECORD);

// The property bits whose value depends on the semiring's zero, one, order or product.
constexpr uint32_t SMR_PROPS = KRO_PROP_COST_SORTED | KRO_PROP_COSTLESS |
                               KRO_PROP_NONNEGATIVE | KRO_PROP_ARC_COSTS_NONZERO |
                               KRO_PROP_INITIAL_POTENTIAL | KRO_PROP_FINAL_POTENTIAL;

KROConstData* cd(KRO* kro) { return static_cast<KROConstData*>(kro->data); }

int32_t const_numstates(KRO* kro) { return cd(kro)->nstates; }
int32_t const_start(KRO* kro) { return cd(kro)->start; }
float const_final(KRO* kro, int32_t s) { return cd(kro)->states[s].final; }
float const_potential(KRO* kro, int32_t s) { return cd(kro)->states[s].potential; }
int32_t const_numarcs(KRO* kro, int32_t s) { return cd(kro)->states[s].narcs; }

int32_t const_arcs(KRO* kro, int32_t s, KROArc** out) {
  KROConstData* d = cd(kro);
  const KROConstState& q = d->states[s];
  *out = q.narcs ? d->arcs + q.first : d->arcs;
  return q.narcs;
}

KROArcs const_arcsopen(KRO* kro, int32_t s) {
  KROConstData* d = cd(kro);
  const KROConstState& q = d->states[s];
  if (q.narcs == 0) return {nullptr, nullptr, nullptr, nullptr, &const_arcs_class_rec};
  KROArc* a = d->arcs + q.first;
  return {a, a, a + q.narcs, nullptr, &const_arcs_class_rec};
}

// Releases the arrays and the record, not the machine object.
void free_data(KROConstData* d, SYSHandle* h) {
  if (d->mapped) {
    d->map->free(d->map);
  } else {
    if (d->nstates) h->memfree(h, d->states);
    if (d->narcs) h->memfree(h, d->arcs);
  }
  h->memfree(h, d);
}

void const_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  free_data(cd(kro), h);
  h->memfree(h, kro);
}

// Computes the bits not known yet (all of them when nothing is known) and keeps them.
void complete_props(KRO* kro) {
  KROConstData* d = cd(kro);
  if (d->known == 0) d->props = 0xFFFFFFFFu;  // const_props answers "nothing known"
  uint32_t p = KROTest(kro, KRO_ALL_PROPS);
  d->props = p;
  d->known = KRO_ALL_PROPS;
}

uint32_t const_props(KRO* kro, uint32_t* known) {
  KROConstData* d = cd(kro);
  if (d->known == 0 && d->props != 0) {  // asked again by the test below
    *known = 0;
    return 0;
  }
  if (d->known == 0) complete_props(kro);
  *known = d->known;
  return d->props;
}

// Costs are reinterpreted in the new semiring, so every bit that depends on its zero,
// one, order or product is forgotten and tested again; the others stand.
void const_setsmr(KRO* kro, SMR* smr) {
  KROConstData* d = cd(kro);
  kro->smr = smr;
  d->props &= ~SMR_PROPS;
  d->known &= ~SMR_PROPS;
  complete_props(kro);
}

// Reached while a const-indexed class orders the arcs of a store it has just copied
// (allocated arrays, never a mapped block).
void const_setarcs(KRO* kro, int32_t s, const KROArc* arcs, int32_t n) {
  KROConstData* d = cd(kro);
  KROConstState& q = d->states[s];
  if (n != q.narcs) {
    DSTError(kro->handle, "can't set arcs to different length -- const_setarcs");
    return;
  }
  KROArc* own = d->arcs + q.first;
  if (n > 0 && arcs != own) memmove(own, arcs, static_cast<size_t>(n) * sizeof(KROArc));
  d->props = 0;
  d->known = 0;
}

KRO* const_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  auto* d = DSTClrAlloc<KROConstData>(h, 1);
  if (!d) return nullptr;
  KROClass* sc = src->cls;
  bool numarcs = KROTestClass(sc, KRO_CAN_NUMARCS) != 0;

  // First pass: count. A lazy source is expanded here, so the second pass only reads.
  KROStates it = KROStatesOpen(src);
  d->start = sc->start(src);
  int64_t nstates = 0, narcs = 0;
  for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
    KROArc* a = nullptr;
    narcs += numarcs ? sc->numarcs(src, s) : sc->arcs(src, s, &a);
    nstates++;
  }
  it.close(&it);
  if (narcs > INT32_MAX) {
    h->memfree(h, d);
    DSTError(h, "memory allocation failed");
    return nullptr;
  }
  d->nstates = static_cast<int32_t>(nstates);
  d->narcs = static_cast<int32_t>(narcs);
  if (d->nstates > 0) d->states = DSTAlloc<KROConstState>(h, static_cast<size_t>(nstates));
  if (d->narcs > 0) d->arcs = DSTAlloc<KROArc>(h, static_cast<size_t>(narcs));
  if ((d->nstates > 0 && !d->states) || (d->narcs > 0 && !d->arcs)) {
    if (d->states) h->memfree(h, d->states);
    if (d->arcs) h->memfree(h, d->arcs);
    h->memfree(h, d);
    return nullptr;
  }

  // Second pass: fill, state ids being dense 0 .. nstates - 1.
  int32_t pos = 0;
  for (int32_t s = 0; s < d->nstates; s++) {
    KROConstState& q = d->states[s];
    q.potential = sc->potential(src, s);
    q.final = sc->final(src, s);
    KROArc* a = nullptr;
    int32_t n = sc->arcs(src, s, &a);
    if (n < 0 || n > d->narcs - pos) {  // the source answered differently than counted
      free_data(d, h);
      DSTError(h, "bad # of arcs, %d, from state %d -- const_copy", n, s);
      return nullptr;
    }
    q.narcs = n;
    q.first = pos;
    if (n > 0) memcpy(d->arcs + pos, a, static_cast<size_t>(n) * sizeof(KROArc));
    pos += n;
  }

  KRO* m = KROCreateObject(d, src->type, cls, src->smr, h);
  if (!m) {
    free_data(d, h);
    return nullptr;
  }
  complete_props(m);
  return m;
}

// --- Reading -------------------------------------------------------------------------

// The block from a stream whose size is unknown: read in pieces that double, so that
// memory follows the bytes that arrive. NULL when the stream ends first or fails.
DSTMemMap* read_block(SYSHandle* h, FILE* fp, size_t size) {
  constexpr size_t PIECE = size_t{1} << 20;
  size_t cap = std::min(size, PIECE), got = 0;
  auto* buf = static_cast<char*>(h->memalloc(h, cap));
  if (!buf) return nullptr;
  while (got < size) {
    if (got == cap) {
      cap = size - cap < cap ? size : 2 * cap;
      auto* grown = static_cast<char*>(h->memrealloc(h, buf, cap));
      if (!grown) {
        h->memfree(h, buf);
        return nullptr;
      }
      buf = grown;
    }
    size_t want = cap - got;
    size_t r = fread(buf + got, 1, want, fp);
    got += r;
    if (r < want) break;
  }
  DSTMemMap* m = got < size ? nullptr : DSTAlloc<DSTMemMap>(h, 1);
  if (!m) {
    h->memfree(h, buf);
    return nullptr;
  }
  *m = {buf, DST_MEMMAP_READ, h, memmapfree2};
  return m;
}

// The first state whose arc slice leaves the arc array, or -1.
int32_t bad_slice(const KROConstState* states, int32_t nstates, int32_t narcs) {
  // (first | count) < 0 catches a negative field; the sum cannot overflow in 64 bits.
  bool bad = false;
  for (int32_t s = 0; s < nstates; s++) {
    const KROConstState& q = states[s];
    bad |= ((q.first | q.narcs) < 0) |
           (static_cast<int64_t>(q.first) + q.narcs > static_cast<int64_t>(narcs));
  }
  if (!bad) return -1;
  for (int32_t s = 0;; s++) {
    const KROConstState& q = states[s];
    if ((q.first | q.narcs) < 0 || static_cast<int64_t>(q.first) + q.narcs > narcs) return s;
  }
}

// The first arc with a negative label or a destination outside 0 .. nstates - 1, or -1.
int32_t bad_arc(const KROArc* arcs, int32_t narcs, int32_t nstates) {
  const uint32_t bound = static_cast<uint32_t>(nstates);
  bool bad = false;
  for (int32_t i = 0; i < narcs; i++) {
    const KROArc& a = arcs[i];
    bad |= ((a.ilabel | a.olabel) < 0) | (static_cast<uint32_t>(a.nextstate) >= bound);
  }
  if (!bad) return -1;
  for (int32_t i = 0;; i++) {
    const KROArc& a = arcs[i];
    if ((a.ilabel | a.olabel) < 0 || static_cast<uint32_t>(a.nextstate) >= bound) return i;
  }
}

// A weight that is no member of the semiring (a NaN) would keep every distance from
// settling: the body's weights are checked as the generic body's are.
bool good_weights(const KROConstData* d, SMR* smr, const char* src, char* msg, size_t len) {
  char w[SMR_COST_TEXT_MAX];
  for (int32_t s = 0; s < d->nstates; s++) {
    const KROConstState& st = d->states[s];
    if (!smr->member(smr, st.final)) {
      SMRCostToA(smr, w, st.final);
      snprintf(msg, len, "bad final cost, %s, for %s semiring at state %d, file=\"%s\" -- const_read",
               w, smr->name, s, src);
      return false;
    }
    if (!smr->member(smr, st.potential)) {
      SMRCostToA(smr, w, st.potential);
      snprintf(msg, len, "bad potential, %s, for %s semiring at state %d, file=\"%s\" -- const_read",
               w, smr->name, s, src);
      return false;
    }
  }
  for (int32_t i = 0; i < d->narcs; i++) {
    if (smr->member(smr, d->arcs[i].cost)) continue;
    SMRCostToA(smr, w, d->arcs[i].cost);
    snprintf(msg, len, "bad arc cost, %s, for %s semiring, arc %d, file=\"%s\" -- const_read", w,
             smr->name, i, src);
    return false;
  }
  return true;
}

// Formats the first structural fault of a body just loaded into msg; false after one.
// The caller releases the body before reporting, since the report may not return.
bool verify_body(const KROConstData* d, int32_t type, SMR* smr, const char* src, char* msg,
                 size_t len) {
  if (static_cast<uint32_t>(type) > 1) {
    snprintf(msg, len, "bad KRO type: %d, file=\"%s\" -- const_read", type, src);
    return false;
  }
  if (d->nstates > 0 ? d->start < 0 || d->start >= d->nstates : d->start != -1) {
    snprintf(msg, len, "bad start state: %d, file=\"%s\" -- const_read", d->start, src);
    return false;
  }
  int32_t s = bad_slice(d->states, d->nstates, d->narcs);
  if (s >= 0) {
    snprintf(msg, len,
             "bad arcs of state %d: first %d, count %d, arcs %d, file=\"%s\" -- const_read", s,
             d->states[s].first, d->states[s].narcs, d->narcs, src);
    return false;
  }
  int32_t i = bad_arc(d->arcs, d->narcs, d->nstates);
  if (i < 0) return good_weights(d, smr, src, msg, len);
  const KROArc& a = d->arcs[i];
  if (a.ilabel < 0)
    snprintf(msg, len, "bad input arc label, %d, arc %d, file=\"%s\" -- const_read", a.ilabel,
             i, src);
  else if (a.olabel < 0)
    snprintf(msg, len, "bad output arc label, %d, arc %d, file=\"%s\" -- const_read", a.olabel,
             i, src);
  else
    snprintf(msg, len, "bad destination state, %d, arc %d, file=\"%s\" -- const_read",
             a.nextstate, i, src);
  return false;
}

KRO* const_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) {
  SYSHandle* h = ro->handle;
  const char* src = ro->source;
  if (ro->byteorder != 1) {
    DSTError(h, "wrong byte order, file=\"%s\" -- const_read", src);
    return nullptr;
  }
  int32_t head[6];  // type, nstates, start, narcs, props, known
  if (fread(head, 4, 6, fp) != 6) return nullptr;
  int32_t type = head[0], nstates = head[1], start = head[2], narcs = head[3];
  // Counts are checked whatever the flags say: the block size is computed from them.
  if (nstates < 0) {
    DSTError(h, "bad # of states: %d, file=\"%s\" -- const_read", nstates, src);
    return nullptr;
  }
  if (narcs < 0) {
    DSTError(h, "bad # of arcs: %d, file=\"%s\" -- const_read", narcs, src);
    return nullptr;
  }
  // At most (2^32 - 2) records of 16 bytes: 64 GiB, exact in size_t.
  size_t size = DSTSizeMul(h, DSTSizeAdd(h, static_cast<size_t>(nstates), static_cast<size_t>(narcs)),
                           RECORD);
  if (size == SIZE_MAX) return nullptr;

  auto* d = DSTClrAlloc<KROConstData>(h, 1);
  if (!d) return nullptr;
  d->start = start;
  d->nstates = nstates;
  d->narcs = narcs;
  memcpy(&d->props, &head[4], 4);
  memcpy(&d->known, &head[5], 4);
  // "Nothing known" with values set would read as a computation under way for good.
  if (d->known == 0) d->props = 0;

  if (size > 0) {
    struct stat st;
    int fd = fileno(fp);
    long pos = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ftell(fp) : -1;
    DSTMemMap* m = nullptr;
    if (pos >= 0) {
      // A regular file: the block must lie inside it before it is mapped or allocated.
      bool truncated = st.st_size < pos || size > static_cast<uint64_t>(st.st_size - pos);
      if (!truncated)
        m = pos % alignof(KROArc) == 0 ? dst_memmap_alloc_rec.alloc(h, fp, size)
                                       : dst_nomemmapalloc(h, fp, size);
    } else {
      m = read_block(h, fp, size);
    }
    if (!m) {
      // A short body is a read failure, which the caller reports with its own label
      // for the stream (a file, or one machine of an archive).
      h->memfree(h, d);
      return nullptr;
    }
    d->mapped = 1;
    d->map = m;
    char* data = static_cast<char*>(m->data);
    if (nstates > 0) d->states = reinterpret_cast<KROConstState*>(data);
    if (narcs > 0) d->arcs = reinterpret_cast<KROArc*>(data + static_cast<size_t>(nstates) * RECORD);
  }

  if (ro->flags & KRO_READ_VERIFY) {
    char msg[DST_MSG_MAX];
    if (!verify_body(d, type, smr, src, msg, sizeof msg)) {
      free_data(d, h);
      DSTError(h, "%s", msg);
      return nullptr;
    }
  }
  KRO* kro = KROCreateObject(d, type, cls, smr, h);
  if (!kro) free_data(d, h);
  return kro;
}

// --- Writing -------------------------------------------------------------------------

int32_t const_write(FILE* fp, KRO* kro, KROClass*, KROWriteOptions* wo) {
  if (wo->flags & KRO_WRITE_VERIFY) KROVerify(kro, wo->source);
  KROConstData* d = cd(kro);
  uint32_t known = 0;
  uint32_t props = kro->cls->props(kro, &known);
  int32_t head[6] = {kro->type, d->nstates, d->start, d->narcs, 0, 0};
  memcpy(&head[4], &props, 4);
  memcpy(&head[5], &known, 4);
  fwrite(head, 4, 6, fp);
  if (d->nstates > 0) fwrite(d->states, RECORD, static_cast<size_t>(d->nstates), fp);
  if (d->narcs > 0) fwrite(d->arcs, RECORD, static_cast<size_t>(d->narcs), fp);
  return 0;
}

}  // namespace

const KROArcsClass const_arcs_class_rec = {
    .name = "const_arcs",
    .nextarcs = kro_null_nextarcs,
    .arcsclose = kro_null_arcsclose,
    .arcsreset = kro_null_arcsreset,
    .seekpos = kro_null_seekpos,
};

KROClass kro_const_class_rec = {
    .name = "const",
    .id = 7,
    .numstates = const_numstates,
    .start = const_start,
    .final = const_final,
    .potential = const_potential,
    .numarcs = const_numarcs,
    .arcs = const_arcs,
    .arcsopen = const_arcsopen,
    .free = const_free,
    .props = const_props,
    .setsmr = const_setsmr,
    .copy = const_copy,
    .read = const_read,
    .write = const_write,
    .cprops = 0x420000,
};

KROClass kro_proto_const_indexed_class_rec = {
    .name = "proto const indexed",
    .id = 0,
    .numstates = const_numstates,
    .start = const_start,
    .final = const_final,
    .potential = const_potential,
    .numarcs = const_numarcs,
    .arcs = const_arcs,
    .arcsopen = const_arcsopen,
    .free = const_free,
    .props = const_props,
    .setsmr = const_setsmr,
    .setarcs = const_setarcs,
    .copy = const_copy,
    .read = const_read,
    .write = const_write,
    .cprops = 0xC20000,
};

KROClass* KROConstClass = &kro_const_class_rec;
KROClass* KROProtoConstIndexedClass = &kro_proto_const_indexed_class_rec;
