// kroarchiveapply: runs a shell command once per machine of an archive (a file, or
// standard input), writing that one machine file to the command's standard input. The
// commands run one after another and share this program's standard output and error.
//
// A command may stop reading before the machine is all written (it exits, or closes
// its input): the write then fails with a broken pipe, which is the command's affair,
// not a failure here, and the next machine goes on. To see that failure as an error
// code instead of dying of SIGPIPE, the signal is caught by a handler that does
// nothing; a caught signal reverts to its default action in the command the shell
// execs, so the commands themselves see SIGPIPE as usual.
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/kro.h"
#include "dst/handle.h"
#include "tools/lib/archive.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "@?",
                                .synopsis = "command_string [kro_archive]",
                                .usage = usage,
                                .banner = false,
                                .min_args = 1,
                                .max_args = 2};

void ignore_signal(int) {}

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case '@': break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  const char* command = frame.arg(0);
  KROArchiveInput in = KROArchiveOpen(frame.arg(1), "rb", nullptr);
  // The archive is this program's input, not the commands'.
  if (in.fp != stdin) fcntl(fileno(in.fp), F_SETFD, FD_CLOEXEC);
  struct sigaction sa = {};
  sa.sa_handler = ignore_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
  for (int n = 1;; n++) {
    KRO* m = KROArchiveRead(in.fp, in.source, n);
    if (!m) break;
    // What this program and earlier commands wrote comes before the new command's.
    fflush(stdout);
    fflush(stderr);
    FILE* pipe = popen(command, "w");
    if (!pipe) {
      KRORelease(m);
      fprintf(stderr, "%s: popen failed on \"%s\"\n", argv[0], command);
      return 1;
    }
    errno = 0;
    bool failed = kro_archive_put(pipe, m, command, n) < 0 || fflush(pipe) != 0;
    bool stopped_reading = failed && errno == EPIPE;
    // pclose waits for the command whatever happened; its status is the command's own.
    pclose(pipe);
    if (failed && !stopped_reading) {
      char label[DST_MSG_MAX / 2];
      DSTError(m->handle, "write failed, source=\"%s\"",
               kro_archive_label(label, sizeof label, command, n));
    }
    KRORelease(m);
  }
  return 0;
}
