// The program frame: what every kro program does around its one operation. It records
// the program name in the default handle, runs the getopt loop (counting every letter
// the program does not handle), checks the positional arguments, prints the banner and
// the usage text on a usage error, converts option values (costs against the loaded
// machine's semiring, deltas, integers, queue words), loads the inputs and writes the
// result. Usage texts are data: each program keeps one table of usage lines, which
// KROPrintUsage lays out with a fixed description column (after the synopsis, a line
// of four blanks and "Options:"). The frame's state is the KROFrame record in main; a
// usage error or a bad value ends the process with status 1.
//
// Writing a program with the frame (src/tools/kro<name>.cc):
//
//   constexpr KROUsageLine usage[] = {
//       {.option = "-c x", .text = "prune to threshold of cost x"},
//       {.option = "-F file", .text = "output KRO file (for non-POSIX systems)"},
//       {.option = "-?", .text = "info/options"},
//   };
//   constexpr KROProgram program = {
//       .optstring = "c:F:?", .synopsis = "[kro] ", .usage = usage,
//       .banner = true, .min_args = 0, .max_args = 1};
//
//   int main(int argc, char** argv) {
//     KROFrame frame(&program, argc, argv);   // the program name goes to the handle
//     int32_t nstates = 0x7fffffff;
//     for (int c; (c = frame.next()) != -1;) {
//       switch (c) {
//         case 'c': frame.cost = optarg; break;
//         case 'n': nstates = KROOptionInt(optarg); break;
//         case 'F': frame.output = optarg; break;
//         default: frame.unhandled(); break;   // letters of the string without a handler
//       }
//     }
//     frame.check();                           // usage error: banner, usage, exit 1
//     KRO* m = frame.load(0);                  // argument 0, or stdin when there is none
//     ... fill the options; if (frame.cost) opts.threshold = frame.cost_value(m->smr);
//     ... if (frame.delta) opts.delta = frame.delta_value();   (cost first, then delta)
//     frame.dump(result);                      // -F file or standard output; releases it
//     return 0;
//   }
//
// frame.next() swallows the '?' and ':' that getopt returns (unknown letters, missing
// arguments, -? itself) and counts them; the program sees only its own letters. Queue
// words go through KROQueueWord, which returns -1 for a word the program must count
// with frame.unhandled(). A program's own fatal text that must appear exactly as
// written (no "ERROR:" decoration) goes through KROPlainHandle().
#ifndef KRO_TOOLS_LIB_FRAME_H
#define KRO_TOOLS_LIB_FRAME_H

#include <unistd.h>

#include <cstdint>
#include <span>

#include "core/kro.h"

struct SMR;

// The version printed in the banner "KRO Version 4.0" (then an empty line).
inline constexpr int KRO_VERSION_MAJOR = 4;
inline constexpr int KRO_VERSION_MINOR = 0;

// One line of a usage text after "Options:". An option line prints a blank, the option
// and its argument name, and the description from KRO_USAGE_COLUMN; a line without an
// option continues a description at that column; a heading prints alone from column 0.
// A line may instead stand for a shared group of lines, printed in its place.
struct KROUsageLine {
  const char* option = nullptr;   // "-c x"
  const char* text = nullptr;     // "prune to threshold of cost x"
  const char* heading = nullptr;  // "Cost selection:"
  std::span<const KROUsageLine> lines = {};
};
inline constexpr int KRO_USAGE_COLUMN = 16;

// The -f and -s lines of the programs that choose a storage class and a semiring.
inline constexpr KROUsageLine kro_class_usage[] = {
    {.option = "-f kroclass", .text = "set KRO class to \"kroclass\", one of:"},
    {.text = "  basic (default), const, const_indexed, const_input_indexed,"},
    {.text = "  const_output_indexed, epsilon, kro1, grouped, indexed,"},
    {.text = "  input_epsilon, input_grouped, input_indexed, output_epsilon,"},
    {.text = "  output_grouped, output_indexed, prune"},
};
inline constexpr KROUsageLine kro_smr_usage[] = {
    {.option = "-s smr", .text = "set semiring to \"smr\", one of:"},
    {.text = "  boolean, log, real, trivial, tropical (default)"},
};

// The fixed description of one program.
struct KROProgram {
  const char* optstring;  // getopt option string
  const char* synopsis;   // what follows "Usage: %s [-opts] ", e.g. "[kro] "
  std::span<const KROUsageLine> usage;
  bool banner;   // false in the few programs that print none on a usage error
  int min_args;  // positional arguments allowed: min_args .. max_args
  int max_args;  // -1: no upper bound
  // Printed between the synopsis and "Options:" in place of the line of blanks, when
  // set (a program that explains its output there).
  const char* preamble = nullptr;
};

// Writes the banner (when the program has one) and the usage text with argv0 in the
// synopsis to fp.
void KROPrintUsage(FILE* fp, const KROProgram* prog, const char* argv0);

// Option text to int32 as atoi would read it, but clamped to the int32 range instead of
// undefined out of range; text that is not a number gives 0.
int32_t KROOptionInt(const char* text);

// The queue discipline of a -q word, by its first letters: b or s shortest-first (4),
// f FIFO (1), "au" automatic (0), "ac" topological by components (3), which serves
// every acyclic machine, the reversed machines that distances toward the final states
// run on included (their ids are never in topological order); -1 for any other word,
// which is a usage error.
int32_t KROQueueWord(const char* word);

// A handle like the default one whose error operation writes the message exactly as
// given (no program name, no decoration) to standard error and exits with status 1.
// For programs whose own messages carry their own format.
SYSHandle* KROPlainHandle();

struct KROFrame {
  const KROProgram* prog;
  int argc;
  char** argv;
  int errors = 0;                // usage errors counted while parsing
  const char* output = nullptr;  // -F file; NULL writes standard output
  const char* cost = nullptr;    // -c text, converted after loading
  const char* delta = nullptr;   // -d text, converted after the cost

  // Stores argv[0] as the program name of the default handle.
  KROFrame(const KROProgram* program, int argc, char** argv);

  // The next option letter of the program's string, or -1 after the last option.
  int next();
  // Counts a letter of the option string that the program does not handle.
  void unhandled() { errors++; }
  // Ends the program with the usage text and status 1 on any counted error or a wrong
  // number of positional arguments.
  void check();
  [[noreturn]] void usage();

  int nargs() const { return argc - optind; }
  // Positional argument i, or NULL when there are fewer.
  const char* arg(int i) const { return i < nargs() ? argv[optind + i] : nullptr; }
  // Loads positional argument i; NULL (standard input) when there is none.
  KRO* load(int i) const;
  // The -c text as a cost of smr; a bad cost prints its message and exits 1.
  float cost_value(SMR* smr) const;
  // The -d text by strtod, in single precision; text that does not convert, a
  // negative value or not-a-number is a bad float: its message, then exit 1.
  float delta_value() const;
  // Writes kro to the -F file or standard output and releases it: the caller's
  // reference passes to the frame, so a program ends with nothing left allocated.
  void dump(KRO* kro) const;
};

// A machine reference main keeps to its end without writing it (printers, kroinfo):
// released when the holder goes, on every return from main.
struct KROHeld {
  KRO* kro;
  explicit KROHeld(KRO* k) : kro(k) {}
  ~KROHeld() { KRORelease(kro); }
  KROHeld(const KROHeld&) = delete;
  KROHeld& operator=(const KROHeld&) = delete;
  KRO* get() const { return kro; }
  KRO* operator->() const { return kro; }
};

#endif
