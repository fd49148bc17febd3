// The basic class, the generic body, conversion and the one-arc machine.
//
// The generic reader never trusts a count from the file: a regular file bounds every
// state and arc count by the bytes it still holds, and arcs are read into a buffer
// that grows only as data actually arrives, so a lying count from a pipe costs no
// more memory than the bytes sent. Load and dump move each state's arcs with one
// fread or fwrite: the arc record is the file record.
#include "core/basic.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/semiring.h"
#include "core/verify.h"
#include "dst/containers.h"

namespace {

KROBasicData* bd(KRO* kro) { return static_cast<KROBasicData*>(kro->data); }
KROBasicState* st(KRO* kro, int32_t s) { return &bd(kro)->states[s]; }
void touched(KRO* kro) { bd(kro)->props = bd(kro)->known = 0; }

int32_t basic_numstates(KRO* kro) { return bd(kro)->nstates; }
int32_t basic_start(KRO* kro) { return bd(kro)->start; }
float basic_final(KRO* kro, int32_t s) { return st(kro, s)->final; }
float basic_potential(KRO* kro, int32_t s) { return st(kro, s)->potential; }
int32_t basic_numarcs(KRO* kro, int32_t s) { return st(kro, s)->narcs; }

int32_t basic_arcs(KRO* kro, int32_t s, KROArc** out) {
  KROBasicState* q = st(kro, s);
  *out = q->arcs;
  return q->narcs;
}

KROArcs basic_arcsopen(KRO* kro, int32_t s) {
  KROBasicState* q = st(kro, s);
  if (q->narcs == 0) return {nullptr, nullptr, nullptr, nullptr, &basic_arcs_class_rec};
  return {q->arcs, q->arcs, q->arcs + q->narcs, nullptr, &basic_arcs_class_rec};
}

void basic_free(KRO* kro) {
  SYSHandle* h = kro->handle;
  KROBasicData* d = bd(kro);
  for (int32_t s = 0; s < d->nstates; s++)
    if (d->states[s].maxarcs > 0) h->memfree(h, d->states[s].arcs);
  if (d->maxstates) h->memfree(h, d->states);
  if (d->blocks) {
    for (size_t i = 0; i < DSTStackSize(d->blocks); i++) h->memfree(h, d->blocks[i]);
    DSTStackFree(d->blocks);
  }
  h->memfree(h, d);
  h->memfree(h, kro);
}

uint32_t basic_props(KRO* kro, uint32_t* known) {
  *known = bd(kro)->known;
  return bd(kro)->props;
}

void basic_setsmr(KRO* kro, SMR* smr) {
  kro->smr = smr;
  touched(kro);
}

void basic_setstart(KRO* kro, int32_t s) {
  bd(kro)->start = s;
  touched(kro);
}

void basic_setfinal(KRO* kro, int32_t s, float w) {
  st(kro, s)->final = w;
  touched(kro);
}

void basic_setpotential(KRO* kro, int32_t s, float w) {
  st(kro, s)->potential = w;
  touched(kro);
}

// The new capacity: doubled, or the exact need when doubling is not enough. Counts
// stay within int32, the width of the file format and of the slot signatures.
int32_t grown(SYSHandle* h, int32_t cap, int64_t need) {
  int64_t c = std::max<int64_t>(2 * static_cast<int64_t>(cap), need);
  if (need > INT32_MAX) {
    h->error(h, "memory allocation failed");
    return cap;
  }
  return static_cast<int32_t>(std::min<int64_t>(c, INT32_MAX));
}

int32_t basic_addstates(KRO* kro, int32_t n) {
  if (n <= 0) return -1;
  SYSHandle* h = kro->handle;
  KROBasicData* d = bd(kro);
  int64_t need = static_cast<int64_t>(d->nstates) + n;
  if (d->maxstates == 0) {
    d->states = DSTAlloc<KROBasicState>(h, static_cast<size_t>(n));
    if (!d->states) return -1;
    d->maxstates = n;
    if (d->start == -1) d->start = 0;  // the first state ever added is the start
  } else if (need > d->maxstates) {
    int32_t cap = grown(h, d->maxstates, need);
    if (cap < need) return -1;
    KROBasicState* a = DSTRealloc(h, d->states, static_cast<size_t>(cap));
    if (!a) return -1;
    d->states = a;
    d->maxstates = cap;
  }
  KROBasicState fresh = {kro->smr->one, kro->smr->zero, 0, 0, nullptr};
  DSTMemSet(d->states + d->nstates, static_cast<size_t>(n), &fresh, sizeof fresh);
  int32_t first = d->nstates;
  d->nstates += n;
  touched(kro);
  return first;
}

// Appends n arcs to a state, growing its array by doubling or to the exact need. Arcs
// in a block stay there while they fit and move into an array of the state's own when
// they outgrow it.
void append_arcs(KRO* kro, KROBasicState* q, const KROArc* arcs, int32_t n) {
  SYSHandle* h = kro->handle;
  int64_t need = static_cast<int64_t>(q->narcs) + n;
  if (q->maxarcs < 0 && need > -static_cast<int64_t>(q->maxarcs)) {
    int32_t cap = grown(h, -q->maxarcs, need);
    if (cap < need) return;
    KROArc* a = DSTAlloc<KROArc>(h, static_cast<size_t>(cap));
    if (!a) return;
    if (q->narcs) memcpy(a, q->arcs, sizeof(KROArc) * static_cast<size_t>(q->narcs));
    q->arcs = a;
    q->maxarcs = cap;
  } else if (q->maxarcs < 0) {
    memmove(q->arcs + q->narcs, arcs, sizeof(KROArc) * static_cast<size_t>(n));
    q->narcs += n;
    return;
  }
  if (q->maxarcs == 0) {
    q->arcs = DSTAlloc<KROArc>(h, static_cast<size_t>(n));
    if (!q->arcs) return;
    q->maxarcs = n;
  } else if (need > q->maxarcs) {
    int32_t cap = grown(h, q->maxarcs, need);
    if (cap < need) return;
    KROArc* a = DSTRealloc(h, q->arcs, static_cast<size_t>(cap));
    if (!a) return;
    q->arcs = a;
    q->maxarcs = cap;
  }
  memcpy(q->arcs + q->narcs, arcs, sizeof(KROArc) * static_cast<size_t>(n));
  q->narcs += n;
}

void basic_addarcs(KRO* kro, int32_t s, const KROArc* arcs, int32_t n) {
  if (n <= 0) return;
  append_arcs(kro, st(kro, s), arcs, n);
  touched(kro);
}

void basic_setarcs(KRO* kro, int32_t s, const KROArc* arcs, int32_t n) {
  SYSHandle* h = kro->handle;
  KROBasicState* q = st(kro, s);
  touched(kro);
  if (n <= 0) {
    if (q->maxarcs > 0) h->memfree(h, q->arcs);
    q->arcs = nullptr;
    q->narcs = q->maxarcs = 0;
    return;
  }
  if (q->maxarcs && arcs == q->arcs) {
    q->narcs = n;  // the caller edited the state's own array in place
  } else {
    q->narcs = 0;
    append_arcs(kro, q, arcs, n);
  }
  if (q->maxarcs > 0 && q->maxarcs > 2 * static_cast<int64_t>(n) && q->maxarcs > 1) {
    KROArc* a = DSTRealloc(h, q->arcs, static_cast<size_t>(n));
    if (!a) return;
    q->arcs = a;
    q->maxarcs = n;
  }
}

void basic_deletestates(KRO* kro, const int32_t* states, int32_t n) {
  SYSHandle* h = kro->handle;
  KROBasicData* d = bd(kro);
  if (d->nstates == 0 || n <= 0) return;
  int32_t* map = DSTClrAlloc<int32_t>(h, static_cast<size_t>(d->nstates));
  if (!map) return;
  for (int32_t i = 0; i < n; i++)
    if (states[i] >= 0 && states[i] < d->nstates) map[states[i]] = -1;
  int32_t kept = 0;
  for (int32_t s = 0; s < d->nstates; s++) {
    if (map[s] == -1) {
      if (d->states[s].maxarcs > 0) h->memfree(h, d->states[s].arcs);
      continue;
    }
    d->states[kept] = d->states[s];
    map[s] = kept++;
  }
  int32_t old = d->nstates;
  d->nstates = kept;
  if (d->start >= 0 && d->start < old) d->start = map[d->start];
  for (int32_t s = 0; s < kept; s++) {
    KROBasicState* q = &d->states[s];
    int32_t k = 0;
    for (int32_t i = 0; i < q->narcs; i++) {
      int32_t dst = q->arcs[i].nextstate;
      if (dst < 0 || dst >= old || map[dst] == -1) continue;
      q->arcs[k] = q->arcs[i];
      q->arcs[k++].nextstate = map[dst];
    }
    q->narcs = k;
  }
  h->memfree(h, map);
  touched(kro);
}

void basic_setprops(KRO* kro, uint32_t bits, uint32_t mask) {
  KROBasicData* d = bd(kro);
  d->props = (d->props & ~mask) | (bits & mask);
  d->known |= mask;
}

// Any machine becomes a basic machine here: the copy goes through cls's operations,
// so the copy of a lazy machine expands it state by state in discovery order.
KRO* basic_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  auto* data = DSTClrAlloc<KROBasicData>(h, 1);
  if (!data) return nullptr;
  data->start = -1;
  KRO* copy = KROCreateObject(data, src->type, cls, src->smr, h);
  if (!copy) return nullptr;
  kro_copy_states(src, copy);
  uint32_t known = 0;
  uint32_t props = src->cls->props(src, &known);
  data = static_cast<KROBasicData*>(copy->data);
  data->props = props;
  data->known = known;
  return copy;
}

}  // namespace

bool KROBasicAdoptBlock(KRO* kro, KROArc* block) {
  SYSHandle* h = kro->handle;
  KROBasicData* d = bd(kro);
  if (!d->blocks) d->blocks = DSTStackCreate<KROArc*>(h, 4);
  size_t before = d->blocks ? DSTStackSize(d->blocks) : 0;
  if (d->blocks) DSTStackPush(d->blocks, block);
  if (!d->blocks || DSTStackSize(d->blocks) == before) {
    h->memfree(h, block);
    return false;
  }
  return true;
}

void KROBasicPlaceArcs(KRO* kro, int32_t s, KROArc* arcs, int32_t n) {
  KROBasicState* q = st(kro, s);
  if (q->maxarcs > 0) kro->handle->memfree(kro->handle, q->arcs);
  q->arcs = n > 0 ? arcs : nullptr;
  q->narcs = n > 0 ? n : 0;
  q->maxarcs = -q->narcs;
  touched(kro);
}

const KROArcsClass basic_arcs_class_rec = {
    .name = "basic_arcs",
    .nextarcs = kro_null_nextarcs,
    .arcsclose = kro_null_arcsclose,
    .arcsreset = kro_null_arcsreset,
    .seekpos = kro_null_seekpos,
};

KROClass kro_basic_class_rec = {
    .name = "basic", .id = 2,
    .numstates = basic_numstates,
    .start = basic_start,
    .final = basic_final,
    .potential = basic_potential,
    .numarcs = basic_numarcs,
    .arcs = basic_arcs,
    .arcsopen = basic_arcsopen,
    .free = basic_free,
    .props = basic_props,
    .settype = kro_mutable_settype,
    .setsmr = basic_setsmr,
    .setstart = basic_setstart,
    .setfinal = basic_setfinal,
    .setpotential = basic_setpotential,
    .addstates = basic_addstates,
    .deletestates = basic_deletestates,
    .setarcs = basic_setarcs,
    .addarcs = basic_addarcs,
    .setprops = basic_setprops,
    .copy = basic_copy,
    .read = kro_generic_read,
    .write = kro_generic_write,
    .cprops = KRO_CAN_SEEKPOS | KRO_CAN_ARCSPERSISTENT | KRO_CAN_NEXTARCPERSISTENT,
};
KROClass* KROBasicClass = &kro_basic_class_rec;

void kro_copy_states(KRO* src, KRO* dst) {
  KROClass* cls = dst->cls;
  KROStates it = KROStatesOpen(src);
  int32_t allocated = 0;
  for (int32_t s = it.next(&it); s >= 0; s = it.next(&it)) {
    if (s >= allocated) {
      cls->addstates(dst, s - allocated + 1);
      allocated = s + 1;
    }
    cls->setfinal(dst, s, src->cls->final(src, s));
    cls->setpotential(dst, s, src->cls->potential(src, s));
    KROArc* arcs = nullptr;
    int32_t n = src->cls->arcs(src, s, &arcs);
    cls->setarcs(dst, s, arcs, n);
  }
  it.close(&it);
  cls->setstart(dst, src->cls->start(src));
}

// --- Generic body --------------------------------------------------------------------

namespace {

// The smallest state record: potential, final and an arc count.
constexpr int64_t STATE_BYTES = 12;
constexpr int64_t ARC_BYTES = 16;

}  // namespace

int64_t kro_bytes_left(FILE* fp) {
  struct stat sb;
  int fd = fileno(fp);
  if (fd < 0 || fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return -1;
  long pos = ftell(fp);
  if (pos < 0) return -1;
  return std::max<int64_t>(0, static_cast<int64_t>(sb.st_size) - pos);
}

bool KROBodyReader::items(void* dst, size_t n, size_t size) {
  if (stage) {
    if (size != 0 && n > SIZE_MAX / size) return false;
    if (!fill(dst, n * size)) return false;
  } else if (fread(dst, size, n, fp) != n) {
    return false;
  }
  if (swap && size > 1) {
    size_t unit = size == 2 ? 2 : 4;
    DSTNByteSwap(dst, dst, unit, n * (size / unit));
  }
  if (left >= 0) left -= static_cast<int64_t>(size * n);
  return true;
}

bool KROBodyReader::fill(void* dst, size_t bytes) {
  auto* out = static_cast<unsigned char*>(dst);
  for (;;) {
    size_t k = std::min(staged - taken, bytes);
    memcpy(out, stage + taken, k);
    taken += k;
    out += k;
    bytes -= k;
    if (bytes == 0) return true;
    // The buffer is spent: a long request goes straight into place.
    staged = taken = 0;
    if (bytes >= stage_cap) return fread(out, 1, bytes, fp) == bytes;
    staged = fread(stage, 1, stage_cap, fp);
    if (staged == 0) return false;
  }
}

bool KROBodyReader::unstage() {
  auto back = static_cast<long>(staged - taken);
  staged = taken = 0;
  return back == 0 || fseek(fp, -back, SEEK_CUR) == 0;
}

bool KROBodyReader::grow_items(SYSHandle* h, void** buf, size_t* cap, size_t done, size_t count,
                               size_t size) {
  size_t end = done + count;
  while (done < end) {
    size_t want = left >= 0 ? end - done : std::min(end - done, READ_CHUNK);
    if (done + want > *cap) {
      size_t c = std::max(2 * *cap, done + want);
      void* b = h->memrealloc(h, *buf, DSTSizeMul(h, c, size));
      if (!b) return false;
      *buf = b;
      *cap = c;
    }
    if (!items(static_cast<char*>(*buf) + done * size, want, size)) return false;
    done += want;
  }
  return true;
}

namespace {

// Reads one state's arcs into the buffer, growing it as data arrives. The 4-byte cost
// form is the float's own bytes, so the arcs read (and swapped) hold the costs.
bool read_arcs(KROBodyReader& r, SYSHandle* h, KROArc*& buf, int32_t& cap, int32_t narcs) {
  void* b = buf;
  size_t c = static_cast<size_t>(cap);
  bool ok = r.grow_items(h, &b, &c, 0, static_cast<size_t>(narcs), sizeof(KROArc));
  buf = static_cast<KROArc*>(b);
  cap = static_cast<int32_t>(std::min<size_t>(c, INT32_MAX));
  return ok;
}

}  // namespace

KRO* kro_generic_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) {
  SYSHandle* h = ro->handle;
  if (ro->byteorder == 0) {
    DSTError(h, "unknown byte order, file=\"%s\" -- kro_generic_read", ro->source);
    return nullptr;
  }
  KROBodyReader r = {fp, ro->byteorder == 2, kro_bytes_left(fp)};
  bool basic = cls == KROBasicClass;
  int32_t head[5];
  if (!r.words(head, basic ? 3 : 5)) return nullptr;
  int32_t type = head[0], nstates = head[1], start = head[2];
  if (!r.may_hold(nstates, STATE_BYTES)) return nullptr;

  KRO* m = KROOptCreate(type, cls, smr, h);
  if (!m) return nullptr;
  // With a known file size every state is allocated at once; from a pipe, states are
  // added in doubling batches as their records arrive.
  int32_t added = 0;
  auto ensure_state = [&](int32_t s) {
    if (s < added) return;
    int32_t batch = r.left >= 0 ? nstates - added
                                : std::min<int32_t>(nstates - added, std::max(added, 1024));
    cls->addstates(m, batch);
    added += batch;
  };
  // A basic machine from a regular file reads its arcs straight into one block: every
  // state record takes at least its 12 bytes, so the rest of the file bounds the arcs,
  // and a well-formed file fills the block exactly. A machine that more data follows
  // (an archive member, a sub-machine inside another body) gathers its arcs state by
  // state instead of reserving the rest of the file each time, and so do the states
  // past the first 2^26 arcs of a huge file, which may hold garbage after the body.
  KROArc* block = nullptr;
  int64_t blockcap = 0, used = 0;
  constexpr int64_t MAX_BLOCK = int64_t{1} << 26;
  if (basic && r.left >= 0 && nstates > 0 && !(ro->flags & KRO_READ_MORE) && !ro->table) {
    blockcap = std::min(MAX_BLOCK, (r.left - STATE_BYTES * nstates) / ARC_BYTES);
    if (blockcap > 0) {
      block = DSTAlloc<KROArc>(h, static_cast<size_t>(blockcap));
      if (!block || !KROBasicAdoptBlock(m, block)) {
        KRORelease(m);
        return nullptr;
      }
    }
    // The same regular file is read through a staging buffer, and the stream is put
    // back where the body ends before the call returns.
    constexpr size_t STAGE_BYTES = size_t{1} << 18;
    r.stage = DSTAlloc<unsigned char>(h, STAGE_BYTES);
    if (!r.stage) {
      KRORelease(m);
      return nullptr;
    }
    r.stage_cap = STAGE_BYTES;
  }
  int32_t cap = 1;
  KROArc* buf = DSTAlloc<KROArc>(h, 1);
  bool ok = buf != nullptr;
  for (int32_t s = 0; ok && s < nstates; s++) {
    ensure_state(s);
    int32_t rec[3];  // potential, final, narcs
    if (!r.words(rec, 3)) {
      ok = false;
      break;
    }
    cls->setpotential(m, s, SMRBytesToCost(smr, &rec[0]));
    cls->setfinal(m, s, SMRBytesToCost(smr, &rec[1]));
    int32_t narcs = rec[2];
    if (!r.may_hold(narcs, ARC_BYTES)) {
      ok = false;
      break;
    }
    if (block && narcs <= blockcap - used) {
      if (!r.words(block + used, 4 * static_cast<size_t>(narcs))) {
        ok = false;
        break;
      }
      KROBasicPlaceArcs(m, s, block + used, narcs);
      used += narcs;
      continue;
    }
    if (!read_arcs(r, h, buf, cap, narcs)) {
      ok = false;
      break;
    }
    cls->addarcs(m, s, buf, narcs);
  }
  h->memfree(h, buf);
  if (r.stage) {
    ok = r.unstage() && ok;
    h->memfree(h, r.stage);
  }
  if (!ok) {
    KRORelease(m);
    return nullptr;
  }
  cls->setstart(m, start);
  if (!basic) cls->setprops(m, static_cast<uint32_t>(head[3]), static_cast<uint32_t>(head[4]));
  if (ro->flags & KRO_READ_VERIFY) KROVerify(m, ro->source);
  return m;
}

int32_t kro_generic_write(FILE* fp, KRO* kro, KROClass* cls, KROWriteOptions*) {
  // Records go out through a local buffer, so that a machine of many small states
  // costs a few stream calls instead of two per state; long arc arrays go straight.
  unsigned char buf[8192];
  size_t used = 0;
  auto put = [&](const void* p, size_t n) {
    if (used + n > sizeof buf) {
      fwrite(buf, 1, used, fp);
      used = 0;
      if (n > sizeof buf) {
        fwrite(p, 1, n, fp);
        return;
      }
    }
    memcpy(buf + used, p, n);
    used += n;
  };
  int32_t n = KROCountStates(kro);
  int32_t head[5] = {kro->type, n, kro->cls->start(kro), 0, 0};
  size_t nhead = 3;
  if (cls != KROBasicClass) {
    uint32_t known = 0;
    uint32_t props = kro->cls->props(kro, &known);
    memcpy(&head[3], &props, 4);
    memcpy(&head[4], &known, 4);
    nhead = 5;
  }
  put(head, 4 * nhead);
  SMR* smr = kro->smr;
  for (int32_t s = 0; s < n; s++) {
    KROArc* arcs = nullptr;
    int32_t narcs = kro->cls->arcs(kro, s, &arcs);
    unsigned char rec[12];
    SMRCostToBytes(smr, rec, kro->cls->potential(kro, s));
    SMRCostToBytes(smr, rec + 4, kro->cls->final(kro, s));
    memcpy(rec + 8, &narcs, 4);
    put(rec, sizeof rec);
    if (narcs > 0) put(arcs, sizeof(KROArc) * static_cast<size_t>(narcs));
  }
  if (used) fwrite(buf, 1, used, fp);
  return 0;
}

// --- Conversion and the one-arc machine ----------------------------------------------

KRO* KROConvert(KRO* kro, KROClass* cls, SMR* smr) {
  KROClass* from = kro->cls;
  if (smr != kro->smr && KROTestClass(from, KRO_CAN_SETSMR)) from->setsmr(kro, smr);
  if (smr != kro->smr && !KROTestClass(cls, KRO_CAN_SETSMR)) {
    kro = KROConvert(kro, KROBasicClass, smr);
    if (!kro) return nullptr;
    from = kro->cls;
  }
  KRO* result = kro;
  if (from != cls) {
    result = cls->copy(kro, cls, kro->handle);
    KRORelease(kro);
    if (!result) return nullptr;
  }
  if (result->smr != smr) result->cls->setsmr(result, smr);
  return result;
}

KRO* KROOptSingleton(int type, int ilabel, int olabel, float cost, SMR* smr, SYSHandle* h) {
  KRO* m = KROOptCreate(type, KROBasicClass, smr, h);
  if (!m) return nullptr;
  m->cls->addstates(m, 2);
  m->cls->setfinal(m, 1, smr->one);
  KROArc arc = {ilabel, olabel, cost, 1};
  m->cls->addarcs(m, 0, &arc, 1);
  return m;
}

KRO* KROSingleton(int type, int ilabel, int olabel, float cost, SMR* smr) {
  return KROOptSingleton(type, ilabel, olabel, cost, smr, KRODefaultHandle);
}
