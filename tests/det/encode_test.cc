#include "det/encode.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/props.h"
#include "core/semiring.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "shortest/connect.h"
#include "support/test_handle.h"

namespace {

TEST(Encode, RoundTripsKeepTheRelation) {
  TestHandle h;
  const unsigned flag_sets[] = {0, KRO_ENCODE_COSTS, KRO_ENCODE_LABELS,
                                KRO_ENCODE_COSTS | KRO_ENCODE_LABELS};
  for (SMR* smr : {SMRTropical, SMRLog, SMRReal})
    for (int type : {0, 1})
      for (unsigned flags : flag_sets)
        for (uint32_t seed = 0; seed < 40; seed++) {
          SCOPED_TRACE(std::string(smr->name) + " type " + std::to_string(type) + " flags " +
                       std::to_string(flags) + " seed " + std::to_string(seed));
          RandomOptions ro;
          ro.smr = smr;
          ro.type = type;
          ro.nstates = 6;
          ro.narcs = 10;
          KROPtr in(RandomMachine(h, ro, seed));
          Relation want = Enumerate(in.get());
          KRO* key = nullptr;
          KROPtr enc(KROEncode(in.get(), &key, flags, 0));
          KROPtr keyp(key);
          ASSERT_NE(key, nullptr);
          // Labels encoded (or an acceptor input): an acceptor. Costs encoded: costless.
          bool labels = (flags & KRO_ENCODE_LABELS) || type == 0;
          EXPECT_EQ(enc->type, labels ? 0 : type);
          if (flags & KRO_ENCODE_COSTS) {
            EXPECT_TRUE(KROTest(enc.get(), KRO_PROP_COSTLESS));
          }
          // The lazy machine expands to the same machine.
          KRO* key2 = nullptr;
          KROPtr lazy(KROEncode(in.get(), &key2, flags, 2));
          KROPtr key2p(key2);
          KROPtr lazyx(KROConnect(lazy.get(), 0));
          EXPECT_EQ(Describe(lazyx.get()), Describe(enc.get()));
          KROPtr dec(KRODecode(enc.get(), key, flags, 0));
          EXPECT_EQ(dec->type, type);
          EXPECT_TRUE(SameRelation(want, Enumerate(dec.get()), smr));
          KROPtr lazydec(KRODecode(enc.get(), key, flags, 2));
          EXPECT_TRUE(SameRelation(want, Enumerate(lazydec.get()), smr));
        }
}

TEST(Encode, CodesInOrderOfFirstMeeting) {
  TestHandle h;
  // A transducer with a final weight: codes follow the arcs as the states are met from
  // the start (an epsilon arc of cost one is code 0); the final weight's entry comes
  // after the arcs of its state, and the super-final state has potential zero.
  KROPtr in(MakeBasic(h, 1, SMRTropical, 3, 0,
                      {{0, 1, 2, 0.5f, 1}, {0, 0, 0, 0.0f, 2}, {1, 3, 0, 1.0f, 2}},
                      {{2, 0.25f}}));
  KRO* key = nullptr;
  KROPtr enc(KROEncode(in.get(), &key, KRO_ENCODE_COSTS | KRO_ENCODE_LABELS, 0));
  KROPtr keyp(key);
  EXPECT_EQ(Describe(key),
            "type 1 start 0\n0 final=Infinity pot=0\n"
            "  0:0/0 -> 0\n  2:3/0.5 -> 0\n  4:0/1 -> 0\n  1:1/0.25 -> 0\n");
  EXPECT_EQ(Describe(enc.get()),
            "type 0 start 0\n"
            "0 final=Infinity pot=0\n  1:1/0 -> 1\n  0:0/0 -> 2\n"
            "1 final=Infinity pot=0\n  2:2/0 -> 2\n"
            "2 final=Infinity pot=0\n  3:3/0 -> 3\n"
            "3 final=0 pot=Infinity\n");
  // Encoding again with the same key reuses its codes and appends new ones.
  KROPtr more(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 0.5f, 1}, {0, 7, 7, 2.0f, 1}},
                        {{1, 0.0f}}));
  KROPtr enc2(KROEncode(more.get(), &key, KRO_ENCODE_COSTS | KRO_ENCODE_LABELS, 0));
  EXPECT_EQ(Describe(enc2.get()),
            "type 0 start 0\n0 final=Infinity pot=0\n  1:1/0 -> 1\n  4:4/0 -> 1\n"
            "1 final=Infinity pot=0\n  5:5/0 -> 2\n2 final=0 pot=Infinity\n");
  // An epsilon arc of cost one keeps code 0 with flags 0; output labels are coded alone.
  KRO* key3 = nullptr;
  KROPtr enc3(KROEncode(in.get(), &key3, 0, 0));
  KROPtr key3p(key3);
  EXPECT_EQ(Describe(enc3.get()),
            "type 1 start 0\n0 final=Infinity pot=0\n  1:1/0.5 -> 1\n  0:0/0 -> 2\n"
            "1 final=Infinity pot=0\n  3:0/1 -> 2\n2 final=0.25 pot=0\n");
}

// A key may hold equal entries; encoding finds the last of them, as a table that
// keeps equal entries newest first does.
TEST(Encode, EqualEntriesInAKey) {
  TestHandle h;
  KROPtr key(MakeBasic(h, 1, SMRTropical, 1, 0,
                       {{0, 0, 0, 0.0f, 0}, {0, 2, 3, 0.5f, 0}, {0, 5, 5, 1.0f, 0}, {0, 2, 3, 0.5f, 0}},
                       {}));
  KROPtr in(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 0.5f, 1}}, {{1, 0.0f}}));
  KRO* k = key.get();
  KROPtr enc(KROEncode(in.get(), &k, KRO_ENCODE_LABELS | KRO_ENCODE_COSTS, 0));
  EXPECT_EQ(k, key.get());
  EXPECT_EQ(Describe(enc.get()).substr(0, 51),
            "type 0 start 0\n0 final=Infinity pot=0\n  3:3/0 -> 1\n");
}

// The bytes of the key file: basic class, the machine's type, one state which is the
// start, no final weight, one self-loop per code with labels stored as label + 1.
TEST(Encode, KeyFileBytes) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 3, 4, 0.5f, 1}}, {{1, 2.0f}}));
  KRO* key = nullptr;
  KROPtr enc(KROEncode(in.get(), &key, KRO_ENCODE_COSTS | KRO_ENCODE_LABELS, 0));
  KROPtr keyp(key);
  const unsigned char golden[] = {
      0x4b, 0x52, 0x4f, 0x0a, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x7f,
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00};
  std::string bytes = MachineBytes(key);
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(golden), sizeof golden));
  // The written key reads back (the start state passes verification) and decodes.
  KROPtr back(MachineFromBytes(bytes, h));
  KROPtr dec(KRODecode(enc.get(), back.get(), KRO_ENCODE_COSTS | KRO_ENCODE_LABELS, 0));
  EXPECT_EQ(Describe(dec.get()), Describe(in.get()));
}

TEST(Encode, StartlessInputs) {
  TestHandle h;
  KROPtr none(MakeBasic(h, 1, SMRTropical, 2, -1, {{0, 1, 1, 1.0f, 1}}, {{1, 0.0f}}));
  // Encoding without a key makes the key as always: state 0 with code 0.
  KRO* key = nullptr;
  KROPtr enc(KROEncode(none.get(), &key, KRO_ENCODE_LABELS, 0));
  KROPtr keyp(key);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(Describe(key), "type 1 start 0\n0 final=Infinity pot=0\n  0:0/0 -> 0\n");
  EXPECT_EQ(Describe(enc.get()), "type 0 start -1\n");
  KRO* key2 = nullptr;
  KROPtr enc2(KROEncode(none.get(), &key2, 0, 2));
  KROPtr key2p(key2);
  EXPECT_EQ(Describe(enc2.get()), "type 1 start -1\n");
  // Decoding takes the key's type; without a key it is the empty-key error.
  KROPtr dec(KRODecode(none.get(), key, 0, 0));
  EXPECT_EQ(Describe(dec.get()), "type 1 start -1\n");
  EXPECT_EQ(ErrorOf([&] { KRODecode(none.get(), nullptr, 0, 0); }),
            "Empty key KRO  -- KROEncode/KRODecode");
}

TEST(Encode, Errors) {
  TestHandle h, other;
  KROPtr in(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 1.0f, 1}}, {{1, 0.0f}}));
  KROPtr bigin(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, INT32_MAX, 1.0f, 1}}, {{1, 0.0f}}));
  KROPtr bigout(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, INT32_MAX, 1, 1.0f, 1}}, {{1, 0.0f}}));
  KROPtr neg(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, -1, 1, 1.0f, 1}}, {{1, 0.0f}}));
  KROPtr logkey(MakeBasic(h, 1, SMRLog, 1, 0, {{0, 0, 0, 0.0f, 0}}, {}));
  KROPtr otherkey(MakeBasic(other, 1, SMRTropical, 1, 0, {{0, 0, 0, 0.0f, 0}}, {}));
  KROPtr smallkey(MakeBasic(h, 1, SMRTropical, 1, 0, {{0, 0, 0, 0.0f, 0}}, {}));
  // An encoded machine whose codes are out of the small key's range.
  KROPtr coded(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 1, 1, 0.0f, 1}}, {{1, 0.0f}}));
  KROPtr negcode(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, -5, -5, 0.0f, 1}}, {{1, 0.0f}}));
  struct Row {
    const char* name;
    std::function<void()> call;
    std::string msg;
  };
  const std::vector<Row> rows = {
      {"no key address",
       [&] {
         KROEncodeOptions o;
         KRODefaultEncodeOptions(&o);
         KROOptEncode(in.get(), &o);
       },
       "Zero address for key kro -- KROEncode/KRODecode"},
      {"key of another semiring",
       [&] {
         KRO* k = logkey.get();
         KROEncode(in.get(), &k, 0, 0);
       },
       "Input KROs have different semirings -- KROEncode/KRODecode"},
      {"key of another handle",
       [&] {
         KRO* k = otherkey.get();
         KROEncode(in.get(), &k, 0, 0);
       },
       "Input KROs have different system handlers -- KROEncode/KRODecode"},
      {"decode with a key of another semiring", [&] { KRODecode(in.get(), logkey.get(), 0, 0); },
       "Input KROs from different semirings -- KRODecode"},
      {"decode without a key", [&] { KRODecode(in.get(), nullptr, 0, 0); },
       "Empty key KRO  -- KROEncode/KRODecode"},
      {"code beyond the key", [&] { KRODecode(coded.get(), smallkey.get(), 0, 0); },
       "Bad key KRO  -- KROEncode/KRODecode"},
      {"negative code", [&] { KRODecode(negcode.get(), smallkey.get(), 0, 0); },
       "Bad key KRO  -- KROEncode/KRODecode"},
      {"output label 0x7fffffff",
       [&] {
         KRO* k = nullptr;
         KROPtr kp;
         try {
           KROEncode(bigin.get(), &k, 0, 0);
         } catch (...) {
           kp.reset(k);
           throw;
         }
       },
       "label 2147483647 cannot be encoded -- KROEncode"},
      {"input label 0x7fffffff",
       [&] {
         KRO* k = nullptr;
         KROPtr kp;
         try {
           KROEncode(bigout.get(), &k, KRO_ENCODE_LABELS, 0);
         } catch (...) {
           kp.reset(k);
           throw;
         }
       },
       "label 2147483647 cannot be encoded -- KROEncode"},
      {"negative label",
       [&] {
         KRO* k = nullptr;
         KROPtr kp;
         try {
           KROEncode(neg.get(), &k, KRO_ENCODE_LABELS, 0);
         } catch (...) {
           kp.reset(k);
           throw;
         }
       },
       "label -1 cannot be encoded -- KROEncode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ErrorOf(row.call), row.msg);
  }
}

// Keys that are not one state with self-loops of non-negative stored labels, or of
// another type when encoding, end in the bad-key error before anything is read.
TEST(Encode, MalformedKeys) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 1.0f, 1}}, {{1, 0.0f}}));
  KROPtr coded(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, 0, 0, 0.0f, 1}}, {{1, 0.0f}}));
  struct Row {
    const char* name;
    int type, nstates, start;
    std::vector<ArcSpec> arcs;
    bool decode;
  };
  const Row rows[] = {
      {"no state", 1, 0, -1, {}, false},
      {"no state, decoding", 1, 0, -1, {}, true},
      {"two states", 1, 2, 0, {{0, 0, 0, 0.0f, 0}}, true},
      {"an arc to another state", 1, 2, 0, {{0, 0, 0, 0.0f, 1}}, false},
      {"start state 1", 1, 1, 1, {{0, 0, 0, 0.0f, 0}}, true},
      {"negative stored input label", 1, 1, 0, {{0, INT_MIN, 0, 0.0f, 0}}, true},
      {"negative stored output label", 1, 1, 0, {{0, 0, -3, 0.0f, 0}}, true},
      {"an acceptor key for a transducer", 0, 1, 0, {{0, 0, 0, 0.0f, 0}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KROPtr key(MakeBasic(h, row.type, SMRTropical, row.nstates, row.start, {}, {}));
    for (const ArcSpec& a : row.arcs) {
      KROArc arc = {a.ilabel, a.olabel, a.cost, a.to};
      if (row.nstates > 0) key->cls->addarcs(key.get(), a.from, &arc, 1);
    }
    std::string before = Describe(key.get());
    EXPECT_EQ(ErrorOf([&] {
                if (row.decode) {
                  KRODecode(coded.get(), key.get(), 0, 0);
                } else {
                  KRO* k = key.get();
                  KROEncode(in.get(), &k, 0, 0);
                }
              }),
              "Bad key KRO  -- KROEncode/KRODecode");
    EXPECT_EQ(Describe(key.get()), before);
  }
}

TEST(Encode, LazyMachineAddsCodesAsItIsExpanded) {
  TestHandle h;
  KROPtr in(MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 1, 1, 1.0f, 1}, {1, 2, 2, 2.0f, 2}},
                      {{2, 0.0f}}));
  KRO* key = nullptr;
  KROPtr lazy(KROEncode(in.get(), &key, KRO_ENCODE_COSTS, 2));
  KROPtr keyp(key);
  EXPECT_EQ(lazy->cls, &enc_class_rec);
  KROArc* arcs = nullptr;
  EXPECT_EQ(key->cls->numarcs(key, 0), 1);
  int32_t s = lazy->cls->start(lazy.get());
  EXPECT_EQ(lazy->cls->arcs(lazy.get(), s, &arcs), 1);
  EXPECT_EQ(key->cls->numarcs(key, 0), 2);
  // Costs encoded: the properties say costless and non-negative.
  uint32_t known = 0;
  EXPECT_EQ(lazy->cls->props(lazy.get(), &known), 0x6000u);
  EXPECT_EQ(known, 0x6000u);
  // The super-final state has final weight one and potential zero.
  KROPtr x(KROConvert(KRORetain(lazy.get()), KROBasicClass, SMRTropical));
  EXPECT_EQ(Describe(x.get()),
            "type 0 start 0\n0 final=Infinity pot=0\n  1:1/0 -> 1\n"
            "1 final=Infinity pot=0\n  2:2/0 -> 2\n2 final=Infinity pot=0\n  3:3/0 -> 3\n"
            "3 final=0 pot=Infinity\n");
}

}  // namespace
