// Archives: KROArchiveRead and KROArchiveWrite over files and pipes with members of
// every stored class, their malformed inputs, and the programs kroarchiveinfo,
// kroarchivesplit and kroarchiveapply as tables of command lines.
#include "tools/lib/archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/cli.h"
#include "support/files.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// The stored classes a member may have; const members are mapped from a file.
const char* const member_classes[] = {
    "basic",         "const",          "const_indexed", "const_input_indexed",
    "const_output_indexed", "indexed", "input_indexed", "output_indexed",
    "epsilon",       "input_epsilon",  "output_epsilon", "grouped",
    "input_grouped", "output_grouped",
};

// Every test gets a fresh TestHandle, installed as the default handle for the archive code. h is
// declared first, so the guard is built after it and restores the old handle before h goes away.
// Errors reported through the default handle thus throw KroError, which ErrorOf turns into a
// message.
struct ArchiveTest : testing::Test {
  TestHandle h;
  DefaultHandleGuard guard{h};

  // Machine i of a small family: transducers and acceptors, with and without arcs.
  KRO* sample(int i, SMR* smr = SMRTropical) {
    // i % 4 picks one of four shapes: a three-state transducer with three arcs, a two-state
    // acceptor with two parallel arcs, a single final state without arcs, and a machine with no
    // states and no start.
    switch (i % 4) {
      case 0: return MakeBasic(h, 1, smr, 3, 0, {{0, 5, 6, 2.5f, 1}, {1, 0, 2, 1, 2}, {0, 3, 3, 0, 2}}, {{2, 0.5f}});
      case 1: return MakeBasic(h, 0, smr, 2, 0, {{0, 3, 3, 1, 1}, {0, 2, 2, 0.25f, 1}}, {{1, 0}});
      case 2: return MakeBasic(h, 0, smr, 1, 0, {}, {{0, 0}});
      default: return MakeBasic(h, 0, smr, 0, -1, {}, {});
    }
  }
  // KROConvert into the class named by cls; the mixed-class test catches KroError from it when a
  // class refuses the machine.
  KRO* in_class(KRO* m, const char* cls) { return KROConvert(m, KROImportClass(cls, "test"), m->smr); }

  // Reads every machine of fp and describes it with its class and semiring.
  std::vector<std::string> read_all(FILE* fp, const char* source) {
    std::vector<std::string> got;
    // Members are numbered from 1, the number the reader puts into its messages. A null result
    // ends the list, which the empty-stream case shows is how a clean end of input reads.
    for (int n = 1;; n++) {
      KROPtr m(KROArchiveRead(fp, source, n));
      if (!m.get()) break;
      got.push_back(std::string(m->cls->name) + "/" + m->smr->name + " " + Describe(m.get()));
    }
    return got;
  }
};

TEST_F(ArchiveTest, MixedClassesReadBackFromFilesAndPipes) {
  // Every class, every machine shape, two semirings; each member at the position its
  // predecessors leave, so mapped const bodies start at various offsets.
  TempPath file;
  // want is filled only for members that were converted and written, in the order the readers must
  // return them.
  std::vector<std::string> want;
  {
    FILE* out = fopen(file.path.c_str(), "wb");
    int n = 1;
    for (const char* cls : member_classes) {
      for (int i = 0; i < 4; i++) {
        // Only sample 1 uses the log semiring, so the descriptions also check that the semiring
        // name survives.
        SMR* smr = i == 1 ? SMRLog : SMRTropical;
        KROPtr m;
        try {
          m.reset(in_class(sample(i, smr), cls));
        } catch (const KroError&) {
          continue;  // an acceptor-only class given a transducer
        }
        want.push_back(std::string(m->cls->name) + "/" + smr->name + " " + Describe(m.get()));
        EXPECT_EQ(KROArchiveWrite(out, m.get(), "out", n++), 0) << cls;
      }
    }
    ASSERT_EQ(fclose(out), 0);
  }
  // More than 40 of the 56 class-and-shape pairs must have converted.
  ASSERT_GT(want.size(), 40u);
  {
    FILE* in = fopen(file.path.c_str(), "rb");
    EXPECT_EQ(read_all(in, "file"), want);
    fclose(in);
  }
  {
    // cat through popen gives a stream that cannot seek or be mapped, so the same members must
    // read without either.
    FILE* in = popen(("cat " + file.path).c_str(), "r");
    EXPECT_EQ(read_all(in, "pipe"), want);
    pclose(in);
  }
  // Two machine files one after the other form an archive of two machines.
  KROPtr a(sample(0)), b(in_class(sample(1), "const"));
  std::string two = MachineBytes(a.get()) + MachineBytes(b.get());
  // fmemopen gives a stream with no file behind it.
  FILE* in = fmemopen(two.data(), two.size(), "rb");
  EXPECT_EQ(read_all(in, "mem").size(), 2u);
  fclose(in);
  char nothing[1];
  in = fmemopen(nothing, 0, "rb");
  EXPECT_EQ(read_all(in, "empty").size(), 0u);
  fclose(in);
}

TEST_F(ArchiveTest, DamagedMembersFailAfterTheGoodOnes) {
  // Each row is one good member followed by a damaged one. The first must still read in full, and
  // the second must throw the exact message naming source SRC and member 2. Every row is read both
  // from a file and from a pipe.
  KROPtr basic(sample(0)), konst(in_class(sample(0), "const")), indexed(in_class(sample(1), "indexed"));
  const std::string good = MachineBytes(basic.get());
  const std::string c = MachineBytes(konst.get()), x = MachineBytes(indexed.get());
  // Bodies cut short fail as reads, while anything without a whole valid header fails as a header.
  // The lying rows splice replacement bytes into a real member's header.
  struct Row {
    const char* name;
    std::string second;  // what follows one good machine
    std::string error;
  } rows[] = {
      {"truncated basic body", good.substr(0, good.size() - 3),
       "read failed, source=\"SRC, kro=2\""},
      {"truncated const body", c.substr(0, c.size() - 1), "read failed, source=\"SRC, kro=2\""},
      {"const header only", c.substr(0, 32), "read failed, source=\"SRC, kro=2\""},
      {"truncated indexed body", x.substr(0, x.size() - 20), "read failed, source=\"SRC, kro=2\""},
      {"header cut short", good.substr(0, 6), "bad KRO header, source=\"SRC, kro=2\""},
      {"garbage header", "garbage", "bad KRO header, source=\"SRC, kro=2\""},
      {"one stray byte", "K", "bad KRO header, source=\"SRC, kro=2\""},
      {"unknown class id", std::string("KRO\n\x63\0\0\0", 8), "bad KRO header, source=\"SRC, kro=2\""},
      // Counts far beyond the bytes sent: no allocation or mapping of their size.
      {"lying const counts",
       c.substr(0, 12) + std::string("\x7f\xff\xff\x7f\0\0\0\0\x7f\xff\xff\x7f", 12) + c.substr(24, 8),
       "read failed, source=\"SRC, kro=2\""},
      {"lying basic state count",
       good.substr(0, 12) + std::string("\xff\xff\xff\x7f\0\0\0\0", 8),
       "read failed, source=\"SRC, kro=2\""},
  };
  for (const Row& row : rows) {
    const std::string bytes = good + row.second;
    TempPath file;
    file.write(bytes);
    for (bool pipe : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (pipe ? " (pipe)" : " (file)"));
      FILE* in = pipe ? popen(("cat " + file.path).c_str(), "r") : fopen(file.path.c_str(), "rb");
      // Both reads share the stream, so member 2 starts where member 1 stopped reading.
      KROPtr first(KROArchiveRead(in, "SRC", 1));
      EXPECT_EQ(Describe(first.get()), Describe(basic.get()));
      // If the read returns a machine instead of throwing, KROPtr frees it and err stays empty,
      // failing the comparison.
      std::string err = ErrorOf([&] { KROPtr m(KROArchiveRead(in, "SRC", 2)); });
      EXPECT_EQ(err, row.error);
      pipe ? pclose(in) : fclose(in);
    }
  }
}

// A member is read by what it holds, not by the rest of the file: members followed by
// a terabyte (a sparse file of zeros) read without reserving memory for it, and the
// zeros after them are a bad header.
TEST_F(ArchiveTest, MembersOfALongFileReserveOnlyWhatTheyHold) {
  KROPtr basic(sample(0)), acceptor(sample(1));
  TempPath file;
  file.write(MachineBytes(basic.get()) + MachineBytes(acceptor.get()));
  // truncate extends the file to 2^40 bytes; the extension is a hole that reads as zeros.
  ASSERT_EQ(truncate(file.path.c_str(), static_cast<off_t>(1) << 40), 0);
  FILE* in = fopen(file.path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // Both good reads run inside one ErrorOf, so any throw from them shows as a non-empty err.
  std::string err = ErrorOf([&] {
    KROPtr first(KROArchiveRead(in, "SRC", 1));
    EXPECT_EQ(Describe(first.get()), Describe(basic.get()));
    KROPtr second(KROArchiveRead(in, "SRC", 2));
    EXPECT_EQ(Describe(second.get()), Describe(acceptor.get()));
  });
  EXPECT_EQ(err, "");
  // Member 3 starts in the zeros and must fail on its header.
  EXPECT_EQ(ErrorOf([&] { KROPtr m(KROArchiveRead(in, "SRC", 3)); }),
            "bad KRO header, source=\"SRC, kro=3\"");
  fclose(in);
}

TEST_F(ArchiveTest, WriteFailuresAndLabels) {
  KROPtr m(sample(0));
  // /dev/full fails every write for lack of space.
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Unbuffered, so the write fails inside KROArchiveWrite itself rather than at a later flush.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(ErrorOf([&] { KROArchiveWrite(full, m.get(), "full", 7); }),
            "write failed, source=\"full, kro=7\"");
  fclose(full);
  // A pass flushes: a buffered stream fails at the flush, with the same message.
  full = fopen("/dev/full", "wb");
  EXPECT_EQ(ErrorOf([&] { KROArchivePass(full, m.get(), "full", 2); }),
            "write failed, source=\"full, kro=2\"");
  fclose(full);

  char buf[40];
  EXPECT_STREQ(kro_archive_label(buf, sizeof buf, "in", 12), "in, kro=12");
  // The smallest int prints whole; it is written as -2147483647 - 1 because 2147483648 is not an
  // int literal.
  EXPECT_STREQ(kro_archive_label(buf, sizeof buf, "in", -2147483647 - 1), "in, kro=-2147483648");
  // A source longer than the buffer is cut; the number is always whole.
  EXPECT_STREQ(kro_archive_label(buf, sizeof buf, std::string(100, 's').c_str(), 2147483647),
               (std::string(23, 's') + ", kro=2147483647").c_str());
}

// --- Programs ------------------------------------------------------------------------

std::string info_summary(int acceptors, int transducers, long states, long arcs) {
  // Builds the four summary lines with their fixed padding and tabs.
  char buf[256];
  snprintf(buf, sizeof buf,
           "# of acceptors          \t%d\n# of transducers        \t%d\n"
           "total # of states       \t%ld\ntotal # of arcs         \t%ld\n",
           acceptors, transducers, states, arcs);
  return buf;
}

TEST_F(ArchiveTest, ArchiveInfo) {
  KROPtr t(sample(0)), a(in_class(sample(1), "const")), e(sample(2));
  // Three members: a transducer of 3 states and 3 arcs, a const acceptor of 2 and 2, and an
  // acceptor of 1 state and no arcs. The totals are therefore 2 acceptors, 1 transducer, 6 states
  // and 5 arcs.
  const std::string archive = MachineBytes(t.get()) + MachineBytes(a.get()) + MachineBytes(e.get());
  // A header cut short after a good member.
  const std::string damaged = MachineBytes(t.get()) + "KRO\n";
  const std::string usage =
      "Usage: kroarchiveinfo [-opts] [kro_archive]\n    \nOptions:\n"
      " -p             send info to stderr, input to stdout\n"
      " -v             verbose\n"
      " -?             info/options\n";
  const std::string verbose =
      "kro =      1:    # of states =      3,     # of arcs =      3\n"
      "kro =      2:    # of states =      2,     # of arcs =      2\n"
      "kro =      3:    # of states =      1,     # of arcs =      0\n";
  const std::string sum = info_summary(2, 1, 6, 5);
  const CliFiles files = {{"ar", archive}, {"damaged", damaged}};
  // -p copies the archive to standard output and moves the summary to standard error, -v adds one
  // line per member on standard error, and a dash is opened as a file name. With a damaged member,
  // the lines for earlier members still appear but no summary does.
  RunCliCases({
      {.name = "file", .argv = {"kroarchiveinfo", "ar"}, .out = sum, .files = files},
      {.name = "stdin", .argv = {"kroarchiveinfo"}, .input = archive, .out = sum},
      {.name = "dash is a file name", .argv = {"kroarchiveinfo", "-"}, .status = 1,
       .err = "can't open \"-\"\n"},
      {.name = "empty archive", .argv = {"kroarchiveinfo"}, .out = info_summary(0, 0, 0, 0)},
      {.name = "verbose", .argv = {"kroarchiveinfo", "-v", "ar"}, .out = sum, .err = verbose,
       .files = files},
      {.name = "pass through", .argv = {"kroarchiveinfo", "-p", "ar"}, .out = archive, .err = sum,
       .files = files},
      {.name = "pass through verbose", .argv = {"kroarchiveinfo", "-vp"}, .input = archive,
       .out = archive, .err = verbose + sum},
      {.name = "damaged second machine", .argv = {"kroarchiveinfo", "-v", "damaged"}, .status = 1,
       .err = "kro =      1:    # of states =      3,     # of arcs =      3\n"
              "kroarchiveinfo: ERROR: bad KRO header, source=\"damaged, kro=2\".\n",
       .files = files},
      {.name = "missing file", .argv = {"kroarchiveinfo", "nosuch"}, .status = 1,
       .err = "can't open \"nosuch\"\n"},
      {.name = "-?", .argv = {"kroarchiveinfo", "-?"}, .status = 1, .err = usage},
      {.name = "unknown option", .argv = {"kroarchiveinfo", "-x", "ar"}, .status = 1,
       .err = "kroarchiveinfo: invalid option -- 'x'\n" + usage, .files = files},
      {.name = "two archives", .argv = {"kroarchiveinfo", "ar", "ar"}, .status = 1, .err = usage,
       .files = files},
  });
  // From a pipe, a const member is read rather than mapped.
  ChildResult r = RunCommand(std::string(KRO_BIN_DIR) + "/kroarchiveinfo -p", archive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, archive);
  EXPECT_EQ(r.err, sum);
  // Passing on to a full device fails at the first machine, before any summary.
  r = RunCommand("exec " + std::string(KRO_BIN_DIR) + "/kroarchiveinfo -p > /dev/full", archive);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(KRO_BIN_DIR) +
                       "/kroarchiveinfo: ERROR: write failed, source=\"stdout, kro=1\".\n");
}

TEST_F(ArchiveTest, ArchiveSplit) {
  KROPtr t(sample(0)), a(in_class(sample(1), "const")), e(sample(2));
  const std::string m1 = MachineBytes(t.get()), m2 = MachineBytes(a.get()), m3 = MachineBytes(e.get());
  const std::string archive = m1 + m2 + m3;
  const std::string usage =
      "Usage: kroarchivesplit [-opts] [kro_archive]\n\nReturns:\n"
      " <root_name>0001.kro, <root_name>0002.kro, ...\n\nOptions:\n"
      " -n N           numeric field size (def: 4)\n"
      " -r root        root name (def: \"\")\n"
      " -x ext         extension name (def: \".kro\")\n"
      " -?             info/options\n";
  // With the number, longer than a 1024-byte name buffer, yet a valid path.
  std::string root;
  // 600 copies of ./ followed by r make 1201 characters, 1209 with 0001.kro, yet the path resolves
  // to r0001.kro in the working directory.
  for (int i = 0; i < 600; i++) root += "./";
  root += "r";
  // 0002.kro already exists with other content, so the default-names case also shows an existing
  // file replaced by the member.
  const CliFiles files = {{"ar", archive}, {"0002.kro", "old"}};
  // Names are the root, the member number padded to the width, and the extension. Width 2 gives
  // part01.m and width 0 gives no padding; a negative width pads with spaces after the number, and
  // a width below the number's digits never cuts it. A damaged second member leaves the first file
  // written and no second one.
  RunCliCases({
      {.name = "default names", .argv = {"kroarchivesplit", "ar"}, .files = files,
       .created = {{"0001.kro", m1}, {"0002.kro", m2}, {"0003.kro", m3}}},
      {.name = "root, width and extension", .argv = {"kroarchivesplit", "-r", "part", "-n", "2", "-x", ".m"},
       .input = archive, .absent = {"0001.kro"},
       .created = {{"part01.m", m1}, {"part02.m", m2}, {"part03.m", m3}}},
      {.name = "width 0", .argv = {"kroarchivesplit", "-n", "0", "ar"}, .files = files,
       .created = {{"1.kro", m1}, {"2.kro", m2}, {"3.kro", m3}}},
      {.name = "negative width pads on the right", .argv = {"kroarchivesplit", "-n", "-3", "-x", "", "ar"},
       .files = files, .created = {{"1  ", m1}, {"3  ", m3}}},
      {.name = "width 1 is not a limit", .argv = {"kroarchivesplit", "-n", "1", "-r", "x"},
       .input = archive, .created = {{"x3.kro", m3}}},
      {.name = "a missing directory", .argv = {"kroarchivesplit", "-r", "d/p"}, .input = m1,
       .status = 1, .err = "kroarchivesplit: ERROR: create failed, file=\"d/p0001.kro\" -- KRODump.\n"},
      {.name = "empty archive", .argv = {"kroarchivesplit"}, .absent = {"0001.kro"}},
      {.name = "damaged second machine", .argv = {"kroarchivesplit"}, .input = m1 + "xyz",
       .status = 1, .err = "kroarchivesplit: ERROR: bad KRO header, source=\"stdin, kro=2\".\n",
       .absent = {"0002.kro"}, .created = {{"0001.kro", m1}}},
      {.name = "huge width", .argv = {"kroarchivesplit", "-n", "2147483647"}, .input = m1,
       .status = 1,
       .err = "kroarchivesplit: ERROR: file name too long, root=\"\", width 2147483647, "
              "extension \".kro\" -- kroarchivesplit.\n"},
      {.name = "missing file", .argv = {"kroarchivesplit", "nosuch"}, .status = 1,
       .err = "can't open \"nosuch\"\n"},
      {.name = "-?", .argv = {"kroarchivesplit", "-?"}, .status = 1, .err = usage},
      {.name = "missing argument", .argv = {"kroarchivesplit", "-r"}, .status = 1,
       .err = "kroarchivesplit: option requires an argument -- 'r'\n" + usage},
      {.name = "two archives", .argv = {"kroarchivesplit", "a", "b"}, .status = 1, .err = usage},
  });
  // A root longer than a 1024-byte buffer; the 10000th machine in the default width
  // (under a short root, so that ten thousand files do not each walk the long path).
  std::string many;
  // Ten thousand copies of the one-state machine; member 10000 needs five digits, more than the
  // default width of 4.
  for (int i = 0; i < 10000; i++) many += m3;
  const struct {
    std::string root, archive;
    std::vector<std::string> names;
  } runs[] = {{root, m3 + m3, {root + "0001.kro", root + "0002.kro"}},
              {"r", many, {"r0001.kro", "r10000.kro"}}};
  for (const auto& run : runs) {
    // The callback receives the directory the program ran in and checks that each expected name
    // opens there.
    ChildResult r = RunCli({"kroarchivesplit", "-r", run.root}, run.archive, {}, nullptr,
                           [&](const std::string& dir) {
                             for (const std::string& name : run.names) {
                               FILE* fp = fopen((dir + "/" + name).c_str(), "rb");
                               // Only the last path component is printed, which keeps the
                               // 1209-character name out of the message.
                               EXPECT_NE(fp, nullptr) << name.substr(name.rfind('/') + 1);
                               if (fp) fclose(fp);
                             }
                           });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(ArchiveTest, ArchiveApply) {
  KROPtr t(sample(0)), a(in_class(sample(1), "const"));
  // A machine larger than a pipe holds, so that a command that stops reading makes
  // the write fail under it.
  std::vector<ArcSpec> arcs;
  // A chain of 20000 arcs from each state to the next, with labels cycling through 1 to 7, ending
  // in the final state 20000.
  for (int s = 0; s < 20000; s++) arcs.push_back({s, 1 + s % 7, 1 + s % 7, 0.5f, s + 1});
  KROPtr big(MakeBasic(h, 0, SMRTropical, 20001, 0, arcs, {{20000, 0}}));
  const std::string m1 = MachineBytes(t.get()), m2 = MachineBytes(a.get()), mb = MachineBytes(big.get());
  const std::string archive = m1 + mb + m2;
  const std::string usage =
      "Usage: kroarchiveapply [-opts] command_string [kro_archive]\n    \nOptions:\n"
      " -?             info/options\n";
  const CliFiles files = {{"ar", archive}};
  // The first 10 bytes of a member, which is what head -c 10 keeps of each.
  auto head = [](const std::string& s) { return s.substr(0, 10); };
  // Each member starts the command once with that member alone on its standard input. So cat
  // appends all three back into the archive, and wc -c prints each member's size. Commands that
  // read little or nothing of the large member, or close their input at once, still let the next
  // members run.
  RunCliCases({
      {.name = "reads all", .argv = {"kroarchiveapply", "cat >> got"}, .input = archive,
       .created = {{"got", archive}}},
      {.name = "reads all of a file", .argv = {"kroarchiveapply", "cat >> got; echo done", "ar"},
       .out = "done\ndone\ndone\n", .files = files, .created = {{"got", archive}}},
      {.name = "reads some", .argv = {"kroarchiveapply", "head -c 10 >> got"}, .input = archive,
       .created = {{"got", head(m1) + head(mb) + head(m2)}}},
      {.name = "reads none", .argv = {"kroarchiveapply", "echo x"}, .input = archive,
       .out = "x\nx\nx\n"},
      {.name = "closes its input at once", .argv = {"kroarchiveapply", "exec 0<&-; echo y"},
       .input = archive, .out = "y\ny\ny\n"},
      {.name = "fails", .argv = {"kroarchiveapply", "echo e >&2; exit 3"}, .input = archive,
       .err = "e\ne\ne\n"},
      {.name = "killed by a signal", .argv = {"kroarchiveapply", "kill -9 $$"}, .input = archive},
      {.name = "each command gets one machine", .argv = {"kroarchiveapply", "wc -c"}, .input = archive,
       .out = std::to_string(m1.size()) + "\n" + std::to_string(mb.size()) + "\n" +
              std::to_string(m2.size()) + "\n"},
      {.name = "-@ is accepted", .argv = {"kroarchiveapply", "-@", "echo z"}, .input = m1,
       .out = "z\n"},
      {.name = "empty archive starts nothing", .argv = {"kroarchiveapply", "echo never"}},
      {.name = "damaged second machine", .argv = {"kroarchiveapply", "wc -c"}, .input = m1 + "KRO",
       .status = 1,
       .out = std::to_string(m1.size()) + "\n",
       .err = "kroarchiveapply: ERROR: bad KRO header, source=\"stdin, kro=2\".\n"},
      {.name = "missing file", .argv = {"kroarchiveapply", "true", "nosuch"}, .status = 1,
       .err = "can't open \"nosuch\"\n"},
      {.name = "no command", .argv = {"kroarchiveapply"}, .status = 1, .err = usage},
      {.name = "three arguments", .argv = {"kroarchiveapply", "true", "ar", "ar"}, .status = 1,
       .err = usage, .files = files},
      {.name = "-?", .argv = {"kroarchiveapply", "-?", "true"}, .status = 1, .err = usage},
  });
  // The archive from a pipe, its commands reading nothing of a large machine.
  ChildResult r = RunCommand(std::string(KRO_BIN_DIR) + "/kroarchiveapply 'true; echo ok'", archive);
  // The archive is read from a pipe while the commands ignore their input, and the run must still
  // end with status 0 and nothing on standard error.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\nok\nok\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
