// The mode word across every operation that takes one, by input class: which class
// the result has, whether it is the input object, what happens to the caller's
// reference, and that every mode computes the same machine.
#include "lazy/mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "classes/const.h"
#include "classes/indexed.h"
#include "core/basic.h"
#include "core/semiring.h"
#include "det/arcsum.h"
#include "lazy/arcsort.h"
#include "lazy/project.h"
#include "lazy/quantize.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Basic storage without settype: projection must convert it, the rest run in place.
KROClass no_settype_rec = [] {
  KROClass c = kro_basic_class_rec;
  c.name = "no settype";
  c.settype = kro_error_settype;
  c.cprops = 0;
  return c;
}();

struct Input {
  const char* name;
  std::function<KRO*(SYSHandle*)> make;
  bool start;   // has a start state
  bool sorts;   // the class keeps its own arc order: compare arcs as sets
  // Whether each operation rewrites this class in place in mode 1, in the order of ops.
  std::vector<bool> inplace;
};

struct Op {
  const char* name;
  std::function<KRO*(KRO*, int)> run;
  const char* lazy;  // class of the mode 2 result, NULL when 2 acts as 0
  std::string want;  // the result over the fixture with a start state
};

// Describe with the arc lines of each state sorted.
std::string ArcsAsSets(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  std::vector<std::string> arcs;
  auto flush = [&] {
    std::sort(arcs.begin(), arcs.end());
    for (const std::string& a : arcs) out += a + "\n";
    arcs.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("  ", 0) == 0) {
      arcs.push_back(line);
      continue;
    }
    flush();
    out += line + "\n";
  }
  flush();
  return out;
}

// A transducer with unsorted labels, parallel arcs and costs off the 0.5 grid.
KRO* Fixture(SYSHandle* h, int start) {
  return MakeBasic(h, 1, SMRTropical, 3, start,
                   {{0, 2, 1, 0.75f, 1}, {0, 1, 3, 0.25f, 2}, {0, 1, 3, 0.5f, 2},
                    {1, 0, 2, 1.0f, 2}},
                   {{2, 0.0f}});
}

TEST(Mode, TableByOperationInputClassAndMode) {
  const std::vector<Op> ops = {
      {"project", [](KRO* m, int mode) { return KROProject(m, 1, mode); }, "input project",
       "type 0 start 0\n0 final=Infinity pot=0\n  2:2/0.75 -> 1\n  1:1/0.25 -> 2\n"
       "  1:1/0.5 -> 2\n1 final=Infinity pot=0\n  0:0/1 -> 2\n2 final=0 pot=0\n"},
      {"invert", [](KRO* m, int mode) { return KROInvert(m, mode); }, "invert",
       "type 1 start 0\n0 final=Infinity pot=0\n  1:2/0.75 -> 1\n  3:1/0.25 -> 2\n"
       "  3:1/0.5 -> 2\n1 final=Infinity pot=0\n  2:0/1 -> 2\n2 final=0 pot=0\n"},
      {"arcsort",
       [](KRO* m, int mode) { return KROArcSort(m, KROArcCostCmp, SMRTropical, mode); },
       "arcsort",
       "type 1 start 0\n0 final=Infinity pot=0\n  1:3/0.25 -> 2\n  1:3/0.5 -> 2\n"
       "  2:1/0.75 -> 1\n1 final=Infinity pot=0\n  0:2/1 -> 2\n2 final=0 pot=0\n"},
      {"quantize", [](KRO* m, int mode) { return KROQuantize(m, 0.5f, mode); }, nullptr,
       "type 1 start 0\n0 final=Infinity pot=0\n  2:1/1 -> 1\n  1:3/0.5 -> 2\n"
       "  1:3/0.5 -> 2\n1 final=Infinity pot=0\n  0:2/1 -> 2\n2 final=0 pot=0\n"},
      {"arcsum", [](KRO* m, int mode) { return KROArcSum(m, mode); }, nullptr,
       "type 1 start 0\n0 final=Infinity pot=0\n  1:3/0.25 -> 2\n  2:1/0.75 -> 1\n"
       "1 final=Infinity pot=0\n  0:2/1 -> 2\n2 final=0 pot=0\n"},
  };
  //                                 project invert arcsort quantize arcsum
  const std::vector<Input> inputs = {
      {"basic", [](SYSHandle* h) { return Fixture(h, 0); }, true, false,
       {true, true, true, true, true}},
      {"const",
       [](SYSHandle* h) {
         KROPtr b(Fixture(h, 0));
         return KROConstClass->copy(b.get(), KROConstClass, h);
       },
       true, false, {false, false, false, false, false}},
      // Arc sorting converts it (the class reorders arcs by itself); the arc sum runs in
      // place because its arcs already ascend by input label.
      {"input_indexed",
       [](SYSHandle* h) {
         KROPtr b(Fixture(h, 0));
         return KROInputIndexedClass->copy(b.get(), KROInputIndexedClass, h);
       },
       true, true, {true, true, false, true, true}},
      {"no settype",
       [](SYSHandle* h) {
         KROPtr b(Fixture(h, 0));
         return KROBasicClass->copy(b.get(), &no_settype_rec, h);
       },
       true, false, {false, true, true, true, true}},
      {"no start state", [](SYSHandle* h) { return Fixture(h, -1); }, false, false,
       {true, true, true, true, true}},
  };
  for (const Op& op : ops) {
    for (const Input& in_row : inputs) {
      for (int mode : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(std::string(op.name) + " of " + in_row.name + " in mode " +
                     std::to_string(mode));
        size_t k = &op - ops.data();
        bool inplace = mode == 1 && in_row.inplace[k];
        bool converted = mode == 1 && !in_row.inplace[k];
        bool lazy = mode == 2 && op.lazy;
        TestHandle h;
        KRO* in = in_row.make(h);
        std::string in_class = in->cls->name;
        std::string before = Describe(in);
        KRORetain(in);  // the test's own reference, besides the caller's
        KRO* out = op.run(in, mode);
        ASSERT_NE(out, nullptr);

        EXPECT_EQ(out == in, inplace);
        if (inplace)
          EXPECT_EQ(out->cls->name, in_class);
        else if (lazy && in_row.start)
          EXPECT_STREQ(out->cls->name, op.lazy);
        else
          EXPECT_STREQ(out->cls->name, "basic");
        EXPECT_EQ(in->refcount, lazy && in_row.start ? 3 : converted ? 1 : 2);

        std::string want = op.want;
        if (!in_row.start) {
          want.replace(want.find("start 0"), 7, "start -1");
          if (lazy) want = want.substr(0, want.find('\n') + 1);
        }
        if (in_row.sorts)
          EXPECT_EQ(ArcsAsSets(Describe(out)), ArcsAsSets(want));
        else
          EXPECT_EQ(Describe(out), want);
        if (!inplace) {
          EXPECT_EQ(Describe(in), before);  // the input is never rewritten
        }

        KRORelease(out);
        EXPECT_EQ(in->refcount, mode == 1 ? 1 : 2);
        KRORelease(in);
        if (mode != 1) KRORelease(in);
        EXPECT_EQ(h.live(), 0u);
      }
    }
  }
}

}  // namespace
