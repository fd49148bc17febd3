#include "ops/complete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/indexed.h"
#include "core/basic.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// The arcs an iterator of state s hands out after seeking label (no seek when label
// is -1), as "i:o/c -> d" lines.
std::string Sought(KRO* m, int32_t s, int32_t label) {
  std::string out;
  char line[96];
  KROArcs it = m->cls->arcsopen(m, s);
  int32_t found = label >= 0 ? it.acls->seeklabel(&it, label) : -1;
  snprintf(line, sizeof line, "seek=%d\n", found);
  out += line;
  for (KROArc* a = KROArcsNext(it); a != &KRONoArc; a = KROArcsNext(it)) {
    snprintf(line, sizeof line, "%d:%d/%g -> %d\n", a->ilabel, a->olabel, a->cost, a->nextstate);
    out += line;
  }
  KROArcsReset(it);
  if (KROArcsNext(it) != &KRONoArc) out += "reset yields arcs\n";
  KROArcsClose(it);
  return out;
}

// Complement of the acceptor of the string a (costless): start, finals and the sink.
TEST(Complement, SmallAcceptor) {
  TestHandle h;
  enum { A = 1, B = 2 };
  KROPtr a(MakeBasic(h, 0, SMRTropical, 2, 0, {{0, A, A, 0.f, 1}}, {{1, 0.f}}));
  KROPtr c(kro_complement(a.get()));
  KRO* m = c.get();
  SMR* t = SMRTropical;
  EXPECT_EQ(m->type, 0);
  EXPECT_EQ(m->cls->start(m), 1);
  EXPECT_EQ(m->cls->final(m, 0), t->one);   // the sink accepts
  EXPECT_EQ(m->cls->final(m, 1), t->one);   // the empty string is not in the language
  EXPECT_EQ(m->cls->final(m, 2), t->zero);  // the string a is
  EXPECT_EQ(m->cls->numarcs(m, 1), 0x7fffffff);
  EXPECT_EQ(m->cls->numinputeps(m, 1), 0);
  EXPECT_EQ(m->cls->numoutputeps(m, 0), 0);
  struct Row {
    const char* name;
    int32_t state, label;
    std::string arcs;
  } rows[] = {
      {"wrapped label", 1, A, "seek=1\n1:1/0 -> 2\n"},
      {"missing label goes to the sink", 1, B, "seek=1\n2:2/0 -> 0\n"},
      {"final state has no arcs", 2, A, "seek=1\n1:1/0 -> 0\n"},
      {"sink loops", 0, 7, "seek=1\n7:7/0 -> 0\n"},
      {"epsilon finds nothing", 1, 0, "seek=0\n"},
      {"no seek yields nothing", 1, -1, "seek=-1\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(Sought(m, r.state, r.label), r.arcs) << r.name;
  EXPECT_EQ(ErrorOf([&] { KROArc* x; m->cls->arcs(m, 1, &x); }),
            "no \"arcs\" method specified for KRO class \"complete\"");
  EXPECT_EQ(ErrorOf([&] { m->cls->numstates(m); }),
            "no \"numstates\" method specified for KRO class \"complete\"");
  EXPECT_EQ(ErrorOf([&] { m->cls->arcsopen(m, 3); }), "bad state, 3 -- complete_arcsopen");
  EXPECT_EQ(a->refcount, 2);  // the cache made over it holds one
}

TEST(Complement, WithoutStartIsUniversal) {
  TestHandle h;
  KROPtr a(MakeBasic(h, 0, SMRLog, 2, -1, {{0, 1, 1, 0.f, 1}}, {{1, 0.f}}));
  KROPtr c(kro_complement(a.get()));
  EXPECT_EQ(c->cls->start(c.get()), 0);
  EXPECT_EQ(c->cls->final(c.get(), 0), SMRLog->one);
  EXPECT_EQ(Sought(c.get(), 0, 5), "seek=1\n5:5/0 -> 0\n");
}

// Completion without the complement keeps final weights and arc costs; every mode
// gives the lazy machine, and a searchable machine is wrapped without a cache.
TEST(Complete, KeepsWeightsInEveryMode) {
  TestHandle h;
  KROPtr base(MakeBasic(h, 0, SMRReal, 3, 0, {{0, 1, 1, 0.5f, 1}, {0, 1, 1, 0.25f, 2}, {0, 3, 3, 2.f, 2}},
                        {{1, 0.5f}}));
  KROPtr a(KROInputIndexedClass->copy(base.get(), KROInputIndexedClass, h));
  for (int mode : {0, 1, 2}) {
    KROCompleteOptions o;
    KRODefaultCompleteOptions(&o, SMRReal);
    o.mode = mode;
    o.cost = 3.f;
    KROPtr c(KROOptComplete(a.get(), &o));
    EXPECT_EQ(c->cls, &kro_complete_class_rec) << mode;
    EXPECT_EQ(static_cast<KROCompleteData*>(c->data)->kro, a.get());
    EXPECT_EQ(c->cls->final(c.get(), 2), 0.5f);
    EXPECT_EQ(c->cls->final(c.get(), 1), SMRReal->zero);
    EXPECT_EQ(Sought(c.get(), 1, 1), "seek=1\n1:1/0.5 -> 2\n1:1/0.25 -> 3\n") << mode;
    EXPECT_EQ(Sought(c.get(), 1, 2), "seek=1\n2:2/3 -> 0\n") << mode;
    EXPECT_EQ(a->refcount, 2);
  }
  EXPECT_EQ(a->refcount, 1);
}

}  // namespace
