// The machine object and its class protocol.
//
// Every machine is one KRO object whose behaviour comes entirely from its class record,
// a table of 24 operations. Storage classes and lazy classes differ only in the record
// they point to and the private record they keep. A slot that a class does not
// implement holds the slot's shared error filler, so callers never test a slot for NULL.
// Arcs are read either as a whole array (the arcs slot) or through a small iterator
// passed by value whose common step is an inline pointer comparison and increment;
// only lazy iterators and the end of the arcs cost a call.
//
// Machines are reference counted: a new machine has count 1, every holder adds one,
// and whoever drops the last reference calls the class's free operation (KRORelease).
#ifndef KRO_CORE_KRO_H
#define KRO_CORE_KRO_H

#include <cstdint>
#include <cstdio>

#include "dst/handle.h"

struct SMR;
struct KRO;
struct KROClass;
struct KROArcs;
struct KRODelayedTable;

// One arc; also the 16-byte arc record of machine files.
struct KROArc {
  int32_t ilabel;  // 0 is epsilon
  int32_t olabel;  // 0 is epsilon; equal to ilabel in an acceptor
  float cost;      // a weight of the machine's semiring
  int32_t nextstate;
};
static_assert(sizeof(KROArc) == 16, "the arc record is a file format");

// The end of iteration: iterators return its address; compare pointers, not contents.
extern KROArc KRONoArc;

struct KRO {
  void* data;        // class-private record, released by the class's free operation
  int32_t type;      // 0 acceptor, 1 transducer
  KROClass* cls;
  SMR* smr;          // semiring of all weights
  SYSHandle* handle; // every allocation and diagnostic of the machine goes through it
  int32_t refcount;
};

// Fillers for iterator records.
KROArc* kro_error_nextarcs(KROArcs* it);
void kro_error_arcsclose(KROArcs* it);
void kro_error_arcsreset(KROArcs* it);
void kro_error_seekpos(KROArcs* it, int32_t pos);
int32_t kro_error_seekeps(KROArcs* it);
int32_t kro_error_seeknoneps(KROArcs* it);
int32_t kro_error_seeklabel(KROArcs* it, int32_t label);
KROArc* kro_null_nextarcs(KROArcs* it);
void kro_null_arcsclose(KROArcs* it);
void kro_null_arcsreset(KROArcs* it);
void kro_null_seekpos(KROArcs* it, int32_t pos);
int32_t kro_null_seekeps(KROArcs* it);
int32_t kro_null_seeknoneps(KROArcs* it);
int32_t kro_null_seeklabel(KROArcs* it, int32_t label);

// Operations of an arc iterator. seekeps, seeknoneps and seeklabel position the
// iterator at the state's epsilon arcs, at its first non-epsilon arc, or at the first
// arc with the label on the class's indexed side, and return nonzero when such arcs
// exist; they are valid only where the class's capability word says so.
// nextarcs returns the next arc or &KRONoArc and may refill base, cur and end; arcs
// handed out stay valid until arcsclose; arcsreset and seekpos are called only when
// base is NULL. Slots left out of a record's initializer hold the error fillers.
struct KROArcsClass {
  const char* name = nullptr;
  KROArc* (*nextarcs)(KROArcs* it) = kro_error_nextarcs;
  void (*arcsclose)(KROArcs* it) = kro_error_arcsclose;
  void (*arcsreset)(KROArcs* it) = kro_error_arcsreset;
  void (*seekpos)(KROArcs* it, int32_t pos) = kro_error_seekpos;
  int32_t (*seekeps)(KROArcs* it) = kro_error_seekeps;
  int32_t (*seeknoneps)(KROArcs* it) = kro_error_seeknoneps;
  int32_t (*seeklabel)(KROArcs* it, int32_t label) = kro_error_seeklabel;
};

// The arc iterator of one state, returned by value. Array iterators hand out every
// arc through cur and end; lazy ones return base, cur and end NULL so that every arc
// comes through nextarcs.
struct KROArcs {
  KROArc* base;  // first arc of the array the iterator owns or borrows, or NULL
  KROArc* cur;   // next arc to hand out
  KROArc* end;   // one past the last array arc
  void* aux;     // iterator-private word
  const KROArcsClass* acls;
};

// The protocol every caller follows (inline: this is the innermost loop).
inline KROArc* KROArcsNext(KROArcs& it) {
  if (it.cur < it.end) return it.cur++;
  return it.acls->nextarcs(&it);
}
inline void KROArcsReset(KROArcs& it) {
  if (it.base)
    it.cur = it.base;
  else
    it.acls->arcsreset(&it);
}
inline void KROArcsSeekPos(KROArcs& it, int32_t pos) {
  if (it.base)
    it.cur = it.base + pos;
  else
    it.acls->seekpos(&it, pos);
}
inline void KROArcsClose(KROArcs& it) { it.acls->arcsclose(&it); }

// What a class's read operation receives.
struct KROReadOptions {
  const char* source;  // file name for messages
  uint32_t flags;      // KRO_READ_VERIFY, KRO_READ_BYTEORDER_WORD, KRO_READ_MORE
  int32_t byteorder;   // 0 unknown (text header), 1 host order, 2 the other order
  SYSHandle* handle;   // handle of the machines read and of the reader's messages
  KRODelayedTable* table;  // shared sub-machines, NULL outside a nested read
};
// KRO_READ_MORE: more machines follow in the stream (an archive), so the rest of the
// file bounds the machine's size but is no measure of it: a reader sizes nothing by it.
enum : uint32_t { KRO_READ_VERIFY = 0x1, KRO_READ_BYTEORDER_WORD = 0x2, KRO_READ_MORE = 0x4 };

struct KROWriteOptions {
  const char* source;
  uint32_t flags;  // KRO_WRITE_VERIFY
  KRODelayedTable* table;
};
enum : uint32_t { KRO_WRITE_VERIFY = 0x1 };

void KRODefaultReadOptions(KROReadOptions* ro);
void KRODefaultWriteOptions(KROWriteOptions* wo);

// --- Fillers for class records -----------------------------------------------------

int32_t kro_error_numstates(KRO* kro);
int32_t kro_error_start(KRO* kro);
float kro_error_final(KRO* kro, int32_t s);
float kro_error_potential(KRO* kro, int32_t s);
int32_t kro_error_numarcs(KRO* kro, int32_t s);
int32_t kro_error_numinputeps(KRO* kro, int32_t s);
int32_t kro_error_numoutputeps(KRO* kro, int32_t s);
int32_t kro_error_arcs(KRO* kro, int32_t s, KROArc** out);
KROArcs kro_error_arcsopen(KRO* kro, int32_t s);
void kro_error_free(KRO* kro);
uint32_t kro_error_props(KRO* kro, uint32_t* known);
void kro_error_settype(KRO* kro, int32_t type);
void kro_error_setsmr(KRO* kro, SMR* smr);
void kro_error_setstart(KRO* kro, int32_t s);
void kro_error_setfinal(KRO* kro, int32_t s, float w);
void kro_error_setpotential(KRO* kro, int32_t s, float w);
int32_t kro_error_addstates(KRO* kro, int32_t n);
void kro_error_deletestates(KRO* kro, const int32_t* states, int32_t n);
void kro_error_setarcs(KRO* kro, int32_t s, const KROArc* arcs, int32_t n);
void kro_error_addarcs(KRO* kro, int32_t s, const KROArc* arcs, int32_t n);
void kro_error_setprops(KRO* kro, uint32_t bits, uint32_t mask);
KRO* kro_error_copy(KRO* src, KROClass* cls, SYSHandle* h);
KRO* kro_error_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro);
int32_t kro_error_write(FILE* fp, KRO* kro, KROClass* cls, KROWriteOptions* wo);

uint32_t kro_null_props(KRO* kro, uint32_t* known);  // nothing known
float kro_null_potential(KRO* kro, int32_t s);       // the semiring one
void kro_mutable_settype(KRO* kro, int32_t type);
void kro_mutable_setsmr(KRO* kro, SMR* smr);

// Arcs over arcsopen: the first field of the private record of a class whose arcs slot
// is kro_generic_arcs. Holds one state's arcs at a time.
struct KROGenericArcsCache {
  KROArc* arcs;  // DSTVec of arcs
  int32_t narcs;
  int32_t state;  // the state cached, -1 none
};
void kro_generic_arcs_create(KROGenericArcsCache* cache, SYSHandle* h);
void kro_generic_arcs_free(KROGenericArcsCache cache);
int32_t kro_generic_arcs(KRO* kro, int32_t s, KROArc** out);

// Arcsopen over arcs: the private record of such a class begins with one word that
// kro_generic_arcsopen_create zeroes. The iterator copies the arcs, so it does not
// depend on later arcs calls on the machine.
void kro_generic_arcsopen_create(void* word);
void kro_generic_arcsopen_free(void* word);
KROArcs kro_generic_arcsopen(KRO* kro, int32_t s);

// The class record. Contracts of the slots:
//  numstates     states are 0 .. n-1
//  start         start state, -1 when there is none
//  final         final weight; the semiring zero means not final
//  potential     the state's potential; the semiring one where the class stores none
//  numarcs, numinputeps, numoutputeps   arc counts of a state
//  arcs          sets *out to count arcs that belong to the machine; valid until the
//                next arcs call on the same machine or the next change of that state
//  arcsopen      opens an iterator over the state's arcs
//  free          releases the private record, every reference held, and the object
//  props         stores the known mask in *known and returns the property values
//  settype, setsmr (weights are not converted), setstart (-1 clears), setfinal,
//  setpotential
//  addstates     appends n states and returns the first new id
//  deletestates  deletes the listed states, renumbering the rest densely in order;
//                arcs into deleted states disappear; a deleted start becomes -1
//  setarcs       replaces the state's arcs by copies; the array obtained from arcs may
//                be handed back after editing it in place
//  addarcs       appends copies of the arcs
//  setprops      records the values bits for the properties in mask
//  copy          a new machine of class cls (count 1, given handle) with the type,
//                semiring, states, weights, arcs, start and known properties of src
//  read          reads the class's body (the header is consumed) into a new machine
//  write         writes the body of kro in the format of class cls
// Records are written with designated initializers naming the class's own
// operations; every slot left out holds the slot's error filler.
struct KROClass {
  const char* name = nullptr;
  int32_t id = 0;  // binary header id 1..23, 0 for classes without one
  int32_t (*numstates)(KRO* kro) = kro_error_numstates;
  int32_t (*start)(KRO* kro) = kro_error_start;
  float (*final)(KRO* kro, int32_t s) = kro_error_final;
  float (*potential)(KRO* kro, int32_t s) = kro_error_potential;
  int32_t (*numarcs)(KRO* kro, int32_t s) = kro_error_numarcs;
  int32_t (*numinputeps)(KRO* kro, int32_t s) = kro_error_numinputeps;
  int32_t (*numoutputeps)(KRO* kro, int32_t s) = kro_error_numoutputeps;
  int32_t (*arcs)(KRO* kro, int32_t s, KROArc** out) = kro_error_arcs;
  KROArcs (*arcsopen)(KRO* kro, int32_t s) = kro_error_arcsopen;
  void (*free)(KRO* kro) = kro_error_free;
  uint32_t (*props)(KRO* kro, uint32_t* known) = kro_error_props;
  void (*settype)(KRO* kro, int32_t type) = kro_error_settype;
  void (*setsmr)(KRO* kro, SMR* smr) = kro_error_setsmr;
  void (*setstart)(KRO* kro, int32_t s) = kro_error_setstart;
  void (*setfinal)(KRO* kro, int32_t s, float w) = kro_error_setfinal;
  void (*setpotential)(KRO* kro, int32_t s, float w) = kro_error_setpotential;
  int32_t (*addstates)(KRO* kro, int32_t n) = kro_error_addstates;
  void (*deletestates)(KRO* kro, const int32_t* states, int32_t n) = kro_error_deletestates;
  void (*setarcs)(KRO* kro, int32_t s, const KROArc* arcs, int32_t n) = kro_error_setarcs;
  void (*addarcs)(KRO* kro, int32_t s, const KROArc* arcs, int32_t n) = kro_error_addarcs;
  void (*setprops)(KRO* kro, uint32_t bits, uint32_t mask) = kro_error_setprops;
  KRO* (*copy)(KRO* src, KROClass* cls, SYSHandle* h) = kro_error_copy;
  KRO* (*read)(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) = kro_error_read;
  int32_t (*write)(FILE* fp, KRO* kro, KROClass* cls, KROWriteOptions* wo) = kro_error_write;
  uint32_t cprops = 0;  // capability word, see KROTestClass
};

// --- Capabilities ------------------------------------------------------------------
// Bits 0x1..0x10000: the slot holds an operation of the class's own (computed once);
// bits 0x20000..0x2000000: static, set in the record; 0x4000000: word computed.
enum : uint32_t {
  KRO_CAN_NUMSTATES = 0x1,
  KRO_CAN_NUMARCS = 0x2,
  KRO_CAN_NUMINPUTEPS = 0x4,
  KRO_CAN_NUMOUTPUTEPS = 0x8,
  KRO_CAN_SETTYPE = 0x10,
  KRO_CAN_SETSMR = 0x20,
  KRO_CAN_SETSTART = 0x40,
  KRO_CAN_SETFINAL = 0x80,
  KRO_CAN_SETPOTENTIAL = 0x100,
  KRO_CAN_ADDSTATES = 0x200,
  KRO_CAN_DELETESTATES = 0x400,
  KRO_CAN_SETARCS = 0x800,
  KRO_CAN_ADDARCS = 0x1000,
  KRO_CAN_SETPROPS = 0x2000,
  KRO_CAN_COPY = 0x4000,
  KRO_CAN_READ = 0x8000,
  KRO_CAN_WRITE = 0x10000,
  KRO_CAN_SEEKPOS = 0x20000,
  KRO_CAN_SEEKEPS = 0x40000,
  KRO_CAN_SEEKLABEL = 0x80000,
  KRO_CAN_SEEKINPUT = 0x100000,
  KRO_CAN_SEEKOUTPUT = 0x200000,
  KRO_CAN_ARCSPERSISTENT = 0x400000,
  KRO_CAN_NEXTARCPERSISTENT = 0x800000,
  KRO_CAN_STATEREORDERING = 0x1000000,
  KRO_CAN_ARCREORDERING = 0x2000000,
  KRO_CPROPS_COMPUTED = 0x4000000,
};

struct KROBitName {
  uint32_t bit;
  const char* name;
};
// The 26 capability bits with the names information printers use, in bit order.
extern const KROBitName cpropinfo[26];

uint32_t KROTestClass(KROClass* cls, uint32_t mask);

// --- Objects and creation ------------------------------------------------------------

KRO* KROCreateObject(void* data, int type, KROClass* cls, SMR* smr, SYSHandle* h);
KRO* KROOptCreate(int type, KROClass* cls, SMR* smr, SYSHandle* h);
KRO* KROCreate(int type, KROClass* cls, SMR* smr);

// Drops one reference; frees the machine with its class's free operation at zero.
inline void KRORelease(KRO* kro) {
  if (kro && --kro->refcount <= 0) kro->cls->free(kro);
}
inline KRO* KRORetain(KRO* kro) {
  kro->refcount++;
  return kro;
}

// --- State iterator ------------------------------------------------------------------

// Dense states 0..n-1 for classes with numstates; otherwise the states a lazy machine
// discovers from its start state, each once, in increasing id.
struct KROStates {
  int32_t (*next)(KROStates* it);  // next state id, or -1
  void (*close)(KROStates* it);
  KRO* kro;
  int32_t limit;
  int32_t cursor;
  uint8_t* seen;  // lazy form only: a byte vector with default 0
};

KROStates KROStatesOpen(KRO* kro);
int32_t KROCountStates(KRO* kro);

extern const KROArcsClass null_arcs_class_rec;     // "null arcs"
extern const KROArcsClass generic_arcs_class_rec;  // "generic arcs"
extern const KROArcs KRONullArcsIter;

extern KROClass null_class_rec;  // the empty source that KROOptCreate copies

// Every property bit: the null class knows them all and they all hold.
inline constexpr uint32_t KRO_ALL_PROPS = 0x1FFFFF;

#endif
