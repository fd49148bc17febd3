/*
 * Tests the indexed family of machine classes: indexed, epsilon and grouped, on both sides or on
 * one, plus the const indexed variants. Small machines from MakeBasic are converted into each
 * class, then checked for arc order, epsilon counts, label seeks, capability words, copies and
 * file round trips. Bytes assembles raw file images, FileBytes and LoadBytes move machines through
 * memory streams, and ArcsOf, Labels and Costs flatten one state's arcs for comparison. Because
 * costs are set to original arc positions, a cost sequence reads as a permutation. Random cases
 * with fixed seeds are checked against counting and grouped-order oracles, and hand-built
 * malformed or unverified files check the exact reader and verifier messages.
 */
#include "classes/indexed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "classes/const.h"
#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Little builder of raw file bytes in host order.
struct Bytes {
  // Accumulated image; every appender returns *this so calls chain into one expression.
  std::string s;
  Bytes& raw(const char* t, size_t n) {
    s.append(t, n);
    return *this;
  }
  // Appends the value's in-memory bytes with no swapping, which is why the image is in host order.
  Bytes& i32(int32_t v) { return raw(reinterpret_cast<const char*>(&v), 4); }
  Bytes& f32(float v) { return raw(reinterpret_cast<const char*>(&v), 4); }
  // Eight bytes: the tag and the class id. FileBytes(...).substr(8) elsewhere strips exactly this
  // header.
  Bytes& header(int32_t id) { return raw("KRO\n", 4).i32(id); }
  // A const body: six words, the state records, then all arcs. Every state gets
  // potential 0 and final 0; states[s] is the arc count of state s.
  Bytes& constbody(int32_t type, int32_t start, const std::vector<std::vector<KROArc>>& states,
                   uint32_t props = 0, uint32_t known = 0) {
    // Total arc count, written as the fourth word before any state record, as the const layout
    // needs.
    int32_t narcs = 0;
    for (auto& st : states) narcs += static_cast<int32_t>(st.size());
    i32(type).i32(static_cast<int32_t>(states.size())).i32(start).i32(narcs);
    i32(static_cast<int32_t>(props)).i32(static_cast<int32_t>(known));
    // Running index of each state's first arc in the flat arc table; states with 3 and 2 arcs get
    // records (3, 0) and (2, 3).
    int32_t first = 0;
    for (auto& st : states) {
      f32(0).f32(0).i32(static_cast<int32_t>(st.size())).i32(first);
      first += static_cast<int32_t>(st.size());
    }
    // Arcs go out state by state in record order, so each state's slice starts at the index its
    // record gave.
    for (auto& st : states)
      for (const KROArc& a : st) i32(a.ilabel).i32(a.olabel).f32(a.cost).i32(a.nextstate);
    return *this;
  }
  // A generic body state: potential 0, final, then its arcs {ilabel, olabel, cost,
  // dest}.
  Bytes& state(float final, const std::vector<KROArc>& arcs) {
    // Unlike constbody, a generic state carries its arcs inline after its count and has no
    // first-arc index.
    f32(0).f32(final).i32(static_cast<int32_t>(arcs.size()));
    for (const KROArc& a : arcs) i32(a.ilabel).i32(a.olabel).f32(a.cost).i32(a.nextstate);
    return *this;
  }
};

// The machine's file image: header and body as KRODump writes them.
std::string FileBytes(KRO* m) {
  // buf and len are valid only after fclose, so the string is built after closing; the stream's
  // buffer is malloc'ed, hence free.
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  KROWriteOptions wo;
  KRODefaultWriteOptions(&wo);
  // The header writer returns the class whose body writer is then used; that class is also passed
  // on to the body writer.
  KROClass* cls = KROHdrWrite(out, m->cls, m->smr, &wo);
  cls->write(out, m, cls, &wo);
  fclose(out);
  std::string s(buf, len);
  free(buf);
  return s;
}

KRO* LoadBytes(const std::string& bytes, SYSHandle* h) {
  // The stream reads the string's own buffer, so bytes must outlive it; the const_cast only
  // satisfies fmemopen's signature, since mode "rb" never writes.
  FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  KRO* m = nullptr;
  // If loading throws, the stream is closed before the exception is passed on, so a failing load
  // leaves no open FILE.
  try {
    m = KROLoadStream(in, "mem", h);
  } catch (...) {
    fclose(in);
    throw;
  }
  fclose(in);
  return m;
}

std::vector<KROArc> ArcsOf(KRO* m, int s) {
  KROArc* a = nullptr;
  // arcs returns the count and points a at the class's array; copying into a vector keeps results
  // stable across later edits to the machine.
  int n = m->cls->arcs(m, s, &a);
  return std::vector<KROArc>(a, a + n);
}

// Labels on a side, or the costs (which the examples make distinct, so they name arcs).
std::vector<int> Labels(const std::vector<KROArc>& arcs, int side) {
  std::vector<int> out;
  // A nonzero side selects output labels.
  for (const KROArc& a : arcs) out.push_back(side ? a.olabel : a.ilabel);
  return out;
}
std::vector<float> Costs(const std::vector<KROArc>& arcs) {
  std::vector<float> out;
  for (const KROArc& a : arcs) out.push_back(a.cost);
  return out;
}

// One state 0 with arcs to state 1 (final). On side 1 the labels sit on the output side
// of a transducer whose input labels are all 9.
KRO* OneState(SYSHandle* h, const std::vector<int>& labels, int side) {
  // Cost i records original position i; labels {3, 0, 2, 0} give costs 0..3, and the indexed order
  // then reads as costs {1, 3, 2, 0}.
  std::vector<ArcSpec> arcs;
  for (size_t i = 0; i < labels.size(); i++) {
    int il = side ? 9 : labels[i];
    arcs.push_back({0, il, labels[i], static_cast<float>(i), 1});
  }
  // The side doubles as the machine type (ArcOrders checks m->type equals it); two states, start
  // 0, state 1 final with weight 0.
  return MakeBasic(h, side, SMRTropical, 2, 0, arcs, {{1, 0.0f}});
}

// One expected row per class: its record, name, numeric id and capability word.
struct ClassRow {
  KROClass* cls;
  const char* name;
  int id;
  uint32_t cprops;  // the whole word once computed
};

const std::vector<ClassRow>& Classes() {
  // Ids 8 to 10 are the three const classes, which IsConst depends on.
  static const std::vector<ClassRow> rows = {
      {&kro_indexed_class_rec, "indexed", 4, 0x6FFEFFF},
      {&kro_input_indexed_class_rec, "input_indexed", 5, 0x6DFEFF7},
      {&kro_output_indexed_class_rec, "output_indexed", 6, 0x6EFEFFB},
      {&kro_epsilon_class_rec, "epsilon", 11, 0x6F7EFFF},
      {&kro_input_epsilon_class_rec, "input_epsilon", 12, 0x6D7EFF7},
      {&kro_output_epsilon_class_rec, "output_epsilon", 13, 0x6E7EFFB},
      {&kro_grouped_class_rec, "grouped", 14, 0x6F7EFFF},
      {&kro_input_grouped_class_rec, "input_grouped", 15, 0x6D7EFF7},
      {&kro_output_grouped_class_rec, "output_grouped", 16, 0x6E7EFFB},
      {&kro_const_indexed_class_rec, "const_indexed", 8, 0x4FFC02F},
      {&kro_const_input_indexed_class_rec, "const_input_indexed", 9, 0x4DFC027},
      {&kro_const_output_indexed_class_rec, "const_output_indexed", 10, 0x4EFC02B},
  };
  return rows;
}

// Asking for every bit must give each class's exact word, and each class must be found again by
// name through KROImportClass.
TEST(Indexed, CapabilityWordsNamesAndIds) {
  for (const ClassRow& r : Classes()) {
    EXPECT_EQ(KROTestClass(r.cls, 0xFFFFFFFF), r.cprops) << r.name;
    EXPECT_STREQ(r.cls->name, r.name);
    EXPECT_EQ(r.cls->id, r.id) << r.name;
    EXPECT_EQ(KROImportClass(r.name, "test"), r.cls) << r.name;
  }
  // The exported class pointers alias the records themselves.
  EXPECT_EQ(KROIndexedClass, &kro_indexed_class_rec);
  EXPECT_EQ(KROOutputGroupedClass, &kro_output_grouped_class_rec);
  EXPECT_EQ(KROConstOutputIndexedClass, &kro_const_output_indexed_class_rec);
}

// Matches exactly the three const rows of Classes().
bool IsConst(KROClass* cls) { return cls->id >= 8 && cls->id <= 10; }

// A method a class lacks fails with a message naming both the method and the class; this covers
// one-side counters, mutators on const classes and seeks on an unindexed iterator.
TEST(Indexed, MissingMethodsReport) {
  TestHandle h;
  DefaultHandleGuard guard(h);  // iterator fillers report through the default handle
  KROPtr src(OneState(h, {1, 0}, 0));
  // KROConvert takes over the reference it is given; retaining first keeps src alive for the later
  // conversions in this test.
  KROPtr in(KROConvert(KRORetain(src.get()), KROInputIndexedClass, SMRTropical));
  EXPECT_EQ(ErrorOf([&] { in->cls->numoutputeps(in.get(), 0); }),
            "no \"numoutputeps\" method specified for KRO class \"input_indexed\"");
  KROArc a = {1, 1, 0, 1};
  EXPECT_EQ(ErrorOf([&] { in->cls->addarcs(in.get(), 0, &a, 1); }),
            "no \"addarcs\" method specified for KRO class \"input_indexed\"");
  KROPtr ci(KROConvert(KRORetain(src.get()), KROConstIndexedClass, SMRTropical));
  EXPECT_EQ(ErrorOf([&] { ci->cls->setarcs(ci.get(), 0, &a, 1); }),
            "no \"setarcs\" method specified for KRO class \"const_indexed\"");
  EXPECT_EQ(ErrorOf([&] { ci->cls->settype(ci.get(), 1); }),
            "no \"settype\" method specified for KRO class \"const_indexed\"");
  EXPECT_EQ(ErrorOf([&] { ci->cls->addstates(ci.get(), 1); }),
            "no \"addstates\" method specified for KRO class \"const_indexed\"");
  EXPECT_EQ(ErrorOf([&] { ci->cls->setstart(ci.get(), 1); }),
            "no \"setstart\" method specified for KRO class \"const_indexed\"");
  KROPtr eps(KROConvert(KRORetain(src.get()), KROEpsilonClass, SMRTropical));
  // The iterator is still closed after its seek failed.
  KROArcs it = eps->cls->arcsopen(eps.get(), 0);
  EXPECT_EQ(ErrorOf([&] { it.acls->seeklabel(&it, 1); }),
            "no \"seeklabel\" method specified for KRO class \"unindexed_arcs\"");
  KROArcsClose(it);
}

// The three orders on one state's arcs, input and output side alike.
TEST(Indexed, ArcOrders) {
  // order lists original positions (costs) in the converted order; neps is the epsilon count on
  // the class's side.
  struct Row {
    const char* name;
    KROClass* cls;
    int side;
    std::vector<int> labels;
    std::vector<float> order;  // the original positions (costs) in the new order
    int neps;
  } rows[] = {
      {"indexed", KROIndexedClass, 0, {3, 0, 2, 0}, {1, 3, 2, 0}, 2},
      {"output_indexed", KROOutputIndexedClass, 1, {3, 0, 2, 0}, {1, 3, 2, 0}, 2},
      {"const_indexed", KROConstIndexedClass, 0, {3, 0, 2, 0}, {1, 3, 2, 0}, 2},
      {"const_output_indexed", KROConstOutputIndexedClass, 1, {3, 0, 2, 0}, {1, 3, 2, 0}, 2},
      {"epsilon", KROEpsilonClass, 0, {3, 0, 2, 0}, {1, 3, 2, 0}, 2},
      {"output_epsilon", KROOutputEpsilonClass, 1, {3, 0, 2, 0}, {1, 3, 2, 0}, 2},
      {"epsilon keeps epsilon order", KROInputEpsilonClass, 0, {4, 0, 5, 0, 0}, {1, 3, 4, 0, 2}, 3},
      {"grouped", KROGroupedClass, 0, {5, 7, 5, 0, 7}, {3, 4, 1, 2, 0}, 1},
      {"input_grouped", KROInputGroupedClass, 0, {5, 7, 5, 0, 7}, {3, 4, 1, 2, 0}, 1},
      {"output_grouped", KROOutputGroupedClass, 1, {5, 7, 5, 0, 7}, {3, 4, 1, 2, 0}, 1},
      {"grouped without epsilons", KROGroupedClass, 0, {2, 1, 2, 3, 1}, {4, 1, 3, 2, 0}, 0},
  };
  // Grouped trace for {5, 7, 5, 0, 7}: epsilon at 3 first; label 7 last appears at 4 and label 5
  // at 2, so group 7 (positions 4, 1) precedes group 5 (2, 0), giving {3, 4, 1, 2, 0}.
  for (const Row& r : rows) {
    TestHandle h;
    KROPtr src(OneState(h, r.labels, r.side));
    KROPtr m(KROConvert(KRORetain(src.get()), r.cls, SMRTropical));
    ASSERT_EQ(m->cls, r.cls) << r.name;
    EXPECT_EQ(Costs(ArcsOf(m.get(), 0)), r.order) << r.name;
    // Picks the epsilon counter on the side the class sorts.
    auto numeps = r.side ? m->cls->numoutputeps : m->cls->numinputeps;
    EXPECT_EQ(numeps(m.get(), 0), r.neps) << r.name;
    EXPECT_EQ(numeps(m.get(), 1), 0) << r.name;
    KROArcs it = m->cls->arcsopen(m.get(), 0);
    // seekeps answers 1 only when epsilons exist and then leaves cur at base; seeknoneps must then
    // land just past the epsilon prefix.
    EXPECT_EQ(it.acls->seekeps(&it), r.neps > 0 ? 1 : 0) << r.name;
    if (r.neps > 0) {
      EXPECT_EQ(it.cur, it.base) << r.name;
    }
    // Every row has a non-epsilon arc, so this seek must succeed.
    ASSERT_EQ(it.acls->seeknoneps(&it), 1) << r.name;
    EXPECT_EQ(it.cur - it.base, r.neps) << r.name;
    KROArcsClose(it);
    // The source is untouched and the rest of the machine came along.
    EXPECT_EQ(Costs(ArcsOf(src.get(), 0)).size(), r.labels.size());
    // Start, final weight and type must carry over unchanged through the conversion.
    EXPECT_EQ(m->cls->start(m.get()), 0);
    EXPECT_EQ(m->cls->final(m.get(), 1), 0.0f);
    EXPECT_EQ(m->type, r.side);
  }
}

// Sorted labels are 0, 0, 2, 3: seeking 2 lands on index 2, the first of its run; 1, -1 and 4 are
// absent; seeking 0 lands on base.
TEST(Indexed, SeekLabelOnTheWorkedExample) {
  TestHandle h;
  KROPtr m(KROConvert(OneState(h, {3, 0, 2, 0}, 0), KROIndexedClass, SMRTropical));
  KROArcs it = m->cls->arcsopen(m.get(), 0);
  ASSERT_EQ(it.acls->seeklabel(&it, 2), 1);
  EXPECT_EQ(it.cur - it.base, 2);
  EXPECT_EQ(KROArcsNext(it)->ilabel, 2);
  EXPECT_EQ(it.acls->seeklabel(&it, 1), 0);
  EXPECT_EQ(it.acls->seeklabel(&it, -1), 0);
  EXPECT_EQ(it.acls->seeklabel(&it, 4), 0);
  ASSERT_EQ(it.acls->seeklabel(&it, 0), 1);
  EXPECT_EQ(it.cur, it.base);
  KROArcsClose(it);
  // A state without arcs answers no to every seek.
  it = m->cls->arcsopen(m.get(), 1);
  EXPECT_EQ(it.acls->seekeps(&it), 0);
  EXPECT_EQ(it.acls->seeknoneps(&it), 0);
  EXPECT_EQ(it.acls->seeklabel(&it, 0), 0);
  EXPECT_EQ(KROArcsNext(it), &KRONoArc);
  KROArcsClose(it);
}

// Label search against a counting oracle, over runs of equal labels and absent labels,
// on both sides.
TEST(Indexed, SeekLabelMatchesAnOracle) {
  // Fixed seed for repeatable cases; n may be 0, so empty states are covered, and a range of 1 to
  // 8 makes runs of equal labels likely.
  std::mt19937 rng(7);
  for (int side : {0, 1}) {
    for (int round = 0; round < 200; round++) {
      TestHandle h;
      int n = static_cast<int>(rng() % 40);
      int range = 1 + static_cast<int>(rng() % 8);
      std::vector<int> labels;
      for (int i = 0; i < n; i++) labels.push_back(static_cast<int>(rng() % range));
      // Odd rounds use the mutable class and even rounds the const one, on the same side.
      KROClass* cls = side ? (round % 2 ? KROOutputIndexedClass : KROConstOutputIndexedClass)
                           : (round % 2 ? KROInputIndexedClass : KROConstInputIndexedClass);
      KROPtr m(KROConvert(OneState(h, labels, side), cls, SMRTropical));
      std::vector<int> got = Labels(ArcsOf(m.get(), 0), side);
      ASSERT_TRUE(std::is_sorted(got.begin(), got.end()));
      KROArcs it = m->cls->arcsopen(m.get(), 0);
      // Labels from -1 to range + 1 probe below, inside and above what was drawn.
      for (int l = -1; l <= range + 1; l++) {
        int want = static_cast<int>(std::count(labels.begin(), labels.end(), l));
        int found = it.acls->seeklabel(&it, l);
        ASSERT_EQ(found, want > 0 ? 1 : 0) << "label " << l;
        if (!found) continue;
        int run = 0;
        // A hit must be the first arc of its run: at base, or preceded by a different label; the
        // loop below then counts the run against the oracle.
        EXPECT_TRUE(it.cur == it.base || (side ? it.cur[-1].olabel : it.cur[-1].ilabel) != l);
        for (KROArc* a = KROArcsNext(it); a != &KRONoArc && (side ? a->olabel : a->ilabel) == l;
             a = KROArcsNext(it))
          run++;
        EXPECT_EQ(run, want) << "label " << l;
      }
      KROArcsClose(it);
    }
  }
}

// The grouped order by its definition: epsilon group first, then groups by decreasing
// position of their last arc, each group's arcs latest first.
std::vector<int> GroupedOracle(const std::vector<int>& labels) {
  // last maps each label to its final position; for {5, 7, 5, 0, 7} it is 5→2, 7→4, 0→3, and the
  // sort yields {3, 4, 1, 2, 0}.
  std::map<int, int> last;
  for (int i = 0; i < static_cast<int>(labels.size()); i++) last[labels[i]] = i;
  std::vector<int> pos(labels.size());
  for (size_t i = 0; i < pos.size(); i++) pos[i] = static_cast<int>(i);
  std::sort(pos.begin(), pos.end(), [&](int a, int b) {
    int la = labels[a], lb = labels[b];
    if ((la == 0) != (lb == 0)) return la == 0;
    if (last[la] != last[lb]) return last[la] > last[lb];
    // Within a group the later position sorts first; positions are distinct, so the comparator is
    // a strict weak order.
    return a > b;
  });
  return pos;
}

TEST(Indexed, GroupedAndEpsilonOrdersMatchAnOracle) {
  std::mt19937 rng(11);
  // Extremes and negatives force the grouped order to treat any int as a label; odd rounds draw
  // from this set.
  const int wild[] = {0, INT_MIN, INT_MAX, -1, -7, 1 << 30, 3, 0x7FFFFFFE};
  for (int round = 0; round < 300; round++) {
    TestHandle h;
    int n = static_cast<int>(rng() % 50);
    std::vector<int> labels;
    for (int i = 0; i < n; i++)
      labels.push_back(round % 2 ? wild[rng() % 8] : static_cast<int>(rng() % 6));
    KROPtr g(KROConvert(OneState(h, labels, 0), KROGroupedClass, SMRTropical));
    std::vector<float> want;
    for (int p : GroupedOracle(labels)) want.push_back(static_cast<float>(p));
    ASSERT_EQ(Costs(ArcsOf(g.get(), 0)), want) << "round " << round;

    // The epsilon class pins only its epsilon prefix to original order; the remaining arcs are
    // checked just as a permutation via the sorted costs.
    KROPtr e(KROConvert(OneState(h, labels, 0), KROEpsilonClass, SMRTropical));
    std::vector<KROArc> got = ArcsOf(e.get(), 0);
    int neps = static_cast<int>(std::count(labels.begin(), labels.end(), 0));
    std::vector<float> epsorder, wanteps;
    for (int i = 0; i < n; i++)
      if (labels[i] == 0) wanteps.push_back(static_cast<float>(i));
    for (int i = 0; i < neps; i++) epsorder.push_back(got[i].cost);
    EXPECT_EQ(epsorder, wanteps) << "round " << round;
    std::vector<float> all = Costs(got);
    std::sort(all.begin(), all.end());
    for (int i = 0; i < n; i++) EXPECT_EQ(all[i], static_cast<float>(i));
    EXPECT_EQ(e->cls->numinputeps(e.get(), 0), neps);
  }
}

// The mutators keep the order and the counts: setarcs re-sorts, addstates adds
// uncounted states, deletestates recounts what the store's deletion left.
TEST(Indexed, MutatorsKeepOrderAndCounts) {
  // Starts from an empty input_indexed machine with no states.
  TestHandle h;
  KROPtr m(KROOptCreate(0, KROInputIndexedClass, SMRTropical, h));
  EXPECT_EQ(m->cls->numstates(m.get()), 0);
  // addstates returns the first new state's id: 0, then 3, for 23 states in all.
  EXPECT_EQ(m->cls->addstates(m.get(), 3), 0);
  EXPECT_EQ(m->cls->addstates(m.get(), 20), 3);  // beyond the first count table
  // Labels 4, 0, 2, 0 sort to 0, 0, 2, 4 with two epsilons; state 22 gets the first three (4, 0,
  // 2) and so one epsilon.
  KROArc arcs[] = {{4, 4, 0, 1}, {0, 0, 1, 2}, {2, 2, 2, 22}, {0, 0, 3, 1}};
  m->cls->setarcs(m.get(), 0, arcs, 4);
  m->cls->setarcs(m.get(), 22, arcs, 3);
  EXPECT_EQ(Labels(ArcsOf(m.get(), 0), 0), (std::vector<int>{0, 0, 2, 4}));
  EXPECT_EQ(m->cls->numinputeps(m.get(), 0), 2);
  EXPECT_EQ(m->cls->numinputeps(m.get(), 22), 1);
  EXPECT_EQ(m->cls->numinputeps(m.get(), 21), 0);

  // The array handed out may come back edited: it is ordered again.
  KROArc* own = nullptr;
  // own is the class's own array; after the label-4 arc is turned to epsilon, setarcs orders it
  // again into 0, 0, 0, 2 with three epsilons.
  int n = m->cls->arcs(m.get(), 0, &own);
  own[3].ilabel = own[3].olabel = 0;
  m->cls->setarcs(m.get(), 0, own, n);
  EXPECT_EQ(Labels(ArcsOf(m.get(), 0), 0), (std::vector<int>{0, 0, 0, 2}));
  EXPECT_EQ(m->cls->numinputeps(m.get(), 0), 3);

  // Deleting state 2 drops the epsilon arcs into it: state 0 keeps two, and state 22,
  // now 21, keeps none of its one.
  int32_t del[] = {2};
  m->cls->deletestates(m.get(), del, 1);
  EXPECT_EQ(m->cls->numstates(m.get()), 22);
  EXPECT_EQ(m->cls->numinputeps(m.get(), 0), 2);
  KROArcs it = m->cls->arcsopen(m.get(), 21);
  EXPECT_EQ(it.acls->seekeps(&it), 0);
  EXPECT_EQ(m->cls->numinputeps(m.get(), 21), 0);
  KROArcsClose(it);
  it = m->cls->arcsopen(m.get(), 0);
  // After the two remaining epsilons, the first non-epsilon arc is the one labelled 2, now
  // pointing at state 21.
  ASSERT_EQ(it.acls->seeknoneps(&it), 1);
  EXPECT_EQ(it.cur - it.base, 2);
  EXPECT_EQ(it.cur->ilabel, 2);
  KROArcsClose(it);

  // A null array with zero arcs empties the state and resets its epsilon count.
  m->cls->setarcs(m.get(), 0, nullptr, 0);
  EXPECT_EQ(m->cls->numinputeps(m.get(), 0), 0);
  m->cls->setstart(m.get(), 21);
  m->cls->setfinal(m.get(), 21, 2.5f);
  m->cls->setpotential(m.get(), 21, 1.5f);
  EXPECT_EQ(m->cls->start(m.get()), 21);
  EXPECT_EQ(m->cls->final(m.get(), 21), 2.5f);
  EXPECT_EQ(m->cls->potential(m.get(), 21), 1.5f);
  m->cls->setsmr(m.get(), SMRLog);
  EXPECT_EQ(m->smr, SMRLog);
  // setsmr must reach the underlying store held in KROIndexData, not just the wrapper.
  EXPECT_EQ(static_cast<KROIndexData*>(m->data)->store->smr, SMRLog);
  m->cls->settype(m.get(), 1);
  EXPECT_EQ(m->type, 1);
  m->cls->setprops(m.get(), 0x1, 0x1);
  uint32_t known = 0;
  EXPECT_EQ(m->cls->props(m.get(), &known) & 0x1, 0x1u);
  EXPECT_EQ(known & 0x1, 0x1u);
}

// Both-side classes refuse transducers with an error naming the class; one-side classes accept
// them and keep type 1.
TEST(Indexed, BothSideClassesTakeOnlyAcceptors) {
  for (KROClass* cls : {KROIndexedClass, KROEpsilonClass, KROGroupedClass}) {
    TestHandle h;
    KROPtr t(OneState(h, {1, 2}, 1));
    EXPECT_EQ(ErrorOf([&] { KRORelease(cls->copy(t.get(), cls, h)); }),
              std::string("KRO must be an acceptor for class \"") + cls->name + "\"");
  }
  for (KROClass* cls : {KROInputIndexedClass, KROOutputEpsilonClass, KROInputGroupedClass}) {
    TestHandle h;
    KROPtr m(KROConvert(OneState(h, {1, 2}, 1), cls, SMRTropical));
    EXPECT_EQ(m->type, 1) << cls->name;
  }
  // A handle whose error returns gets no machine and keeps nothing.
  TestHandle h;
  KROPtr t(OneState(h, {1, 2}, 1));
  size_t before = h.live();
  // An error callback that returns instead of throwing: copy must then give null and release
  // everything it allocated, which h.live() checks.
  h.get()->error = [](SYSHandle*, const char*) {};
  EXPECT_EQ(KROIndexedClass->copy(t.get(), KROIndexedClass, h), nullptr);
  EXPECT_EQ(h.live(), before);
}

// Copies between the classes keep the machine; each class holds its own order.
TEST(Indexed, CopiesBetweenClasses) {
  TestHandle h;
  // Three states with arcs written as {state, ilabel, olabel, cost, dest}; state 2 is final with
  // weight 0.25.
  KROPtr src(MakeBasic(
      h, 0, SMRTropical, 3, 0,
      {{0, 5, 5, 0.5f, 1}, {0, 0, 0, 1, 2}, {0, 5, 5, 2, 2}, {1, 3, 3, 1, 2}, {1, 1, 1, 3, 0}},
      {{2, 0.25f}}));
  // Each KROConvert in the chain consumes m and returns the new machine, so only the last one is
  // released at the end.
  KRO* m = KROConvert(KRORetain(src.get()), KROGroupedClass, SMRTropical);
  for (KROClass* cls :
       {KROOutputIndexedClass, KROInputEpsilonClass, KROIndexedClass, KROOutputGroupedClass}) {
    m = KROConvert(m, cls, SMRTropical);
    ASSERT_EQ(m->cls, cls);
    // The epsilon and grouped orders depend on the order they start from: compare both
    // machines in the one order that does not.
    KROPtr back(KROConvert(KRORetain(m), KROIndexedClass, SMRTropical));
    KROPtr want(KROConvert(KRORetain(src.get()), KROIndexedClass, SMRTropical));
    EXPECT_EQ(Describe(back.get()), Describe(want.get())) << cls->name;
  }
  KRORelease(m);
}

// Write, read back, write again: the header names the class, the body is the store's
// basic body with the arcs in the class's order, and nothing changes on the way.
TEST(Indexed, RoundTrips) {
  for (const ClassRow& r : Classes()) {
    TestHandle h;
    // A class missing one side's epsilon counter sorts a single side and takes a transducer (type
    // 1); both-side classes need an acceptor (type 0).
    int type =
        r.cls->numoutputeps == kro_error_numoutputeps || r.cls->numinputeps == kro_error_numinputeps
            ? 1
            : 0;
    // On either side, state 0 ends up with exactly one epsilon arc, which the last check of the
    // loop relies on.
    KROPtr src(MakeBasic(h, type, SMRTropical, 2, 1,
                         {{0, 3, type ? 6 : 3, 1, 1},
                          {0, 0, 0, 2, 0},
                          {0, 2, 2, 3, 1},
                          {0, 3, 3, 4, 0},
                          {1, 1, type ? 0 : 1, 5, 0}},
                         {{0, 0.5f}}));
    KROPtr m(KROConvert(KRORetain(src.get()), r.cls, SMRTropical));
    std::string bytes = FileBytes(m.get());
    // The body: the store's body of the same machine with the arcs in the class's
    // order.
    std::string want = Bytes().header(r.id).s;
    // The const body is built by hand: six words, state 0 (final 0.5, four arcs from index 0),
    // state 1 (final INFINITY, one arc from index 4), then the arcs in class order.
    if (IsConst(r.cls)) {
      uint32_t known = 0;
      // The property words are written into the const body, so they are taken from the converted
      // machine.
      uint32_t props = m->cls->props(m.get(), &known);
      Bytes b;
      b.i32(type).i32(2).i32(1).i32(5).i32(static_cast<int32_t>(props));
      b.i32(static_cast<int32_t>(known));
      b.f32(0).f32(0.5f).i32(4).i32(0).f32(0).f32(INFINITY).i32(1).i32(4);
      for (int s = 0; s < 2; s++)
        for (const KROArc& a : ArcsOf(m.get(), s))
          b.i32(a.ilabel).i32(a.olabel).f32(a.cost).i32(a.nextstate);
      want += b.s;
    } else {
      // For the other classes, the expected body is that of a basic machine holding the
      // class-ordered arcs, minus its 8-byte header.
      KROPtr ordered(MakeBasic(h, type, SMRTropical, 2, 1, {}, {{0, 0.5f}}));
      for (int s = 0; s < 2; s++) {
        std::vector<KROArc> a = ArcsOf(m.get(), s);
        ordered->cls->setarcs(ordered.get(), s, a.data(), static_cast<int>(a.size()));
      }
      want += FileBytes(ordered.get()).substr(8);
    }
    EXPECT_EQ(bytes, want) << r.name;

    // Reading back must give the same class and machine, and writing again must reproduce the
    // bytes exactly.
    KROPtr back(LoadBytes(bytes, h));
    ASSERT_EQ(back->cls, r.cls) << r.name;
    EXPECT_EQ(Describe(back.get()), Describe(m.get())) << r.name;
    EXPECT_EQ(FileBytes(back.get()), bytes) << r.name;
    bool input = r.cls->numinputeps != kro_error_numinputeps;
    auto numeps = input ? back->cls->numinputeps : back->cls->numoutputeps;
    EXPECT_EQ(numeps(back.get(), 0), 1) << r.name;
  }
}

TEST(Indexed, MalformedFilesEndInCleanErrors) {
  auto arcs = [](std::vector<int> il, std::vector<int> ol) {
    std::vector<KROArc> out;
    for (size_t i = 0; i < il.size(); i++) out.push_back({il[i], ol[i], static_cast<float>(i), 0});
    return out;
  };
  // One-state file: header, type, one state, start 0, then the state's arcs, all pointing at state
  // 0 with costs equal to positions.
  auto one = [&](int id, int type, std::vector<int> il, std::vector<int> ol) {
    // A generic body has no arc total, unlike constbody: type, state count and start come before
    // the state records.
    return Bytes().header(id).i32(type).i32(1).i32(0).state(0, arcs(il, ol)).s;
  };
  auto order = [](const char* cls, const char* reader) {
    return std::string("arcs not in the order of class \"") + cls +
           "\" at state 0, file=\"mem\" -- " + reader;
  };
  // Each row pairs a file image with the exact text ErrorOf must catch.
  struct Row {
    const char* name;
    std::string bytes;
    std::string message;
  } rows[] = {
      {"transducer as indexed", one(4, 1, {1, 2}, {2, 1}),
       "KRO must be an acceptor for class \"indexed\""},
      {"transducer as grouped", one(14, 1, {1}, {2}),
       "KRO must be an acceptor for class \"grouped\""},
      {"indexed out of order", one(4, 0, {2, 1}, {2, 1}), order("indexed", "input_indexed_read")},
      {"input_indexed out of order", one(5, 1, {0, 3, 2}, {9, 1, 2}),
       order("input_indexed", "input_indexed_read")},
      {"output_indexed sorted on the wrong side", one(6, 1, {1, 2, 3}, {3, 2, 1}),
       order("output_indexed", "output_indexed_read")},
      {"epsilon after a label", one(11, 0, {0, 4, 0}, {0, 4, 0}), order("epsilon", "epsilon_read")},
      {"output_epsilon after a label", one(13, 1, {0, 0}, {3, 0}),
       order("output_epsilon", "epsilon_read")},
      {"grouped label comes back", one(14, 0, {5, 7, 5}, {5, 7, 5}),
       order("grouped", "grouped_read")},
      {"grouped epsilon group not first", one(15, 1, {5, 0}, {1, 1}),
       order("input_grouped", "grouped_read")},
      {"grouped huge label comes back", one(16, 1, {1, 1, 1}, {INT_MAX, 0x7FFF0000, INT_MAX}),
       order("output_grouped", "grouped_read")},
      {"const_input_indexed out of order",
       Bytes().header(9).constbody(1, 0, {{{1, 1, 0, 0}, {3, 1, 0, 0}, {2, 1, 0, 0}}}).s,
       order("const_input_indexed", "const_input_indexed_read")},
      {"const_output_indexed out of order",
       Bytes().header(10).constbody(1, 0, {{}, {{1, 1, 0, 0}, {1, 0, 0, 1}}}).s,
       "arcs not in the order of class \"const_output_indexed\" at state 1, file=\"mem\" -- "
       "const_output_indexed_read"},
      {"const_indexed transducer", Bytes().header(8).constbody(1, 0, {{{1, 2, 0, 0}}}).s,
       "KRO must be an acceptor for class \"const_indexed\""},
      {"const_indexed acceptor with unequal labels",
       Bytes().header(8).constbody(0, 0, {{{1, 1, 0, 0}, {2, 5, 0, 0}}}).s,
       "acceptor input arc label 2 and output arc label 5 do not match from state 0, arc 1, "
       "file=\"mem\" -- const_input_indexed_read"},
      {"indexed acceptor with unequal labels", one(4, 0, {1, 2}, {1, 3}),
       "acceptor input arc label 2 and output arc label 3 do not match from state 0, arc 1, "
       "source=\"mem\" -- KROVerify"},
      {"negative label", one(5, 1, {-4, 2}, {1, 1}),
       "bad input arc label, -4, from state 0, arc 0, source=\"mem\" -- "
       "KROVerify"},
      {"truncated body", one(12, 0, {0, 1}, {0, 1}).substr(0, 40),
       "read failed, file=\"mem\" -- KROLoad"},
      {"no body", Bytes().header(15).s, "read failed, file=\"mem\" -- KROLoad"},
      {"lying state count", Bytes().header(4).i32(0).i32(1000).i32(0).s,
       "read failed, file=\"mem\" -- KROLoad"},
      {"lying arc count", Bytes().header(14).i32(0).i32(1).i32(0).f32(0).f32(0).i32(0x7FFFFFF0).s,
       "read failed, file=\"mem\" -- KROLoad"},
      {"bad destination", Bytes().header(6).i32(1).i32(1).i32(0).state(0, {{1, 1, 0, 5}}).s,
       "bad destination state, 5, from state 0, arc 0, source=\"mem\" -- "
       "KROVerify"},
      {"second state out of order",
       Bytes()
           .header(5)
           .i32(0)
           .i32(2)
           .i32(0)
           .state(0, {{1, 1, 0, 1}})
           .state(0, {{3, 3, 0, 0}, {2, 2, 0, 1}})
           .s,
       "arcs not in the order of class \"input_indexed\" at state 1, "
       "file=\"mem\" -- "
       "input_indexed_read"},
  };
  for (const Row& r : rows) {
    TestHandle h;
    // The guard also routes the default handle to h, so ErrorOf sees the message whichever handle
    // the failing code uses.
    DefaultHandleGuard guard(h);
    EXPECT_EQ(ErrorOf([&] { KRORelease(LoadBytes(r.bytes, h)); }), r.message) << r.name;
  }
}

// Without verification a basic store is still checked for order, and any label value is
// fine for the grouped order's table.
TEST(Indexed, UnverifiedReadsStillCheckTheOrder) {
  TestHandle h;
  KROReadOptions ro;
  KRODefaultReadOptions(&ro);
  // With flags 0 the verifier is off; the grouped reader's own order check must still fire.
  ro.flags = 0;
  ro.byteorder = 1;
  ro.handle = h;
  ro.source = "mem";
  auto read = [&](const std::string& body) {
    FILE* in = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
    KRO* m = nullptr;
    std::string err =
        ErrorOf([&] { m = KROGroupedClass->read(in, KROGroupedClass, SMRTropical, &ro); });
    fclose(in);
    KRORelease(m);
    return err;
  };
  // Epsilon first, the INT_MIN pair kept together, then -3 and INT_MAX once each, so every group
  // is contiguous.
  std::vector<KROArc> good = {{0, 0, 0, 0},
                              {INT_MIN, INT_MIN, 0, 0},
                              {INT_MIN, INT_MIN, 0, 0},
                              {-3, -3, 0, 0},
                              {INT_MAX, INT_MAX, 0, 0}};
  // An empty message means the read succeeded.
  EXPECT_EQ(read(Bytes().i32(0).i32(1).i32(0).state(0, good).s), "");
  std::vector<KROArc> bad = good;
  // Another INT_MIN after other labels makes that group come back, which the order check rejects.
  bad.push_back({INT_MIN, INT_MIN, 0, 0});
  EXPECT_EQ(read(Bytes().i32(0).i32(1).i32(0).state(0, bad).s),
            "arcs not in the order of class \"grouped\" at state 0, "
            "file=\"mem\" -- grouped_read");
}

// A const-indexed file from a regular file is mapped; from a stream it is read. Both
// give the same machine, searchable without touching the (read-only) block.
TEST(Indexed, ConstIndexedMappedAndRead) {
  TestHandle h;
  // A three-state transducer; state 0's input labels 4, 0, 2 become 0, 2, 4 in the const input
  // order.
  KROPtr src(MakeBasic(h, 1, SMRTropical, 3, 0,
                       {{0, 4, 1, 0.5f, 1}, {0, 0, 2, 1, 2}, {0, 2, 3, 2, 2}, {1, 2, 0, 3, 0}},
                       {{2, 0.25f}}));
  KROPtr m(KROConvert(KRORetain(src.get()), KROConstInputIndexedClass, SMRTropical));
  // mkstemp only reserves a unique path; the descriptor is closed because KRODump opens the file
  // by name.
  char path[] = "/tmp/kro_indexed_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(KRODump(path, m.get()), 0);
  KROPtr mapped(KROOptLoad(path, h));
  // Unlinking right after loading leaves the loaded machine to work without the file.
  unlink(path);
  KROPtr read(LoadBytes(FileBytes(m.get()), h));
  // Reaches the const store's map field: a stream load sets it to DST_MEMMAP_READ and a file load
  // does not.
  auto block = [](KRO* k) {
    KRO* st = static_cast<KROIndexData*>(k->data)->store;
    return static_cast<KROConstData*>(st->data)->map->map;
  };
  EXPECT_NE(block(mapped.get()), DST_MEMMAP_READ);
  EXPECT_EQ(block(read.get()), DST_MEMMAP_READ);
  for (KRO* k : {mapped.get(), read.get()}) {
    ASSERT_EQ(k->cls, KROConstInputIndexedClass);
    EXPECT_EQ(Describe(k), Describe(m.get()));
    EXPECT_EQ(k->cls->numinputeps(k, 0), 1);
    KROArcs it = k->cls->arcsopen(k, 0);
    // Seeking input 2 lands on the arc whose output is 3; input 3 is absent; the non-epsilon arcs
    // start at index 1.
    ASSERT_EQ(it.acls->seeklabel(&it, 2), 1);
    EXPECT_EQ(it.cur->olabel, 3);
    EXPECT_EQ(it.acls->seeklabel(&it, 3), 0);
    ASSERT_EQ(it.acls->seeknoneps(&it), 1);
    EXPECT_EQ(it.cur - it.base, 1);
    KROArcsClose(it);
    k->cls->setsmr(k, SMRLog);
    EXPECT_EQ(k->smr, SMRLog);
    // In const order the output labels read 2, 3, 1; each is its own group, and ordering by latest
    // position gives 1, 3, 2.
    KROPtr g(KROConvert(KRORetain(k), KROOutputGroupedClass, SMRLog));
    EXPECT_EQ(Labels(ArcsOf(g.get(), 0), 1), (std::vector<int>{1, 3, 2}));  // latest group first
  }
}

// Property words that claim what does not hold change nothing that these classes do.
TEST(Indexed, LyingPropertyWordsAreHarmless) {
  TestHandle h;
  DefaultHandleGuard guard(h);
  // A cycle with epsilons, claimed acyclic, epsilon-free, sorted and deterministic.
  std::string bytes =
      Bytes()
          .header(8)
          .constbody(0, 0,
                     {{{0, 0, 0, 1}, {0, 0, 1, 1}, {3, 3, 0, 0}, {3, 3, 1, 1}}, {{0, 0, 0, 0}}},
                     0x1FFFFF, 0x1FFFFF)
          .s;
  // A const_indexed acceptor: state 0 has two epsilon arcs and two arcs labelled 3, and state 1
  // has one epsilon arc back to 0.
  KROPtr m(LoadBytes(bytes, h));
  uint32_t known = 0;
  EXPECT_EQ(m->cls->props(m.get(), &known), 0x1FFFFFu);  // taken as it stands
  EXPECT_EQ(m->cls->numinputeps(m.get(), 0), 2);
  EXPECT_EQ(m->cls->numoutputeps(m.get(), 1), 1);
  KROArcs it = m->cls->arcsopen(m.get(), 0);
  ASSERT_EQ(it.acls->seeklabel(&it, 3), 1);
  EXPECT_EQ(it.cur - it.base, 2);
  KROArcsClose(it);
  // Every conversion keeps all four arcs and round-trips, and the original bytes come out
  // unchanged at the end.
  for (KROClass* cls : {KROGroupedClass, KROEpsilonClass, KROIndexedClass, KROBasicClass}) {
    KROPtr c(KROConvert(KRORetain(m.get()), cls, SMRTropical));
    EXPECT_EQ(c->cls->numarcs(c.get(), 0), 4) << cls->name;
    KROPtr back(LoadBytes(FileBytes(c.get()), h));
    EXPECT_EQ(Describe(back.get()), Describe(c.get())) << cls->name;
  }
  EXPECT_EQ(FileBytes(m.get()), bytes);
}

// Unverified, a const body is taken as it stands: a search over arcs out of order may
// miss, but stays within the state's arcs.
TEST(Indexed, UnverifiedConstBodiesStayInBounds) {
  TestHandle h;
  KROReadOptions ro;
  KRODefaultReadOptions(&ro);
  // Verification is off, so the out-of-order input labels 5, 1, 3 are loaded as they stand.
  ro.flags = 0;
  ro.byteorder = 1;
  ro.handle = h;
  std::string body =
      Bytes().constbody(1, 0, {{{5, 0, 0, 0}, {1, 0, 0, 0}, {3, 0, 0, 0}}, {{7, 7, 0, 0}}}).s;
  // Since C++17 body.data() is non-const, so no cast is needed here.
  FILE* in = fmemopen(body.data(), body.size(), "rb");
  KROPtr m(KROConstInputIndexedClass->read(in, KROConstInputIndexedClass, SMRTropical, &ro));
  fclose(in);
  ASSERT_NE(m.get(), nullptr);
  for (int s = 0; s < 2; s++) {
    KROArcs it = m->cls->arcsopen(m.get(), s);
    for (int l = -2; l < 9; l++)
      if (it.acls->seeklabel(&it, l)) {
        EXPECT_GE(it.cur, it.base);
        EXPECT_LT(it.cur, it.end);
        EXPECT_EQ(it.cur->ilabel, l);
      }
    KROArcsClose(it);
  }
}

}  // namespace
