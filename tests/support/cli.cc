/*
 * Runs command-line programs for tests in three ways. RunCli writes a case's files into a fresh
 * temporary directory and runs either a built program from KRO_BIN_DIR or an in-test main through
 * RunInChild, feeding the case's input on standard input. RunCliBatch spawns many built programs
 * at once and holds their output in files. PipedProgram keeps one program's input and output open
 * on pipes. RunCliCases and ExpectSameAsLibrary sit on top of RunCli; the second compares a
 * program's output with the bytes MachineBytes writes for the machine a library call returns.
 */
#include "support/cli.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/file.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

// mkdtemp replaces the XXXXXX in place, which is why the template is held in a mutable string; an
// empty result tells the caller that no directory was made.
std::string make_dir() {
  std::string tmpl = (fs::temp_directory_path() / "kro_cli_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return "";
  return tmpl;
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// In the child: stdin from an anonymous file holding input, the case directory as the
// working directory, then the in-test main.
[[noreturn]] void child(const std::vector<std::string>& args, const std::string& input,
                        const std::string& dir, const CliMain& main) {
  // The input goes into an anonymous in-memory file, so all of it is written before main starts
  // reading. A failed or zero-length write stops the loop, and main then sees only what was
  // written so far.
  int fd = memfd_create("stdin", 0);
  size_t done = 0;
  while (fd >= 0 && done < input.size()) {
    ssize_t n = write(fd, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The offset must be rewound to the start, or main would read from the end and see empty input.
  // A failure in any of these steps exits with 126 before main runs, and the test sees that as the
  // status.
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0 || dup2(fd, 0) < 0 || chdir(dir.c_str()) != 0)
    _exit(126);
  // After dup2, descriptor 0 keeps the file open, so the original descriptor is no longer needed.
  close(fd);
  std::vector<char*> argv;
  // The const_cast is needed because main takes char**; the strings in args stay alive because
  // _exit follows the call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int status = main(static_cast<int>(args.size()), argv.data());
  // _exit skips the stdio flush that exit would do, so buffered output is flushed here or the
  // parent would never see it.
  fflush(stdout);
  fflush(stderr);
  _exit(status);
}

}  // namespace

ChildResult RunCli(const std::vector<std::string>& argv, const std::string& input,
                   const CliFiles& files, const CliMain& main,
                   const std::function<void(const std::string& dir)>& inspect) {
  // An empty dir means mkdtemp failed; the caller then gets a default-constructed ChildResult, and
  // no program runs.
  std::string dir = make_dir();
  if (dir.empty()) return {};
  // Each name is joined to dir as given; ofstream creates no directories, so a name containing a
  // slash needs its subdirectory to exist already.
  for (auto& [name, content] : files) write_file(fs::path(dir) / name, content);
  // A built program is spawned; the sanitizer options of the test run (ASAN_OPTIONS)
  // reach it unchanged: programs release what they hold, so the leak checker covers
  // them too.
  ChildResult r = main ? RunInChild([&] { child(argv, input, dir, main); })
                       : RunProgram(std::string(KRO_BIN_DIR) + "/" + argv[0], argv, input, dir);
  // inspect runs after the child has ended and before the directory is removed, which is the only
  // point at which created files can still be read.
  if (inspect) inspect(dir);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing.
  fs::remove_all(dir, ec);
  return r;
}

void RunCliCases(const std::vector<CliCase>& cases, const CliMain& main) {
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The file checks must run inside inspect because the directory is gone once RunCli returns. A
    // listed file that was never created fails both the good() check and the content comparison.
    ChildResult r = RunCli(c.argv, c.input, c.files, main, [&](const std::string& dir) {
      for (const std::string& name : c.absent)
        EXPECT_FALSE(fs::exists(fs::path(dir) / name)) << name << " was created";
      for (auto& [name, content] : c.created) {
        std::ifstream in(fs::path(dir) / name, std::ios::binary);
        EXPECT_TRUE(in.good()) << name << " was not created";
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), content) << name;
      }
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The test run's environment with detect_leaks=1 added to ASAN_OPTIONS (a later
// option overrides an earlier one).
std::vector<std::string> leak_checked_environment() {
  // Every ASAN_OPTIONS entry is dropped, then one is added back that keeps the old value and
  // appends detect_leaks=1. For example, halt_on_error=1 becomes halt_on_error=1:detect_leaks=1,
  // and an unset or empty value gives just detect_leaks=1.
  std::vector<std::string> env;
  for (char** e = environ; *e; e++)
    if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
  const char* asan = getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "detect_leaks=1");
  return env;
}

// The pointers point into strings, so strings must stay alive and unchanged while they are in use;
// the trailing nullptr ends the argv or envp list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

std::vector<ChildResult> RunCliBatch(const std::vector<CliJob>& jobs, const std::string& dir,
                                     int parallel) {
  // Results are presized, so each job fills its own slot by index whatever order the jobs finish
  // in.
  std::vector<ChildResult> results(jobs.size());
  std::vector<std::string> env = leak_checked_environment();
  std::vector<char*> envp = pointers(env);
  // Output files are named by job index, so jobs running at the same time never share a file in
  // dir.
  auto out_file = [&](size_t i) { return dir + "/out" + std::to_string(i); };
  auto err_file = [&](size_t i) { return dir + "/err" + std::to_string(i); };
  std::map<pid_t, size_t> running;
  size_t next = 0;
  while (next < jobs.size() || !running.empty()) {
    // A parallel value of zero or less is treated as one, so jobs still start.
    while (next < jobs.size() && running.size() < static_cast<size_t>(std::max(parallel, 1))) {
      size_t i = next++;
      std::vector<std::string> args = jobs[i].argv;
      std::vector<char*> argv = pointers(args);
      std::string path = std::string(KRO_BIN_DIR) + "/" + args[0];
      std::string out = out_file(i), err = err_file(i);
      // An empty input name reads /dev/null, which gives immediate end of file instead of the test
      // run's own standard input.
      const char* in = jobs[i].input.empty() ? "/dev/null" : jobs[i].input.c_str();
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 0, in, O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      pid_t pid = -1;
      // When a spawn fails, the slot is filled at once with status 127 and a message, and the job
      // never enters running.
      if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0)
        running[pid] = i;
      else
        results[i] = {.status = 127, .out = "", .err = "cannot run " + path + "\n"};
      posix_spawn_file_actions_destroy(&fa);
    }
    // Reaching here with nothing running means every job has been started, so continue goes back
    // to the loop test, which then ends the loop.
    if (running.empty()) continue;
    int ws = 0;
    // waitpid collects whichever child ends first; a pid that is not one of these jobs is skipped.
    pid_t pid = waitpid(-1, &ws, 0);
    if (pid < 0) break;
    auto it = running.find(pid);
    if (it == running.end()) continue;
    size_t i = it->second;
    running.erase(it);
    ChildResult& r = results[i];
    // A job ended by a signal reports -1 instead of an exit code.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    r.out = read_file(out_file(i));
    r.err = read_file(err_file(i));
    fs::remove(out_file(i));
    fs::remove(err_file(i));
  }
  return results;
}

PipedProgram::PipedProgram(const std::vector<std::string>& argv) {
  int in[2], out[2];
  // in carries the test's writes to the program's standard input and out brings its standard
  // output back; if either pipe cannot be made, every descriptor and pid_ stay -1.
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  std::vector<std::string> args = argv;
  std::string path = std::string(KRO_BIN_DIR) + "/" + args[0];
  std::vector<char*> ptrs = pointers(args);
  // The path and argv pointers are built before fork, so the child only has to call dup2, close
  // and execv.
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The child closes all four original ends after dup2, so the program holds the pipes only as
    // descriptors 0 and 1.
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    execv(path.c_str(), ptrs.data());
    // The status 127 marks a program that could not be executed.
    _exit(127);
  }
  // The parent closes the ends the child uses; if in[0] or out[1] stayed open here, the reading
  // side of that pipe would never see end of file.
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

PipedProgram::~PipedProgram() { finish(); }

bool PipedProgram::write(const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    // Partial writes continue from where they stopped; a zero or negative result returns false,
    // possibly after part of data was written.
    ssize_t r = ::write(in_, data.data() + done, data.size() - done);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

std::string PipedProgram::read(size_t n) {
  std::string got;
  while (got.size() < n) {
    pollfd p = {out_, POLLIN, 0};
    // Each wait for more output is bounded at ten seconds, so a stalled program makes read return
    // what it has instead of hanging the test.
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[4096];
    // At most the bytes still wanted are read, so no output beyond n is consumed and taken away
    // from a later call.
    ssize_t r = ::read(out_, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

void PipedProgram::close_input() {
  // Closing the write end is what the program sees as end of file; in_ becomes -1 so finish does
  // not close it a second time.
  if (in_ >= 0) close(in_);
  in_ = -1;
}

int PipedProgram::finish() {
  // Both descriptors are closed before the wait, so a program blocked reading its input or writing
  // its output can end before waitpid.
  for (int* fd : {&in_, &out_})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  // With no child (setup failed, or finish already ran, for example from an explicit call followed
  // by the destructor), the result is -1.
  if (pid_ <= 0) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MachineBytes(KRO* kro) {
  char* buf = nullptr;
  size_t len = 0;
  // open_memstream grows buf as the header and body are written; buf and len are read only after
  // fclose, which flushes the stream into them.
  FILE* out = open_memstream(&buf, &len);
  KROWriteOptions wo;
  KRODefaultWriteOptions(&wo);
  try {
    // The header writer returns the class whose write then adds the body, so the bytes are the
    // header followed by the body, as in a machine file.
    KROClass* cls = KROHdrWrite(out, kro->cls, kro->smr, &wo);
    cls->write(out, kro, cls, &wo);
  } catch (...) {
    fclose(out);
    free(buf);
    throw;
  }
  fclose(out);
  std::string bytes(buf, len);
  free(buf);
  return bytes;
}

KRO* MachineFromBytes(const std::string& bytes, SYSHandle* h) {
  // fmemopen reads straight from the string's storage, so bytes must outlive the stream; "bytes"
  // is the source name that load messages give.
  FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!in) return nullptr;
  KRO* m = nullptr;
  try {
    m = KROLoadStream(in, "bytes", h);
  } catch (...) {
    fclose(in);
    throw;
  }
  fclose(in);
  return m;
}

void ExpectSameAsLibrary(const std::vector<LibraryCase>& cases, const CliFiles& inputs,
                         SYSHandle* h) {
  for (const LibraryCase& r : cases) {
    for (auto& [file, bytes] : inputs) {
      std::vector<std::string> argv = r.argv;
      argv.push_back(file);
      std::string name;
      for (auto& a : argv) name += a + " ";
      SCOPED_TRACE(name);
      // op takes over the freshly loaded machine and returns want, which is released after the
      // comparison.
      KRO* want = r.op(MachineFromBytes(bytes, h));
      // RunCli writes every input file into the case directory, and argv ends with this file's
      // name, so the program reads the same bytes the library loaded.
      ChildResult got = RunCli(argv, "", inputs);
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.out, MachineBytes(want));
      KRORelease(want);
    }
  }
}
