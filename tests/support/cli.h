// Command-line tests: run a built program (from KRO_BIN_DIR) or an in-test main in a
// child process, in a fresh directory holding the case's files, with the case's
// standard input, and compare standard output, standard error and the exit status
// byte for byte. Cases are rows of a table; a failing row names itself.
#ifndef KRO_TESTS_SUPPORT_CLI_H
#define KRO_TESTS_SUPPORT_CLI_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/kro.h"
#include "support/test_handle.h"

using CliFiles = std::vector<std::pair<std::string, std::string>>;  // name, content

struct CliCase {
  std::string name{};
  std::vector<std::string> argv{};  // argv[0] is the program name, printed as given
  std::string input{};              // standard input
  int status = 0;
  std::string out{}, err{};
  CliFiles files{};                   // written into the case's directory before the run
  std::vector<std::string> absent{};  // files that must not exist after the run
  CliFiles created{};                 // files that must exist afterwards, with this content
};

// A main function run in the child instead of a built program.
using CliMain = std::function<int(int argc, char** argv)>;

// Runs argv with the given files and input in a new directory (removed afterwards);
// the directory's path is passed to inspect, when given, before it goes.
ChildResult RunCli(const std::vector<std::string>& argv, const std::string& input,
                   const CliFiles& files, const CliMain& main = nullptr,
                   const std::function<void(const std::string& dir)>& inspect = nullptr);

// Runs every case and checks it with gtest expectations.
void RunCliCases(const std::vector<CliCase>& cases, const CliMain& main = nullptr);

// One run of a batch: argv[0] names a built program (in KRO_BIN_DIR, printed as given);
// standard input comes from the file input ("" for none).
struct CliJob {
  std::vector<std::string> argv;
  std::string input;
};

// Runs every job, at most parallel at a time, with standard output and standard error
// held in files of dir (an existing directory) until the job ends; results come back
// in the order of the jobs. The programs see the test run's ASAN_OPTIONS with
// detect_leaks=1 added, so the leak checker covers each whole run.
std::vector<ChildResult> RunCliBatch(const std::vector<CliJob>& jobs, const std::string& dir,
                                     int parallel);

// A built program (argv[0] names it in KRO_BIN_DIR) with its standard input and output
// on pipes, for tests of what it hands on while its input is still open.
class PipedProgram {
 public:
  explicit PipedProgram(const std::vector<std::string>& argv);
  ~PipedProgram();
  // Writes all of data to the program's input; false when that fails.
  bool write(const std::string& data);
  // Up to n bytes of its output: fewer when it ends its output or sends nothing for
  // ten seconds.
  std::string read(size_t n);
  // Ends its input, as the end of a file would.
  void close_input();
  // Closes its input, then its output, and waits for it: its exit status, or -1.
  int finish();

 private:
  int pid_ = -1, in_ = -1, out_ = -1;
};

// The bytes of a machine file holding kro.
std::string MachineBytes(KRO* kro);

// The machine in a machine file's bytes, loaded with handle h.
KRO* MachineFromBytes(const std::string& bytes, SYSHandle* h);

// One program invocation and the library call that must write the same machine.
struct LibraryCase {
  std::vector<std::string> argv;    // the input file's name is appended
  std::function<KRO*(KRO*)> op;     // takes over the loaded input, returns the result
};

// Runs every case on every input file and expects status 0, no diagnostics and exactly
// the bytes the library call writes for the same loaded machine.
void ExpectSameAsLibrary(const std::vector<LibraryCase>& cases, const CliFiles& inputs,
                         SYSHandle* h);

#endif
