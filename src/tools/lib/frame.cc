// The program frame: option loop, usage text, option conversions, load and dump.
//
// Every usage error is found before any file is opened: the options are all parsed
// first, then the counts are tested. Cost and delta texts are only kept while parsing
// and converted after loading, because a cost needs the machine's semiring. The usage
// printer lays a program's table out line by line; it costs one fprintf per line.
#include "tools/lib/frame.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file.h"
#include "core/semiring.h"

namespace {

void print_lines(FILE* fp, std::span<const KROUsageLine> lines) {
  for (const KROUsageLine& line : lines) {
    if (!line.lines.empty()) {
      print_lines(fp, line.lines);
    } else if (line.heading) {
      fprintf(fp, "%s\n", line.heading);
    } else if (line.option) {
      int pad = KRO_USAGE_COLUMN - 1 - static_cast<int>(strlen(line.option));
      fprintf(fp, " %s%*s%s\n", line.option, pad > 1 ? pad : 1, "", line.text);
    } else {
      fprintf(fp, "%*s%s\n", KRO_USAGE_COLUMN, "", line.text);
    }
  }
}

}  // namespace

void KROPrintUsage(FILE* fp, const KROProgram* prog, const char* argv0) {
  if (prog->banner) fprintf(fp, "KRO Version %d.%d\n\n", KRO_VERSION_MAJOR, KRO_VERSION_MINOR);
  fprintf(fp, "Usage: %s [-opts] %s\n", argv0, prog->synopsis);
  fprintf(fp, "%sOptions:\n", prog->preamble ? prog->preamble : "    \n");
  print_lines(fp, prog->usage);
}

int32_t KROOptionInt(const char* text) {
  long v = strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t KROQueueWord(const char* word) {
  switch (word[0]) {
    case 'b':
    case 's': return 4;
    case 'f': return 1;
    case 'a':
      if (word[1] == 'u') return 0;
      if (word[1] == 'c') return 3;
      return -1;
    default: return -1;
  }
}

namespace {

[[noreturn]] void plain_error(SYSHandle*, const char* msg) {
  fputs(msg, stderr);
  fflush(stderr);
  exit(1);
}

SYSHandle plain_handle_rec;

}  // namespace

SYSHandle* KROPlainHandle() {
  plain_handle_rec = *KRODefaultHandle;
  plain_handle_rec.error = plain_error;
  return &plain_handle_rec;
}

KROFrame::KROFrame(const KROProgram* program, int count, char** vector)
    : prog(program), argc(count), argv(vector) {
  KRODefaultHandle->progname = argv[0];
}

int KROFrame::next() {
  for (;;) {
    int c = getopt(argc, argv, prog->optstring);
    if (c != '?' && c != ':') return c;
    errors++;
  }
}

void KROFrame::usage() {
  KROPrintUsage(stderr, prog, argv[0]);
  exit(1);
}

void KROFrame::check() {
  int n = nargs();
  if (errors || n < prog->min_args || (prog->max_args >= 0 && n > prog->max_args)) usage();
}

KRO* KROFrame::load(int i) const { return KROLoad(arg(i)); }

float KROFrame::cost_value(SMR* smr) const {
  char* end;
  float c = SMRAToCost(smr, cost, &end);
  if (*end) {
    fprintf(stderr, "%s: bad cost argument for %s semiring: '-c %s'\n", argv[0], smr->name, cost);
    exit(1);
  }
  return c;
}

float KROFrame::delta_value() const {
  char* end;
  double d = strtod(delta, &end);
  // A negative or not-a-number delta counts every relaxation as a change, so the
  // shortest-distance engine would never settle on a cyclic machine.
  if (*end || !(d >= 0)) {
    fprintf(stderr, "%s: bad float: '-d %s'\n", argv[0], delta);
    exit(1);
  }
  return static_cast<float>(d);
}

void KROFrame::dump(KRO* kro) const {
  KRODump(output, kro);
  KRORelease(kro);
}
