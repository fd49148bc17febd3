// Machine objects, the shared filler operations of class and iterator records, the
// null class, the state iterator and capability words.
//
// The state iterator walks dense states 0..n-1 when the class counts its states;
// over a lazy class it expands states in increasing id from the start state and raises
// its limit past every destination it sees, which visits each discovered state once
// because lazy classes number states densely in discovery order.
#include "core/kro.h"

#include <cstring>

#include "core/semiring.h"
#include "dst/containers.h"

// The end-of-arcs sentinel: every nextarcs returns its address once a state's arcs are exhausted,
// and loops such as the one in kro_generic_arcs stop by comparing addresses, not field values.
KROArc KRONoArc = {-1, -1, 0.0f, -1};

namespace {

// The one message form shared by every missing slot, naming the slot and the class so a report
// points at the class record that lacks it.
void report_missing(SYSHandle* h, const char* slot, const char* cls) {
  DSTError(h, "no \"%s\" method specified for KRO class \"%s\"", slot, cls);
}

void missing(KRO* kro, const char* slot) { report_missing(kro->handle, slot, kro->cls->name); }

// Reports through KRODefaultHandle and names the iterator's class record (acls), not a machine's
// class.
void iter_missing(KROArcs* it, const char* slot) {
  report_missing(KRODefaultHandle, slot, it->acls->name);
}

}  // namespace

// --- Class-record fillers ------------------------------------------------------------

int32_t kro_error_numstates(KRO* kro) { return missing(kro, "numstates"), 0; }
// Each error filler reports the missing slot and then returns a neutral value, so the caller goes
// on: 0 for counts and ids, the semiring zero for weights, an empty iterator for arcsopen.
int32_t kro_error_start(KRO* kro) { return missing(kro, "start"), 0; }
// The semiring zero is the weight KROFinalState reads as not final, so a class without final has
// no final states.
float kro_error_final(KRO* kro, int32_t) { return missing(kro, "final"), kro->smr->zero; }
float kro_error_potential(KRO* kro, int32_t) {
  return missing(kro, "potential"), kro->smr->zero;
}
int32_t kro_error_numarcs(KRO* kro, int32_t) { return missing(kro, "numarcs"), 0; }
int32_t kro_error_numinputeps(KRO* kro, int32_t) { return missing(kro, "numinputeps"), 0; }
int32_t kro_error_numoutputeps(KRO* kro, int32_t) { return missing(kro, "numoutputeps"), 0; }
int32_t kro_error_arcs(KRO* kro, int32_t, KROArc**) { return missing(kro, "arcs"), 0; }
// The null iterator's first step already yields &KRONoArc, so a caller's arc loop ends at once.
KROArcs kro_error_arcsopen(KRO* kro, int32_t) {
  missing(kro, "arcsopen");
  return KRONullArcsIter;
}
void kro_error_free(KRO* kro) { missing(kro, "free"); }
uint32_t kro_error_props(KRO* kro, uint32_t*) { return missing(kro, "props"), 0; }
void kro_error_settype(KRO* kro, int32_t) { missing(kro, "settype"); }
void kro_error_setsmr(KRO* kro, SMR*) { missing(kro, "setsmr"); }
void kro_error_setstart(KRO* kro, int32_t) { missing(kro, "setstart"); }
void kro_error_setfinal(KRO* kro, int32_t, float) { missing(kro, "setfinal"); }
void kro_error_setpotential(KRO* kro, int32_t, float) { missing(kro, "setpotential"); }
int32_t kro_error_addstates(KRO* kro, int32_t) { return missing(kro, "addstates"), 0; }
void kro_error_deletestates(KRO* kro, const int32_t*, int32_t) { missing(kro, "deletestates"); }
void kro_error_setarcs(KRO* kro, int32_t, const KROArc*, int32_t) { missing(kro, "setarcs"); }
void kro_error_addarcs(KRO* kro, int32_t, const KROArc*, int32_t) { missing(kro, "addarcs"); }
void kro_error_setprops(KRO* kro, uint32_t, uint32_t) { missing(kro, "setprops"); }
// There is no new machine to report through, so the report goes to the handle h passed to copy;
// KROOptCreate reaches this with its temporary null machine as the source.
KRO* kro_error_copy(KRO*, KROClass* cls, SYSHandle* h) {
  report_missing(h, "copy", cls->name);
  return nullptr;
}
// A failed read has no machine yet, so the report goes through the read options' handle.
KRO* kro_error_read(FILE*, KROClass* cls, SMR*, KROReadOptions* ro) {
  report_missing(ro->handle, "read", cls->name);
  return nullptr;
}
int32_t kro_error_write(FILE*, KRO* kro, KROClass* cls, KROWriteOptions*) {
  report_missing(kro->handle, "write", cls->name);
  return 0;
}

// Sets the known mask to 0: no property is claimed either way.
uint32_t kro_null_props(KRO*, uint32_t* known) {
  *known = 0;
  return 0;
}
// The semiring one is returned as the potential of every state.
float kro_null_potential(KRO* kro, int32_t) { return kro->smr->one; }
void kro_mutable_settype(KRO* kro, int32_t type) { kro->type = type; }
void kro_mutable_setsmr(KRO* kro, SMR* smr) { kro->smr = smr; }

// --- Iterator fillers --------------------------------------------------------------

KROArc* kro_error_nextarcs(KROArcs* it) { return iter_missing(it, "nextarcs"), &KRONoArc; }
void kro_error_arcsclose(KROArcs* it) { iter_missing(it, "arcsclose"); }
void kro_error_arcsreset(KROArcs* it) { iter_missing(it, "arcsreset"); }
void kro_error_seekpos(KROArcs* it, int32_t) { iter_missing(it, "seekpos"); }
int32_t kro_error_seekeps(KROArcs* it) { return iter_missing(it, "seekeps"), 0; }
int32_t kro_error_seeknoneps(KROArcs* it) { return iter_missing(it, "seeknoneps"), 0; }
int32_t kro_error_seeklabel(KROArcs* it, int32_t) { return iter_missing(it, "seeklabel"), 0; }

KROArc* kro_null_nextarcs(KROArcs*) { return &KRONoArc; }
void kro_null_arcsclose(KROArcs*) {}
void kro_null_arcsreset(KROArcs*) {}
void kro_null_seekpos(KROArcs*, int32_t) {}
int32_t kro_null_seekeps(KROArcs*) { return 0; }
int32_t kro_null_seeknoneps(KROArcs*) { return 0; }
int32_t kro_null_seeklabel(KROArcs*, int32_t) { return 0; }

// Fills every iterator slot with a no-op, so KRONullArcsIter can be stepped, reset, sought and
// closed without any check.
const KROArcsClass null_arcs_class_rec = {
    .name = "null arcs",
    .nextarcs = kro_null_nextarcs,
    .arcsclose = kro_null_arcsclose,
    .arcsreset = kro_null_arcsreset,
    .seekpos = kro_null_seekpos,
    .seekeps = kro_null_seekeps,
    .seeknoneps = kro_null_seeknoneps,
    .seeklabel = kro_null_seeklabel,
};

// Null base, cursor, end and aux; only the class record is set, and its nextarcs yields the
// sentinel at once.
const KROArcs KRONullArcsIter = {nullptr, nullptr, nullptr, nullptr, &null_arcs_class_rec};

namespace {

// The iterator owns a copy of the arcs; aux holds the machine whose handle freed it.
void generic_arcsclose(KROArcs* it) {
  // aux holds the machine whose handle allocated the copy, so the memory goes back to that same
  // handle; a null base, as kro_generic_arcsopen gives for a state without arcs, frees nothing.
  KRO* kro = static_cast<KRO*>(it->aux);
  if (it->base) kro->handle->memfree(kro->handle, it->base);
  it->base = it->cur = it->end = nullptr;
}

}  // namespace

// seekeps, seeknoneps and seeklabel are not in the initializer, so those pointers are null.
const KROArcsClass generic_arcs_class_rec = {
    .name = "generic arcs",
    .nextarcs = kro_null_nextarcs,
    .arcsclose = generic_arcsclose,
    .arcsreset = kro_null_arcsreset,
    .seekpos = kro_null_seekpos,
};

// --- Generic adapters ----------------------------------------------------------------

void kro_generic_arcs_create(KROGenericArcsCache* cache, SYSHandle* h) {
  // state -1 marks an empty cache: valid state ids are never negative, so the first lookup always
  // fills it.
  cache->arcs = DSTVecCreate<KROArc>(h, 8, nullptr);
  cache->narcs = 0;
  cache->state = -1;
}

// Takes the cache by value and frees only its arc vector.
void kro_generic_arcs_free(KROGenericArcsCache cache) { DSTVecFree(cache.arcs); }

// Serves arcs from a one-state cache in kro->data: asking for state 3 twice opens one iterator and
// copies its arcs once; asking for 4 next overwrites the buffer, so a returned pointer holds only
// until the next call for another state.
int32_t kro_generic_arcs(KRO* kro, int32_t s, KROArc** out) {
  auto* cache = static_cast<KROGenericArcsCache*>(kro->data);
  if (cache->state != s) {
    KROArcs it = kro->cls->arcsopen(kro, s);
    size_t n = 0;
    for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it))
      DSTVecSet(cache->arcs, n++, *a);
    KROArcsClose(it);
    cache->state = s;
    cache->narcs = static_cast<int32_t>(n);
  }
  *out = cache->arcs;
  return cache->narcs;
}

// Writes sizeof(uintptr_t) zero bytes into the caller's word.
void kro_generic_arcsopen_create(void* word) {
  static const uintptr_t ao_rec = 0;
  memcpy(word, &ao_rec, sizeof ao_rec);
}

void kro_generic_arcsopen_free(void*) {}

// Gives an iterator its own copy of cls->arcs's buffer, because that buffer can be overwritten by
// a later call (as kro_generic_arcs does when the state changes) while the iterator is still open.
KROArcs kro_generic_arcsopen(KRO* kro, int32_t s) {
  KROArc* arcs = nullptr;
  int32_t n = kro->cls->arcs(kro, s, &arcs);
  // No arcs, or a negative count, allocates nothing; the null base also tells generic_arcsclose
  // there is nothing to free.
  if (n <= 0) return {nullptr, nullptr, nullptr, kro, &generic_arcs_class_rec};
  KROArc* buf = DSTAlloc<KROArc>(kro->handle, static_cast<size_t>(n));
  memcpy(buf, arcs, sizeof(KROArc) * static_cast<size_t>(n));
  return {buf, buf, buf + n, kro, &generic_arcs_class_rec};
}

// --- Null class ----------------------------------------------------------------------

namespace {

// The null class: no states, start -1 (no start state), and every property both known and set.
int32_t null_numstates(KRO*) { return 0; }
int32_t null_start(KRO*) { return -1; }
uint32_t null_props(KRO*, uint32_t* known) {
  *known = KRO_ALL_PROPS;
  return KRO_ALL_PROPS;
}

}  // namespace

// Id 0, the first binary header id, is the one the header reader rejects; KROOptCreate uses this
// record as the empty source that a class's copy turns into a new machine.
KROClass null_class_rec = {
    .name = "null", .id = 0,
    .numstates = null_numstates,
    .start = null_start,
    .potential = kro_null_potential,
    .props = null_props,
};

// --- Objects -------------------------------------------------------------------------

KRO* KROCreateObject(void* data, int type, KROClass* cls, SMR* smr, SYSHandle* h) {
  // Fills the record in declaration order; the sixth field starts at 1.
  KRO* kro = DSTAlloc<KRO>(h, 1);
  if (!kro) return nullptr;
  *kro = {data, type, cls, smr, h, 1};
  return kro;
}

KRO* KROOptCreate(int type, KROClass* cls, SMR* smr, SYSHandle* h) {
  // Creating a machine is copying an empty one: a stack-local machine of the null class goes to
  // cls->copy with handle h. It lives only for this call, so copy must keep nothing that points to
  // it, and a class without copy reports and yields NULL.
  KRO null_machine = {nullptr, type, &null_class_rec, smr, h, 1};
  return cls->copy(&null_machine, cls, h);
}

KRO* KROCreate(int type, KROClass* cls, SMR* smr) {
  return KROOptCreate(type, cls, smr, KRODefaultHandle);
}

void KRODefaultReadOptions(KROReadOptions* ro) {
  *ro = {"<unknown file>", KRO_READ_VERIFY, 0, KRODefaultHandle, nullptr};
}

void KRODefaultWriteOptions(KROWriteOptions* wo) {
  *wo = {"<unknown file>", KRO_WRITE_VERIFY, nullptr};
}

// --- State iterator ------------------------------------------------------------------

namespace {

// Dense states: cursor runs 0..limit-1 and then -1; with limit 3 it yields 0, 1, 2, -1.
int32_t nextstate1(KROStates* it) { return it->cursor < it->limit ? it->cursor++ : -1; }
void statesclose1(KROStates*) {}

// Lazy states: cursor stays on the last state returned, so the next call first skips it as seen
// and every id below limit is expanded once. From start 0 (limit 1), an arc of state 0 to 4 raises
// the limit to 5, and calls then return 1, 2, 3, 4.
int32_t nextstate2(KROStates* it) {
  int32_t s = it->cursor;
  while (s < it->limit && DSTVecGet(it->seen, static_cast<size_t>(s))) s++;
  if (s >= it->limit) return -1;
  KRO* kro = it->kro;
  KROArc* arcs = nullptr;
  int32_t n = kro->cls->arcs(kro, s, &arcs);
  DSTVecSet(it->seen, static_cast<size_t>(s), uint8_t{1});
  for (int32_t i = 0; i < n; i++) {
    int32_t d = arcs[i].nextstate;
    // The INT32_MAX test keeps d + 1 from overflowing; the limit then stops at INT32_MAX.
    if (d >= it->limit) it->limit = d == INT32_MAX ? d : d + 1;
  }
  it->cursor = s;
  return s;
}

// Nulls the pointer after freeing so the iterator keeps no dangling vector.
void statesclose2(KROStates* it) {
  DSTVecFree(it->seen);
  it->seen = nullptr;
}

}  // namespace

// A class that counts its states gets the dense walk over 0..numstates-1. Otherwise the lazy walk
// starts with limit start + 1, or 0 when there is no start state, so its first next returns -1;
// the seen vector's default byte is 0 (unseen).
KROStates KROStatesOpen(KRO* kro) {
  if (KROTestClass(kro->cls, KRO_CAN_NUMSTATES))
    return {nextstate1, statesclose1, kro, kro->cls->numstates(kro), 0, nullptr};
  int32_t start = kro->cls->start(kro);
  uint8_t zero = 0;
  return {nextstate2, statesclose2, kro, start >= 0 ? start + 1 : 0, 0,
          DSTVecCreate<uint8_t>(kro->handle, 8, &zero)};
}

// Without numstates the only count is a full lazy walk, which expands every state reachable from
// the start.
int32_t KROCountStates(KRO* kro) {
  if (KROTestClass(kro->cls, KRO_CAN_NUMSTATES)) return kro->cls->numstates(kro);
  KROStates it = KROStatesOpen(kro);
  int32_t n = 0;
  while (it.next(&it) >= 0) n++;
  it.close(&it);
  return n;
}

// --- Capabilities --------------------------------------------------------------------

const KROBitName cpropinfo[26] = {
    {0x1, "numstates"},           {0x2, "numarcs"},          {0x4, "numinputeps"},
    {0x8, "numoutputeps"},        {0x10, "settype"},         {0x20, "setsmr"},
    {0x40, "setstart"},           {0x80, "setfinal"},        {0x100, "setpotential"},
    {0x200, "addstates"},         {0x400, "deletestates"},   {0x800, "setarcs"},
    {0x1000, "addarcs"},          {0x2000, "setprops"},      {0x4000, "copy"},
    {0x8000, "read"},             {0x10000, "write"},        {0x20000, "seekpos"},
    {0x40000, "seekeps/seeknoeps"}, {0x80000, "seeklabel"},  {0x100000, "seekinput"},
    {0x200000, "seekoutput"},     {0x400000, "arcspersistent"},
    {0x800000, "nextarcpersistent"}, {0x1000000, "statereordering"},
    {0x2000000, "arcreordering"},
};

namespace {

// A slot counts as present when it differs from its error filler. Bits already set in cprops are
// kept, so a class can declare the seek and persistence capabilities, which have no slot to test.
void init_cprops(KROClass* c) {
  uint32_t w = c->cprops;
  if (c->numstates != kro_error_numstates) w |= KRO_CAN_NUMSTATES;
  if (c->numarcs != kro_error_numarcs) w |= KRO_CAN_NUMARCS;
  if (c->numinputeps != kro_error_numinputeps) w |= KRO_CAN_NUMINPUTEPS;
  if (c->numoutputeps != kro_error_numoutputeps) w |= KRO_CAN_NUMOUTPUTEPS;
  if (c->settype != kro_error_settype) w |= KRO_CAN_SETTYPE;
  if (c->setsmr != kro_error_setsmr) w |= KRO_CAN_SETSMR;
  if (c->setstart != kro_error_setstart) w |= KRO_CAN_SETSTART;
  if (c->setfinal != kro_error_setfinal) w |= KRO_CAN_SETFINAL;
  if (c->setpotential != kro_error_setpotential) w |= KRO_CAN_SETPOTENTIAL;
  if (c->addstates != kro_error_addstates) w |= KRO_CAN_ADDSTATES;
  if (c->deletestates != kro_error_deletestates) w |= KRO_CAN_DELETESTATES;
  if (c->setarcs != kro_error_setarcs) w |= KRO_CAN_SETARCS;
  if (c->addarcs != kro_error_addarcs) w |= KRO_CAN_ADDARCS;
  if (c->setprops != kro_error_setprops) w |= KRO_CAN_SETPROPS;
  if (c->copy != kro_error_copy) w |= KRO_CAN_COPY;
  if (c->read != kro_error_read) w |= KRO_CAN_READ;
  if (c->write != kro_error_write) w |= KRO_CAN_WRITE;
  c->cprops = w | KRO_CPROPS_COMPUTED;
}

}  // namespace

// Computes the word on first use and stores it in the class record with KRO_CPROPS_COMPUTED, so
// later calls only mask. The result is nonzero when any bit of mask is present, not only when all
// are.
uint32_t KROTestClass(KROClass* cls, uint32_t mask) {
  if (!(cls->cprops & KRO_CPROPS_COMPUTED)) init_cprops(cls);
  return cls->cprops & mask;
}
