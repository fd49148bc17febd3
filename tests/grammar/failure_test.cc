#include "grammar/failure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "classes/indexed.h"
#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "dst/handle.h"
#include "grammar_support.h"
#include "ops/compose.h"
#include "shortest/connect.h"
#include "support/cli.h"
#include "support/files.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

constexpr int PHI = 9;

// What a search for x at state s finds: the found arcs as a caller reads them (until
// the first arc of another label on the side), or "none".
std::string found(KRO* m, int32_t s, int32_t x) {
  KROArcs it = m->cls->arcsopen(m, s);
  std::string out;
  if (!it.acls->seeklabel(&it, x)) {
    out = "none";
  } else {
    bool input = m->cls != &kro_output_failure_class_rec;
    for (KROArc* a = KROArcsNext(it); a != &KRONoArc && (input ? a->ilabel : a->olabel) == x;
         a = KROArcsNext(it)) {
      char cost[32];
      snprintf(cost, sizeof cost, "%g", a->cost);
      out += std::to_string(a->ilabel) + ":" + std::to_string(a->olabel) + "/" + cost + "->" +
             std::to_string(a->nextstate) + " ";
    }
  }
  KROArcsClose(it);
  return out;
}

// 0: a/0 -> 3, phi/1 -> 1;  1: b/2 -> 3, phi/4 -> 2;  2: c/1 -> 3, phi/0.5 -> 2 (loop);
// 3: final, no phi arc.
KRO* backoff(SYSHandle* h, int type = 0) {
  return MakeBasic(h, type, SMRTropical, 4, 0,
                   {{0, 1, 1, 0, 3},
                    {0, PHI, PHI, 1, 1},
                    {1, 2, 2, 2, 3},
                    {1, PHI, PHI, 4, 2},
                    {2, 3, 3, 1, 3},
                    {2, PHI, PHI, 0.5f, 2}},
                   {{3, 0}});
}

TEST(Failure, LabelSearchFollowsPhiArcs) {
  TestHandle h;
  {
    KROPtr m(PYLFailure(backoff(h), PHI, 3));
    ASSERT_EQ(m->cls, &kro_failure_class_rec);
    struct Row {
      const char* name;
      int32_t state, label;
      std::string want;
    };
    const std::vector<Row> rows = {
        {"found directly", 0, 1, "1:1/0->3 "},
        {"one phi step", 0, 2, "2:2/3->3 "},
        {"two phi steps multiply both costs", 0, 3, "3:3/6->3 "},
        {"ends at a later phi self-loop", 0, 4, "4:4/5.5->2 "},
        {"a self-loop at the searching state counts once", 2, 4, "4:4/0.5->2 "},
        {"chain ends without a phi arc", 3, 1, "none"},
        {"phi itself is never found", 0, PHI, "none"},
        {"epsilon follows no phi arc", 0, 0, "none"},
    };
    for (const Row& r : rows) EXPECT_EQ(found(m.get(), r.state, r.label), r.want) << r.name;

    // Plain iteration sees the wrapped arcs, phi arcs included.
    KROArc* arcs = nullptr;
    KRO* w = static_cast<PYLFailureData*>(m->data)->kro;
    EXPECT_EQ(w->cls, KROIndexedClass);
    int32_t n = w->cls->arcs(w, 0, &arcs);
    std::string plain;
    KROArcs it = m->cls->arcsopen(m.get(), 0);
    int32_t k = 0;
    for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it), k++)
      plain += std::to_string(a->ilabel) + (a->ilabel == arcs[k].ilabel ? "" : "?") + " ";
    KROArcsClose(it);
    EXPECT_EQ(k, n);
    EXPECT_EQ(plain, "1 9 ");
  }
  EXPECT_EQ(h.live(), 0u);
}

TEST(Failure, SearchesOneAfterAnother) {
  TestHandle h;
  KROPtr m(PYLFailure(backoff(h), PHI, 1));
  KROArcs it = m->cls->arcsopen(m.get(), 0);
  // A search through phi arcs left half read, then others: each starts clean.
  ASSERT_TRUE(it.acls->seeklabel(&it, 3));
  ASSERT_TRUE(it.acls->seeklabel(&it, 4));
  KROArc* a = KROArcsNext(it);
  EXPECT_EQ(a->ilabel, 4);
  EXPECT_EQ(a->cost, 5.5f);
  EXPECT_TRUE(it.acls->seeklabel(&it, 1));
  a = KROArcsNext(it);
  EXPECT_EQ(a->ilabel, 1);
  EXPECT_EQ(a->cost, 0);
  ASSERT_TRUE(it.acls->seeklabel(&it, 2));
  it.acls->arcsreset(&it);
  std::string all;
  for (a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it))
    all += std::to_string(a->ilabel) + " ";
  EXPECT_EQ(all, "1 9 ");
  KROArcsClose(it);
}

TEST(Failure, WrappedClassBySide) {
  TestHandle h;
  struct Row {
    const char* name;
    int type, side;
    KROClass* cls;      // the failure machine's class
    KROClass* wrapped;  // the class its wrapped machine is converted to
  };
  const std::vector<Row> rows = {
      {"acceptor, both", 0, 3, &kro_failure_class_rec, KROIndexedClass},
      {"acceptor, input", 0, 1, &kro_input_failure_class_rec, KROIndexedClass},
      {"transducer, input", 1, 1, &kro_input_failure_class_rec, KROInputIndexedClass},
      {"transducer, output", 1, 2, &kro_output_failure_class_rec, KROOutputIndexedClass},
      {"transducer, both searches input", 1, 3, &kro_input_failure_class_rec, KROInputIndexedClass},
  };
  for (const Row& r : rows) {
    KROPtr m(PYLFailure(backoff(h, r.type), PHI, r.side));
    EXPECT_EQ(m->cls, r.cls) << r.name;
    EXPECT_EQ(static_cast<PYLFailureData*>(m->data)->kro->cls, r.wrapped) << r.name;
    EXPECT_EQ(found(m.get(), 0, 3), "3:3/6->3 ") << r.name;
  }
  // A wrapped machine that can already search its side is kept.
  KRO* idx = KROConvert(backoff(h, 1), KROInputIndexedClass, SMRTropical);
  KROPtr m(PYLFailure(idx, PHI, 1));
  EXPECT_EQ(static_cast<PYLFailureData*>(m->data)->kro, idx);
}

// A 2-cycle of phi arcs: 0 -phi-> 1 -phi-> 0, neither with the sought label.
KRO* phi_cycle(SYSHandle* h) {
  return MakeBasic(h, 0, SMRTropical, 2, 0, {{0, PHI, PHI, 1, 1}, {1, PHI, PHI, 1, 0}}, {{1, 0}});
}

TEST(Failure, PhiCyclesAreRefused) {
  TestHandle h;
  EXPECT_EQ(ErrorOf([&] { KROPtr m(PYLFailure(phi_cycle(h), PHI, 3)); }),
            "kro contains phi-cycles other than self loops");
  KROPtr loops(
      PYLFailure(MakeBasic(h, 0, SMRTropical, 1, 0, {{0, PHI, PHI, 1, 0}}, {{0, 0}}), PHI, 3));
  EXPECT_EQ(found(loops.get(), 0, 5), "5:5/1->0 ");
}

std::string failure_file(KRO* wrapped, const char* cls, int32_t phi) {
  std::string body = MachineBytes(wrapped);
  std::string s = std::string("KRO/") + cls + "\n";
  s.append(reinterpret_cast<const char*>(&phi), 4);
  return s + body;
}

std::string swapped(std::string s, size_t from) {
  // Every word from `from` on, byte-swapped (the fixture holds only 4-byte fields).
  for (size_t i = from; i + 4 <= s.size(); i += 4)
    std::swap(s[i], s[i + 3]), std::swap(s[i + 1], s[i + 2]);
  return s;
}

TEST(Failure, FilesRoundTripInBothByteOrders) {
  TestHandle h;
  KROPtr m(PYLFailure(backoff(h, 1), PHI, 2));
  std::string bytes = MachineBytes(m.get());
  EXPECT_EQ(bytes.substr(0, 19), std::string("KRO/output_failure\n"));
  KROPtr back(MachineFromBytes(bytes, h));
  EXPECT_EQ(back->cls, &kro_output_failure_class_rec);
  EXPECT_EQ(Describe(back.get()), Describe(m.get()));
  EXPECT_EQ(found(back.get(), 0, 3), "3:3/6->3 ");

  // The same file written on a host of the other byte order: phi, the wrapped header's
  // ids and the whole basic body swapped.
  KROPtr plain(backoff(h, 1));
  std::string native = failure_file(plain.get(), "input_failure", PHI);
  size_t head = std::string("KRO/input_failure\n").size();
  std::string other = native.substr(0, head) + swapped(native.substr(head, 4), 0) +
                      native.substr(head + 4, 4) + swapped(native.substr(head + 8), 0);
  KROPtr a(MachineFromBytes(native, h)), b(MachineFromBytes(other, h));
  EXPECT_EQ(Describe(a.get()), Describe(b.get()));
  EXPECT_EQ(found(b.get(), 0, 3), "3:3/6->3 ");
}

TEST(Failure, MalformedBodies) {
  TestHandle h;
  KROPtr plain(backoff(h));
  KROPtr cyc(phi_cycle(h));
  std::string good = failure_file(plain.get(), "failure", PHI);
  size_t head = std::string("KRO/failure\n").size();
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"phi -1 is taken", failure_file(plain.get(), "failure", -1), ""},
      {"phi -2", failure_file(plain.get(), "failure", -2),
       "Can not find phi value: this cannot be a valid failure class machine"},
      {"phi 2-cycle", failure_file(cyc.get(), "failure", PHI),
       "kro contains phi-cycles other than self loops, file=\"F\" -- failure_read"},
      {"no phi", good.substr(0, head + 2), "read failed, file=\"F\" -- failure_read"},
      {"no wrapped header", good.substr(0, head + 4),
       "Cannot read secondary header -- failure_read"},
      {"garbled wrapped header", good.substr(0, head + 4) + "XYZW",
       "Cannot read secondary header -- failure_read"},
      {"truncated wrapped body", good.substr(0, good.size() - 3),
       "read failed, file=\"F\" -- failure_read"},
  };
  for (const Row& r : rows) EXPECT_EQ(LoadError(r.bytes, h), r.error) << r.name;
}

// A failure machine nested ever deeper stops at the nesting cap with a clean error.
TEST(Failure, NestingIsCapped) {
  TestHandle h;
  KROPtr plain(backoff(h));
  std::string inner = MachineBytes(plain.get());
  std::string s;
  int32_t phi = PHI;
  for (int i = 0; i < 1000; i++)
    s += std::string("KRO/failure\n") + std::string(reinterpret_cast<char*>(&phi), 4);
  TempPath f;
  f.write(s + inner);
  EXPECT_EQ(ErrorOf([&] { KROPtr m(KROOptLoad(f.path.c_str(), h)); }),
            "machines nested too deeply, file=\"" + f.path + "\" -- PYLReadKro");
}

// Composing a string with a back-off model: every word of the string is found at the
// state the model stands in, through as many phi arcs as it takes.
TEST(Failure, CompositionWithAString) {
  TestHandle h;
  {
    // The string 1 2 3 4.
    KROPtr str(MakeBasic(h, 0, SMRTropical, 5, 0,
                         {{0, 1, 1, 0, 1}, {1, 2, 2, 0, 2}, {2, 3, 3, 0, 3}, {3, 4, 4, 0, 4}},
                         {{4, 0}}));
    // Model: 0 (unigram state) has every word with cost w, looping; 1..4 are "after word
    // k" states with word k+1 at cost 0.5 and a phi arc of cost 1 back to 0.
    std::vector<ArcSpec> arcs;
    for (int w = 1; w <= 4; w++) arcs.push_back({0, w, w, static_cast<float>(w), w});
    for (int k = 1; k <= 4; k++) {
      if (k < 3) arcs.push_back({k, k + 1, k + 1, 0.5f, k + 1});
      arcs.push_back({k, PHI, PHI, 1, 0});
    }
    KROPtr lm(PYLFailure(MakeBasic(h, 0, SMRTropical, 5, 0, arcs, {{4, 0}}), PHI, 1));
    KROPtr c(KROCompose(str.get(), lm.get(), 0));
    // 1 from state 0 (1), 2 and 3 by the bigram arcs (0.5 each), 4 after a phi step
    // (1 + 4).
    Relation want = {{{{1, 2, 3, 4}, {1, 2, 3, 4}}, 7.0f}};
    EXPECT_TRUE(SameRelation(want, Enumerate(c.get()), SMRTropical));
  }
  EXPECT_EQ(h.live(), 0u);
}

}  // namespace
