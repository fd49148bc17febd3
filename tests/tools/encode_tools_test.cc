// kroencode and kromin through the real programs: options, usage texts, messages and
// statuses, and the key file kroencode writes, reads back and replaces. Expected
// machine bytes come from the library calls on the same machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "det/encode.h"
#include "det/minimize.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"

namespace {

// Exact stderr text of kroencode for -?, for an unknown letter (after getopt's own line) and for a
// positional count other than two; each of these exits with status 1 and prints nothing on
// standard output.
const char kUsage[] =
    "KRO Version 4.0\n\nUsage: kroencode [-opts] input_kro key_kro\n    \nOptions:\n"
    " -d             decode (default: encode)\n"
    " -c             encode/decode costs; encodes as costless KRO\n"
    " -l             encode/decode labels; encodes as acceptor\n"
    " -F file        encoded/decoded KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

// Every expected file and output is produced here by KROEncode on the same machines, so the
// program is checked byte for byte against the library calls.
TEST(KroEncode, Cli) {
  TestHandle h;
  // Arcs read as from, input label, output label, cost, destination; a and b share the arc 0
  // -1:2/0.5-> 1, so encoding b with a's key reuses that code and adds new codes only for 5:6/2.
  KROPtr a(MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 1, 2, 0.5f, 1}, {1, 3, 4, 1.0f, 2}},
                     {{2, 0.25f}}));
  KROPtr b(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 0.5f, 1}, {0, 5, 6, 2.0f, 1}},
                     {{1, 0.0f}}));
  // No states and start -1; its row checks that a key file holding KROEncode's key bytes is still
  // written and the empty encoding is printed.
  KROPtr nostart(MakeBasic(h, 1, SMRTropical, 0, -1, {}, {}));
  // The flag pair that -c -l selects; the rows spell it -c -l, -cl and -lc to show that the
  // letters combine in any order.
  const unsigned cl = KRO_ENCODE_COSTS | KRO_ENCODE_LABELS;
  // a encoded with a new key; b encoded with that key, which grows.
  KRO* key = nullptr;
  KROPtr ea(KROEncode(a.get(), &key, cl, 0));
  KROPtr keyp(key);
  // Captured before b is encoded, since that call works on the same key through &key; key_a is
  // what an unchanged key file must still hold, key_ab what a grown one must become.
  const std::string key_a = MachineBytes(key);
  KROPtr eb(KROEncode(b.get(), &key, cl, 0));
  const std::string key_ab = MachineBytes(key);
  // a with flags 0 (output labels coded alone), and decoded back.
  KRO* key0 = nullptr;
  // Its row passes neither -c nor -l, so the tool's default must match flags 0.
  KROPtr e0(KROEncode(a.get(), &key0, 0, 0));
  KROPtr key0p(key0);
  KRO* keyn = nullptr;
  KROPtr en(KROEncode(nostart.get(), &keyn, 0, 0));
  KROPtr keynp(keyn);
  // Two states, a 0:0/0 self-loop on the start and no final state; it is written as the file
  // "bad", which decoding must refuse as a key.
  KROPtr twostates(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 0, 0, 0.0f, 0}}, {}));

  // The same files sit in the working directory for every row; "junk" fails header checking, as
  // its expected KROLoad error shows.
  const CliFiles files = {{"a", MachineBytes(a.get())},       {"b", MachineBytes(b.get())},
                          {"ea", MachineBytes(ea.get())},     {"keya", key_a},
                          {"nostart", MachineBytes(nostart.get())},
                          {"bad", MachineBytes(twostates.get())}, {"junk", "KRO\n"}};
  const std::string err_prefix = "kroencode: ERROR: ";
  // Prepends the program name and adds the fixed file set; created maps files to the exact bytes
  // they must hold after the run, absent names files that must not exist, and input is fed on
  // standard input.
  auto row = [&](std::string name, std::vector<std::string> args, int status, std::string out,
                 std::string err = "", CliFiles created = {}, std::vector<std::string> absent = {},
                 std::string input = "") {
    args.insert(args.begin(), "kroencode");
    return CliCase{.name = name, .argv = args, .input = input, .status = status, .out = out,
                   .err = err, .files = files, .absent = absent, .created = created};
  };
  // Failing rows expect status 1 with empty standard output; decoding without a key leaves neither
  // the key nor the -F file behind, and a key that fails to load keeps its bytes.
  RunCliCases({
      row("a missing key file is written", {"-c", "-l", "a", "newkey"}, 0, MachineBytes(ea.get()),
          "", {{"newkey", key_a}}),
      row("an existing key that gains nothing stays", {"-cl", "a", "keya"}, 0,
          MachineBytes(ea.get()), "", {{"keya", key_a}}),
      row("an existing key that gains codes is replaced", {"-c", "-l", "b", "keya"}, 0,
          MachineBytes(eb.get()), "", {{"keya", key_ab}}),
      row("flags 0", {"a", "k0"}, 0, MachineBytes(e0.get()), "", {{"k0", MachineBytes(key0)}}),
      row("decode", {"-d", "-c", "-l", "ea", "keya"}, 0, MachineBytes(a.get()), "",
          {{"keya", key_a}}),
      row("-F", {"-F", "out", "-lc", "a", "keya"}, 0, "", "", {{"out", MachineBytes(ea.get())}}),
      row("standard input", {"-l", "-c", "-", "keya"}, 0, MachineBytes(ea.get()), "", {}, {},
          MachineBytes(a.get())),
      row("a start-less input writes a usable key", {"nostart", "kn"}, 0, MachineBytes(en.get()),
          "", {{"kn", MachineBytes(keyn)}}),
      row("decode without a key file", {"-d", "-F", "out", "ea", "nokey"}, 1, "",
          err_prefix + "Empty key KRO  -- KROEncode/KRODecode.\n", {}, {"nokey", "out"}),
      row("a malformed key", {"-d", "ea", "bad"}, 1, "",
          err_prefix + "Bad key KRO  -- KROEncode/KRODecode.\n"),
      row("a key file that is no machine", {"a", "junk"}, 1, "",
          err_prefix + "bad KRO header, file=\"junk\" -- KROLoad.\n", {{"junk", "KRO\n"}}),
      row("a missing input", {"missing", "k"}, 1, "",
          err_prefix + "open failed, file=\"missing\" -- KROLoad.\n", {}, {"k"}),
      row("-?", {"-?"}, 1, "", kUsage),
      row("unknown letter", {"-x", "a", "keya"}, 1, "",
          "kroencode: invalid option -- 'x'\n" + std::string(kUsage)),
      row("one argument", {"a"}, 1, "", kUsage),
      row("three arguments", {"a", "keya", "b"}, 1, "", kUsage),
  });
}

// A key stored in any class is read, used for decoding, and extended when encoding
// adds codes (a class that cannot add arcs is converted first).
TEST(KroEncode, KeysOfEveryClass) {
  TestHandle h;
  KROPtr a(MakeBasic(h, 1, SMRTropical, 3, 0, {{0, 1, 2, 0.5f, 1}, {1, 3, 4, 1.0f, 2}},
                     {{2, 0.25f}}));
  KROPtr b(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 0.5f, 1}, {0, 5, 6, 2.0f, 1}},
                     {{1, 0.0f}}));
  const unsigned cl = KRO_ENCODE_COSTS | KRO_ENCODE_LABELS;
  KRO* key = nullptr;
  KROPtr ea(KROEncode(a.get(), &key, cl, 0));
  KROPtr keyp(key);
  // A basic copy of key is extended in place of key itself, so key keeps only a's codes for the
  // per-class conversions below, while eb is what extending a stored key must print.
  KRO* key2 = KROBasicClass->copy(key, KROBasicClass, h);
  KROPtr eb(KROEncode(b.get(), &key2, cl, 0));
  KROPtr key2p(key2);
  std::vector<CliCase> cases;
  // Every registered class is tried; a class that KROConvert refuses by throwing KroError adds no
  // rows.
  for (size_t c = 0; c < kro_registered_class_count; c++) {
    const KROClassName& cls = kro_registered_classes[c];
    std::string bytes;
    try {
      // Each conversion gets a fresh copy, so key stays as it was for the next class.
      KRO* conv = KROConvert(KROBasicClass->copy(key, KROBasicClass, h), cls.cls, SMRTropical);
      bytes = MachineBytes(conv);
      KRORelease(conv);
    } catch (const KroError&) {
      continue;
    }
    const CliFiles files = {{"a", MachineBytes(a.get())}, {"b", MachineBytes(b.get())},
                            {"ea", MachineBytes(ea.get())}, {"key", bytes}};
    // Codes are arc positions: a class that orders arcs by label has lost them, and a
    // class that does not count its states cannot show it has one.
    uint32_t caps = KROTestClass(cls.cls, KRO_CAN_ARCREORDERING | KRO_CAN_SEEKLABEL |
                                              KRO_CAN_NUMSTATES);
    bool usable = caps == KRO_CAN_NUMSTATES;
    const std::string bad = "kroencode: ERROR: Bad key KRO  -- KROEncode/KRODecode.\n";
    // Decoding must leave the key file holding the converted bytes it started with.
    cases.push_back({.name = std::string("decode with a key as ") + cls.name,
                     .argv = {"kroencode", "-d", "-c", "-l", "ea", "key"},
                     .status = usable ? 0 : 1, .out = usable ? MachineBytes(a.get()) : "",
                     .err = usable ? "" : bad, .files = files, .created = {{"key", bytes}}});
    // No created entry here: only the encoded output is compared, whatever the grown key file then
    // holds.
    cases.push_back({.name = std::string("extend a key as ") + cls.name,
                     .argv = {"kroencode", "-c", "-l", "b", "key"},
                     .status = usable ? 0 : 1, .out = usable ? MachineBytes(eb.get()) : "",
                     .err = usable ? "" : bad, .files = files});
  }
  RunCliCases(cases);
}

// Exact kromin stderr text for -?, for unknown or unhandled letters and for more than one machine.
const char kMinUsage[] =
    "KRO Version 4.0\n\nUsage: kromin [-opts] [kro] \n    \nOptions:\n"
    " -d delta       use (float) delta for approximation\n"
    " -F file        output KRO file (for non-POSIX systems)\n"
    " -?             info/options\n";

TEST(KroMin, Cli) {
  TestHandle h;
  // Two branches whose costs differ by 2^-13: equal after rounding to 2^-10, apart
  // when compared exactly.
  const float b = 1.0f + 1.0f / 8192;
  KROPtr in(MakeBasic(h, 0, SMRTropical, 5, 0,
                      {{0, 1, 1, 0.0f, 1}, {0, 2, 2, 0.0f, 2}, {1, 3, 3, 1.0f, 3}, {2, 3, 3, b, 4}},
                      {{3, 0.0f}, {4, 0.0f}}));
  // Only the second field, delta, differs; rounded uses 2^-10, which is what the rows without -d
  // expect, so it matches kromin's default.
  KROMinimizeOptions rounded = {0, 0.0009765625f}, exact = {0, 0.0f}, coarse = {0, 0.5f};
  KROPtr r(KROOptMinimize(in.get(), &rounded));
  KROPtr x(KROOptMinimize(in.get(), &exact));
  KROPtr c(KROOptMinimize(in.get(), &coarse));
  // If rounding and exact comparison gave the same machine, the -d rows could not tell the deltas
  // apart.
  ASSERT_NE(MachineBytes(r.get()), MachineBytes(x.get()));
  // Its one arc has input 1 and output 2, so kromin must refuse it as not a deterministic acceptor
  // and write no -F file.
  KROPtr trans(MakeBasic(h, 1, SMRTropical, 2, 0, {{0, 1, 2, 1.0f, 1}}, {{1, 0.0f}}));
  const CliFiles files = {{"in", MachineBytes(in.get())}, {"trans", MachineBytes(trans.get())}};
  // input is always in's bytes, so the row without a file argument reads the same machine from
  // standard input.
  auto row = [&](std::string name, std::vector<std::string> args, int status, std::string out,
                 std::string err = "", CliFiles created = {}, std::vector<std::string> absent = {}) {
    args.insert(args.begin(), "kromin");
    return CliCase{.name = name, .argv = args, .input = MachineBytes(in.get()), .status = status,
                   .out = out, .err = err, .files = files, .absent = absent, .created = created};
  };
  // An empty -d reads as 0; a negative, nan or trailing-junk delta is refused before any -F file
  // exists; -e draws no getopt message, only the usage text.
  RunCliCases({
      row("default step", {"in"}, 0, MachineBytes(r.get())),
      row("standard input", {}, 0, MachineBytes(r.get())),
      row("-d 0 compares exactly", {"-d", "0", "in"}, 0, MachineBytes(x.get())),
      row("an empty -d is 0", {"-d", "", "in"}, 0, MachineBytes(x.get())),
      row("-d 0.5", {"-d", "0.5", "in"}, 0, MachineBytes(c.get())),
      row("-F", {"-F", "out", "in"}, 0, "", "", {{"out", MachineBytes(r.get())}}),
      row("negative -d", {"-d", "-1", "-F", "out", "in"}, 1, "",
          "kromin: bad float: '-d -1'\n", {}, {"out"}),
      row("not-a-number -d", {"-d", "nan", "in"}, 1, "", "kromin: bad float: '-d nan'\n"),
      row("-d that is no number", {"-d", "0.5x", "in"}, 1, "", "kromin: bad float: '-d 0.5x'\n"),
      row("a transducer", {"-F", "out", "trans"}, 1, "",
          "kromin: ERROR: KRO must be a deterministic acceptor -- KROMinimize.\n", {}, {"out"}),
      row("-e has no handler", {"-e", "in"}, 1, "", kMinUsage),
      row("-?", {"-?"}, 1, "", kMinUsage),
      row("unknown letter", {"-x", "in"}, 1, "", "kromin: invalid option -- 'x'\n" + std::string(kMinUsage)),
      row("two machines", {"in", "in"}, 1, "", kMinUsage),
  });
}

}  // namespace
