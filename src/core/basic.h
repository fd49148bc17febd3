// The basic class: the default mutable store of a machine. One growable array of
// state records, each with its own growable array of arcs in insertion order. Arrays
// grow by doubling (or to the exact need), so appending states or arcs one at a time
// is amortised constant; arcs are handed out in place, never copied. A builder that
// knows every state's arcs at once (the loader, reversal, copies, pruning) instead
// hands the machine one block holding all of them, each state's arcs in place: one
// allocation instead of one per state. A state whose arcs lie in a block moves them
// into an array of its own only when an edit makes them outgrow their place.
//
// Also here: the generic body that the basic and prune classes read and write,
// KROConvert, which moves a machine into another class or semiring, and the one-arc
// machine of KROSingleton.
#ifndef KRO_CORE_BASIC_H
#define KRO_CORE_BASIC_H

#include "core/kro.h"

struct KROBasicState {
  float potential;  // a new state has the semiring one
  float final;      // a new state has the semiring zero (not final)
  int32_t narcs;
  int32_t maxarcs;  // > 0: an array of its own; < 0: -maxarcs places in a block; 0: none
  KROArc* arcs;
};

// Every change of the graph or the weights clears props and known; only setprops and
// the copy set them.
struct KROBasicData {
  int32_t start;  // -1 none
  int32_t nstates;
  int32_t maxstates;  // 0: no array allocated
  KROBasicState* states;
  uint32_t props;
  uint32_t known;
  KROArc** blocks;  // DSTStack of the arc blocks the machine owns, NULL before the first
};

// The machine kro (of the basic class) takes over block, an allocation from its handle
// that holds arcs for its states; it is freed with the machine. Returns false (and
// frees block) when the machine cannot keep it.
bool KROBasicAdoptBlock(KRO* kro, KROArc* block);
// State s's arcs become the n arcs at arcs, in place; they must lie in a block the
// machine has adopted and belong to no other state. Whatever array s had goes.
void KROBasicPlaceArcs(KRO* kro, int32_t s, KROArc* arcs, int32_t n);

extern KROClass kro_basic_class_rec;
extern KROClass* KROBasicClass;
extern const KROArcsClass basic_arcs_class_rec;

// Fills dst, an empty machine of a mutable class, with src's states, weights, arcs and
// start through dst's class operations, states in the order src's state iterator gives
// them (a lazy source is expanded in discovery order). Properties are left to the caller.
void kro_copy_states(KRO* src, KRO* dst);

// The generic body: type, nstates, start, (props and known when the class is not
// basic), then per state potential, final, narcs and the arc records.
// Bytes a regular file still holds after the current position, or -1 when the stream
// cannot tell (a pipe, a memory stream): readers bound every count by it.
int64_t kro_bytes_left(FILE* fp);

KRO* kro_generic_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro);
int32_t kro_generic_write(FILE* fp, KRO* kro, KROClass* cls, KROWriteOptions* wo);

// What a body reader knows about its stream: whether words are swapped, and the bytes
// a regular file still holds, so that no count from the file is trusted beyond them.
struct KROBodyReader {
  FILE* fp;
  bool swap;
  int64_t left;  // bytes a regular file still holds, -1 unknown

  // Reads n items of size bytes (1, 2, or a multiple of 4 made of 32-bit words),
  // swapping each 16- or 32-bit unit when the file is in the other byte order.
  bool items(void* dst, size_t n, size_t size);
  bool words(void* dst, size_t n) { return items(dst, n, 4); }
  // Whether the file can still hold count records of size bytes.
  bool may_hold(int64_t count, int64_t size) const {
    return count >= 0 && (left < 0 || count <= left / size);
  }
  // Reads count items of size bytes into *buf after its first done items, growing the
  // buffer (capacity *cap items, both updated) as data arrives: at once from a regular
  // file, whose size the caller has checked the count against, and in pieces from a
  // stream of unknown size, so that a lying count costs no more memory than the bytes
  // actually sent.
  bool grow_items(SYSHandle* h, void** buf, size_t* cap, size_t done, size_t count, size_t size);
  static constexpr size_t READ_CHUNK = size_t{1} << 16;

  // An optional staging buffer of stage_cap bytes (NULL: none), for a stream that can
  // seek: items are copied out of it and it is refilled a block at a time, so that
  // small records cost a copy instead of a stream call each. The stream then runs
  // ahead of what was read; unstage puts it back where the reading ended.
  unsigned char* stage = nullptr;
  size_t stage_cap = 0;
  size_t staged = 0;  // bytes in the buffer
  size_t taken = 0;   // bytes of them already handed out
  bool fill(void* dst, size_t bytes);
  bool unstage();
};

// Returns kro in class cls and semiring smr. Takes over the caller's reference: after
// the call the caller must not release the input.
KRO* KROConvert(KRO* kro, KROClass* cls, SMR* smr);

// A basic machine: start 0, state 1 final with the semiring one, one arc 0 -> 1.
KRO* KROOptSingleton(int type, int ilabel, int olabel, float cost, SMR* smr, SYSHandle* h);
KRO* KROSingleton(int type, int ilabel, int olabel, float cost, SMR* smr);

#endif
