// krocompose, krointersect and krodifference: option tables, folds and their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/semiring.h"
#include "ops/compose.h"
#include "shortest/connect.h"
#include "shortest/prune.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/oracle.h"
#include "support/test_handle.h"

namespace {

// Builds a usage text from the program name, its operand synopsis and option lines; every line
// gets its own newline, so the lines passed in must not end in one.
std::string Usage(const std::string& prog, const std::string& synopsis,
                  const std::vector<std::string>& lines) {
  std::string s = "KRO Version 4.0\n\nUsage: " + prog + " [-opts] " + synopsis + "\n    \nOptions:\n";
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Only krocompose lists -r.
const std::string compose_usage =
    Usage("krocompose", "kro1 kro2 ... ",
          {" -c x           prune to threshold of cost x",
           " -d             don't connect output",
           " -m             use matching epsilon filter",
           " -n x           prune to threshold of x # of states",
           " -r             compose in reverse order",
           " -s             use sequencing epsilon filter",
           " -z             use null epsilon filter",
           " -1             compose/connect/prune in one pass",
           " -F file        output KRO file (for non-POSIX systems)",
           " -?             info/options"});
// krointersect has -z but no -r.
const std::string intersect_usage =
    Usage("krointersect", "kro1 kro2 ... ",
          {" -c x           prune to threshold of cost x",
           " -d             don't connect output",
           " -m             use matching epsilon filter",
           " -n x           prune to threshold of x # of states",
           " -s             use sequencing epsilon filter",
           " -z             use null epsilon filter",
           " -1             intersect/connect/prune in one pass",
           " -F file        output KRO file (for non-POSIX systems)",
           " -?             info/options"});
// krodifference has neither -r nor -z and takes exactly two machines.
const std::string difference_usage =
    Usage("krodifference", "kro1 kro2",
          {" -c x           prune to threshold of cost x",
           " -d             don't connect output",
           " -m             use matching epsilon filter",
           " -n x           prune to threshold of x # of states",
           " -s             use sequencing epsilon filter",
           " -1             difference/connect/prune in one pass",
           " -F file        output KRO file (for non-POSIX systems)",
           " -?             info/options"});

struct ComposeTools : testing::Test {
  TestHandle h;
  // a: 1:2 or 1:0 then 0:2; b: 2:3, or eps:3 then 2:eps; c: 3:4 or 3:5.
  KROPtr a{MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 1, 2, 0.5f, 2}, {0, 1, 0, 0.25f, 1}, {1, 0, 2, 0.f, 2}},
                     {{2, 0.f}})};
  KROPtr b{MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 2, 3, 1.f, 2}, {0, 0, 3, 0.f, 1}, {1, 2, 0, 2.f, 2}},
                     {{2, 0.5f}})};
  // Worked costs for a∘b: a's route 1:0 then 0:2 (0.25) meeting b's 2:3 (1, final 0.5) relates 1
  // to 3 at 1.75, while a's direct 1:2 with it costs 2; b's route eps:3 then 2:eps costs 2.5
  // instead of 1.5, adding 1 to each. c then turns 3 into 4 at 0 or 5 at 1.
  KROPtr c{MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 3, 4, 0.f, 1}, {0, 3, 5, 1.f, 2}}, {{1, 0.f}, {2, 0.f}})};
  // p, q, r: the folds pair q's equal input labels in different orders.
  KROPtr p{MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 0.f, 1}}, {{1, 0.f}})};
  // q maps 2 to 7 at 1 or to 6 at 2, and r maps 7 to 1 and 6 to 9, so either fold relates 1 to 1
  // at 1 and 1 to 9 at 2.
  KROPtr q{MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 2, 7, 1.f, 1}, {0, 2, 6, 2.f, 1}}, {{1, 0.f}})};
  KROPtr r{MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 7, 1, 0.f, 1}, {0, 6, 9, 0.f, 1}}, {{1, 0.f}})};
  // acc1 accepts "1 2" at 0.25+0.5+0 = 0.75 and "1 3" at 0.25+1+1.5 = 2.75; acc2 accepts only "1
  // 2", with no weight and one arc per label, as krodifference requires of its second machine. The
  // intersection keeps "1 2" at 0.75, the difference "1 3" at 2.75.
  KROPtr acc1{MakeBasic(h, 0, SMRTropical, 4, 0, {{0, 1, 1, 0.25f, 1}, {1, 2, 2, 0.5f, 2}, {1, 3, 3, 1.f, 3}},
                        {{2, 0.f}, {3, 1.5f}})};
  KROPtr acc2{MakeBasic(h, 0, SMRTropical, 3, 0, {{0, 1, 1, 0.f, 1}, {1, 2, 2, 0.f, 2}}, {{2, 0.f}})};
  // logm differs from the others in its semiring, for the mismatch error.
  KROPtr logm{MakeBasic(h, 0, SMRLog, 2, 0, {{0, 1, 1, 0.f, 1}}, {{1, 0.f}})};
  CliFiles files;

  // Serializes all nine fixtures once; every case that reads inputs gets the whole set.
  void SetUp() override {
    files = {{"a", MachineBytes(a.get())},       {"b", MachineBytes(b.get())},
             {"c", MachineBytes(c.get())},       {"p", MachineBytes(p.get())},
             {"q", MachineBytes(q.get())},       {"r", MachineBytes(r.get())},       {"acc1", MachineBytes(acc1.get())},
             {"acc2", MachineBytes(acc2.get())}, {"log", MachineBytes(logm.get())}};
  }

  // The bytes of the trimmed lazy result, as the programs write it.
  std::string Trimmed(KRO* lazy) {
    // Without -d the programs connect their output, so the expected bytes are the result after
    // KROConnect.
    KROPtr t(KROConnect(lazy, 0));
    return MachineBytes(t.get());
  }
  // Default compose options with mode and filter replaced. The matching filter is the default here
  // and matches the programs run without -s or -z, as the case where -m comes last shows.
  KRO* Lazy(KRO* x, KRO* y, const KROEpsFilter* filter = KROMatchEpsFilt) {
    KROComposeOptions o;
    KRODefaultComposeOptions(&o);
    o.mode = 2;
    o.filter = filter;
    return KROOptCompose(x, y, &o);
  }
};

// The -? cases carry no files, since nothing is read before the usage is printed.
TEST_F(ComposeTools, UsageErrors) {
  RunCliCases({
      {.name = "compose -?", .argv = {"krocompose", "-?"}, .status = 1, .err = compose_usage},
      {.name = "compose with one machine",
       .argv = {"krocompose", "a"},
       .status = 1,
       .err = compose_usage,
       .files = files},
      {.name = "compose unknown letter",
       .argv = {"krocompose", "-q", "a", "b"},
       .status = 1,
       .err = "krocompose: invalid option -- 'q'\n" + compose_usage,
       .files = files},
      {.name = "intersect -?", .argv = {"krointersect", "-?"}, .status = 1, .err = intersect_usage},
      {.name = "intersect has no -r",
       .argv = {"krointersect", "-r", "acc1", "acc2"},
       .status = 1,
       .err = "krointersect: invalid option -- 'r'\n" + intersect_usage,
       .files = files},
      {.name = "difference -?", .argv = {"krodifference", "-?"}, .status = 1,
       .err = difference_usage},
      {.name = "difference has no -z",
       .argv = {"krodifference", "-z", "acc1", "acc2"},
       .status = 1,
       .err = "krodifference: invalid option -- 'z'\n" + difference_usage,
       .files = files},
      {.name = "difference with three machines",
       .argv = {"krodifference", "acc1", "acc2", "acc2"},
       .status = 1,
       .err = difference_usage,
       .files = files},
  });
}

TEST_F(ComposeTools, Folds) {
  // The default-filter reference, reused for the -m, -c Infinity and -F cases.
  KROPtr ab(Lazy(a.get(), b.get()));
  KROPtr pq(Lazy(p.get(), q.get()));
  // left is (p∘q)∘r, the default fold; right below is p∘(q∘r), what -r gives.
  KROPtr left(Lazy(pq.get(), r.get()));
  KROPtr qr(Lazy(q.get(), r.get()));
  KROPtr right(Lazy(p.get(), qr.get()));
  KROPtr abc_in(Lazy(a.get(), b.get()));
  KROPtr abc(Lazy(abc_in.get(), c.get()));
  std::string left_bytes = Trimmed(left.get()), right_bytes = Trimmed(right.get());
  // Both folds give one relation, through differently numbered machines.
  ASSERT_NE(left_bytes, right_bytes);
  // The trimmed bytes are read back so their paths can be enumerated and compared as weighted
  // relations.
  KROPtr lm(MachineFromBytes(left_bytes, h)), rm(MachineFromBytes(right_bytes, h));
  EXPECT_TRUE(SameRelation(Enumerate(lm.get()), Enumerate(rm.get()), SMRTropical));

  KROPtr seq(Lazy(a.get(), b.get(), KROSeqEpsFilt));
  KROPtr null(Lazy(a.get(), b.get(), KRONullEpsFilt));
  KROPtr unconnected(Lazy(a.get(), b.get()));
  // With -d the result is written untrimmed, so its bytes are taken directly.
  std::string unconnected_bytes = MachineBytes(unconnected.get());
  KROPtr onepass_in(Lazy(a.get(), b.get()));
  // -1 expands the result into a basic machine before connecting; release hands the machine over
  // to the conversion.
  KROPtr onepass(KROConvert(onepass_in.release(), KROBasicClass, SMRTropical));
  KROPtr inter(Lazy(acc1.get(), acc2.get()));
  KROPtr inter3_in(Lazy(acc1.get(), acc2.get()));
  // Three machines fold from the left, as in composition.
  KROPtr inter3(Lazy(inter3_in.get(), acc1.get()));
  // The difference is written as returned, not passed through Trimmed.
  KROPtr diff(KRODifference(acc1.get(), acc2.get(), 0));
  // If the two filters gave the same bytes, the -s and -z cases could not tell them apart.
  ASSERT_NE(Trimmed(seq.get()), Trimmed(null.get()));
  // -c Infinity gives unpruned bytes because infinity is the tropical zero, which the programs
  // treat as no threshold.
  RunCliCases({
      {.name = "left fold",
       .argv = {"krocompose", "p", "q", "r"},
       .out = left_bytes,
       .files = files},
      {.name = "right fold",
       .argv = {"krocompose", "-r", "p", "q", "r"},
       .out = right_bytes,
       .files = files},
      {.name = "left fold through epsilons",
       .argv = {"krocompose", "a", "b", "c"},
       .out = Trimmed(abc.get()),
       .files = files},
      {.name = "sequencing filter",
       .argv = {"krocompose", "-s", "a", "b"},
       .out = Trimmed(seq.get()),
       .files = files},
      {.name = "null filter",
       .argv = {"krocompose", "-z", "a", "b"},
       .out = Trimmed(null.get()),
       .files = files},
      {.name = "the last filter letter counts",
       .argv = {"krocompose", "-z", "-m", "a", "b"},
       .out = Trimmed(ab.get()),
       .files = files},
      {.name = "no connection",
       .argv = {"krocompose", "-d", "a", "b"},
       .out = unconnected_bytes,
       .files = files},
      {.name = "one pass",
       .argv = {"krocompose", "-1", "a", "b"},
       .out = Trimmed(onepass.get()),
       .files = files},
      {.name = "a threshold of zero weight is no threshold",
       .argv = {"krocompose", "-c", "Infinity", "a", "b"},
       .out = Trimmed(ab.get()),
       .files = files},
      {.name = "output file",
       .argv = {"krocompose", "-F", "out", "a", "b"},
       .files = files,
       .created = {{"out", Trimmed(ab.get())}}},
      {.name = "intersect",
       .argv = {"krointersect", "acc1", "acc2"},
       .out = Trimmed(inter.get()),
       .files = files},
      {.name = "intersect three",
       .argv = {"krointersect", "acc1", "acc2", "acc1"},
       .out = Trimmed(inter3.get()),
       .files = files},
      {.name = "difference",
       .argv = {"krodifference", "acc1", "acc2"},
       .out = MachineBytes(diff.get()),
       .files = files},
  });
}

TEST_F(ComposeTools, Errors) {
  const std::string bad_cost = "bad cost argument for tropical semiring: '-c abc'\n";
  // The three programs parse -c at different moments: krocompose after the fold with nothing
  // written, krointersect before opening the second file so the missing file is never reported,
  // and krodifference after both files so the open failure wins.
  RunCliCases({
      {.name = "bad cost after the fold",
       .argv = {"krocompose", "-c", "abc", "a", "b"},
       .status = 1,
       .err = "krocompose: " + bad_cost,
       .files = files,
       .absent = {"out"}},
      {.name = "intersect reads the cost before the second file",
       .argv = {"krointersect", "-c", "abc", "acc1", "missing"},
       .status = 1,
       .err = "krointersect: " + bad_cost,
       .files = files},
      {.name = "difference reads the cost after both files",
       .argv = {"krodifference", "-c", "abc", "acc1", "missing"},
       .status = 1,
       .err = "krodifference: ERROR: open failed, file=\"missing\" -- KROLoad.\n",
       .files = files},
      {.name = "different semirings",
       .argv = {"krocompose", "-F", "out", "acc1", "log"},
       .status = 1,
       .err = "krocompose: ERROR: Input KROs have different semirings -- "
              "KROCompose/KROIntersect/KRODifference.\n",
       .files = files,
       .absent = {"out"}},
      {.name = "intersect a transducer",
       .argv = {"krointersect", "acc1", "a"},
       .status = 1,
       .err = "krointersect: ERROR: input KRO's must be acceptors -- KROIntersect.\n",
       .files = files},
      {.name = "difference with a weighted second machine",
       .argv = {"krodifference", "acc2", "acc1"},
       .status = 1,
       .err = "krodifference: ERROR: KRO2 must be a costless, deterministic (epsilon-free) "
              "acceptor -- KRODifference.\n",
       .files = files},
  });
}

}  // namespace

namespace {

// Pruning reads the lazy result (or its expansion with -1) with the cost threshold
// and the state limit; -d does not stop it.
TEST_F(ComposeTools, Pruning) {
  // Expected bytes for a pruned run: KROPrune on the given machine with the threshold and state
  // limit, serialized as returned without a separate connect.
  auto pruned = [&](KRO* lazy, float threshold, int nstates) {
    KROPtr p(KROPrune(lazy, threshold, nstates, 0));
    return MachineBytes(p.get());
  };
  KROPtr ab(Lazy(a.get(), b.get()));
  KROPtr expanded_in(Lazy(a.get(), b.get()));
  // With -1 the expansion is pruned, not the lazy result.
  KROPtr expanded(KROConvert(expanded_in.release(), KROBasicClass, SMRTropical));
  KROPtr inter(Lazy(acc1.get(), acc2.get()));
  KROPtr diff(KRODifference(acc1.get(), acc2.get(), 2));
  // The tropical zero is infinity, so a run with only -n passes it as threshold and only the state
  // limit prunes.
  const float zero = SMRTropical->zero;
  std::string by_cost = pruned(ab.get(), 0.5f, 0x7fffffff);
  // Guarantees 0.5 removes part of a∘b, whose 1:3 routes cost between 1.75 and 3, so the cost case
  // differs from an unpruned run.
  ASSERT_NE(by_cost, Trimmed(ab.get()));
  // "-d -c 0.5" must match "-c 0.5", so -d leaves pruning's output unchanged; intersect prunes at
  // threshold 0, and difference with -n 3 is matched against a difference built with a different
  // last argument.
  RunCliCases({
      {.name = "cost threshold",
       .argv = {"krocompose", "-c", "0.5", "a", "b"},
       .out = by_cost,
       .files = files},
      {.name = "state limit with the zero threshold",
       .argv = {"krocompose", "-n", "2", "a", "b"},
       .out = pruned(ab.get(), zero, 2),
       .files = files},
      {.name = "no connection does not stop pruning",
       .argv = {"krocompose", "-d", "-c", "0.5", "a", "b"},
       .out = by_cost,
       .files = files},
      {.name = "expanded first",
       .argv = {"krocompose", "-1", "-c", "0.5", "a", "b"},
       .out = pruned(expanded.get(), 0.5f, 0x7fffffff),
       .files = files},
      {.name = "intersect",
       .argv = {"krointersect", "-c", "0", "acc1", "acc2"},
       .out = pruned(inter.get(), 0.f, 0x7fffffff),
       .files = files},
      {.name = "difference",
       .argv = {"krodifference", "-n", "3", "acc1", "acc2"},
       .out = pruned(diff.get(), zero, 3),
       .files = files},
  });
}

}  // namespace
