// Encoding and decoding: what an arc carries (its output label always, its input
// label when labels are encoded, its cost when costs are encoded) is replaced by one
// code, so that a weighted transducer becomes an acceptor or a costless machine to
// which acceptor and unweighted algorithms apply; decoding maps the codes back.
//
// The table of codes is a machine of its own, the key: one state (state 0, also the
// start) whose self-loops are the codes, in code order. An entry stores a label x as
// x + 1 (0 stays 0), so that the stored output label 1 can mark an entry made for a
// final weight. Keys are made, extended, written and read as ordinary machine files.
//
// Both directions are one lazy class, "encode", holding the arcs of one state at a
// time. Encoding finds each arc's code with one hash lookup and numbers states in
// order of discovery from the start; decoding indexes a copy of the key's arcs by
// code. Codes are numbered in the order first met while states are expanded.
#ifndef KRO_DET_ENCODE_H
#define KRO_DET_ENCODE_H

#include <cstdint>

#include "core/kro.h"

enum : uint32_t {
  KRO_ENCODE_COSTS = 0x1,
  KRO_ENCODE_LABELS = 0x2,
  KRO_ENCODE_DECODE = 0x4,
};

struct KROEncodeOptions {
  int32_t mode;    // 0 new expanded machine, 1 takes over the input, 2 lazy
  uint32_t flags;  // KRO_ENCODE_* bits
  KRO** key;       // the caller's key pointer; when encoding it may hold NULL and
                   // then receives the new key, which the caller owns
};

// Defaults: mode 0, no flags (decoding: KRO_ENCODE_DECODE), no key address.
void KRODefaultEncodeOptions(KROEncodeOptions* opts);
void KRODefaultDecodeOptions(KROEncodeOptions* opts);

// Encodes or decodes kro. Modes 0 and 1 return the expanded machine trimmed to the
// states on successful paths; mode 2 the lazy machine, which adds codes to the key
// while it is expanded (the key must outlive it). A given key must be a machine of
// one state whose arcs are all self-loops on it, of kro's semiring and handle, and
// when encoding of kro's type; otherwise "Bad key KRO  -- KROEncode/KRODecode". A key
// whose class cannot add arcs is converted into the basic class in *opts->key before
// encoding extends it. Encoding refuses a negative label and the label 0x7fffffff,
// which a key cannot store. Failures go through kro's handle; when its error
// operation returns, the result is NULL and kro is left to the caller.
KRO* KROOptEncode(KRO* kro, KROEncodeOptions* opts);
KRO* KROEncode(KRO* kro, KRO** key, unsigned flags, int mode);
KRO* KRODecode(KRO* kro, KRO* key, unsigned flags, int mode);

// The stored form of a label in a key, and back.
inline int32_t kro_key_store(int32_t x) { return x ? x + 1 : 0; }
inline int32_t kro_key_label(int32_t s) { return s ? s - 1 : 0; }

extern KROClass enc_class_rec;  // "encode", id 0, not registered

#endif
