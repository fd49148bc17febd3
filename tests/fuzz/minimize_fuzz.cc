// Fuzz target: every machine that loads serves as a key machine (decoding a small
// encoded acceptor with it, and encoding a small transducer with it, which checks the
// key before use), goes through an encode/decode round trip with a new key for each
// flag set, and is minimized by copy and in place. Weighted cyclic machines are left
// out of minimization: pushing them runs the shortest-distance engine, whose
// convergence on arbitrary weights is that engine's own matter. Errors are thrown by
// the test handle and caught here.
#include <cstdint>
#include <cstdio>

#include "core/basic.h"
#include "core/file.h"
#include "core/props.h"
#include "core/semiring.h"
#include "det/encode.h"
#include "det/minimize.h"
#include "support/test_handle.h"

namespace {

KRO* copy_of(KRO* m) { return KROBasicClass->copy(m, KROBasicClass, m->handle); }

// A basic machine 0 -> 1 with one arc and state 1 final.
KRO* small(SYSHandle* h, SMR* smr, int type, int32_t il, int32_t ol) {
  KRO* m = KROOptCreate(type, KROBasicClass, smr, h);
  m->cls->addstates(m, 2);
  KROArc a = {il, ol, smr->one, 1};
  m->cls->addarcs(m, 0, &a, 1);
  m->cls->setfinal(m, 1, smr->one);
  return m;
}

void as_key(KRO* key, SYSHandle* h) {
  for (int32_t code : {0, 1, 2, 7}) {
    try {
      KRO* coded = small(h, key->smr, 0, code, code);
      try {
        KRORelease(KRODecode(coded, key, KRO_ENCODE_COSTS | KRO_ENCODE_LABELS, 0));
        KRORelease(KRODecode(coded, key, 0, 0));
      } catch (const KroError&) {
      }
      KRORelease(coded);
    } catch (const KroError&) {
    }
  }
  try {
    KRO* in = small(h, key->smr, key->type, 3, 4);
    KRO* k = copy_of(key);
    try {
      KRORelease(KROEncode(in, &k, KRO_ENCODE_COSTS, 0));
    } catch (const KroError&) {
    }
    KRORelease(k);
    KRORelease(in);
  } catch (const KroError&) {
  }
}

void round_trips(KRO* m) {
  for (unsigned flags : {0u, 1u, 2u, 3u}) {
    KRO* key = nullptr;
    try {
      KRO* enc = KROEncode(m, &key, flags, 0);
      KRORelease(KRODecode(enc, key, flags, 0));
      KRORelease(enc);
    } catch (const KroError&) {
    }
    KRORelease(key);
  }
}

void minimize(KRO* m) {
  uint32_t p = KROTest(m, KRO_PROP_COSTLESS | KRO_PROP_ACYCLIC);
  if (!(p & (KRO_PROP_COSTLESS | KRO_PROP_ACYCLIC))) return;
  try {
    KRORelease(KROMinimize(m, 0));
  } catch (const KroError&) {
  }
  try {
    KROMinimizeOptions opts = {1, 0.0f};
    KRORelease(KROOptMinimize(copy_of(m), &opts));
  } catch (const KroError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  try {
    KRO* m = KROLoadStream(in, "fuzz", h);
    as_key(m, h);
    round_trips(m);
    minimize(m);
    KRORelease(m);
  } catch (const KroError&) {
  }
  fclose(in);
  return 0;
}
