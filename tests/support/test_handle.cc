/*
 * Implements the test handle's callbacks and the helpers that run code in child processes. Each
 * callback recovers its TestHandle from the handle pointer. Errors throw KroError, warnings and
 * infos are stored, and every allocation is entered in blocks_, so a free of an unknown block
 * throws and the destructor releases whatever a failed operation left. fail_after_ lets a test
 * make a chosen allocation fail. RunInChild, RunProgram and RunCommand each connect a child's
 * standard output and error to pipes and read both through drain before waiting for the child.
 */
#include "support/test_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

TestHandle::TestHandle(uint32_t align, const char* name) {
  rec_ = SYSHandle{name, nullptr, align, on_error, on_warning, on_info, on_alloc,
                   on_clralloc, on_realloc, on_free, on_sysfree};
}

TestHandle::~TestHandle() {
  // Leftover blocks go straight to free; they are not passed through on_free.
  for (auto& [p, size] : blocks_) free(p);
}

TestHandle* TestHandle::self(SYSHandle* h) { return reinterpret_cast<TestHandle*>(h); }

// Throwing here unwinds out of whatever library call reported the error, which is how ErrorOf and
// the tests catch it.
void TestHandle::on_error(SYSHandle*, const char* msg) { throw KroError(msg); }
void TestHandle::on_warning(SYSHandle* h, const char* msg) { self(h)->warnings_.push_back(msg); }
void TestHandle::on_info(SYSHandle* h, const char* msg) { self(h)->infos_.push_back(msg); }

// -1 never counts down; a positive count drops by one per granted allocation, and 0 refuses. After
// fail_after(2) two allocations succeed and every later one fails, since the count stays at 0.
bool TestHandle::may_allocate() {
  if (fail_after_ == 0) return false;
  if (fail_after_ > 0) fail_after_--;
  return true;
}

void* TestHandle::on_alloc(SYSHandle* h, size_t size) {
  TestHandle* t = self(h);
  // A request of zero bytes allocates one, so the block gets a distinct non-null address to key
  // blocks_; the recorded size stays 0.
  void* p = t->may_allocate() ? malloc(size ? size : 1) : nullptr;
  if (!p) throw KroError("memory allocation failed");
  t->blocks_[p] = size;
  return p;
}

void* TestHandle::on_clralloc(SYSHandle* h, size_t count, size_t size) {
  TestHandle* t = self(h);
  void* p = t->may_allocate() ? calloc(count ? count : 1, size ? size : 1) : nullptr;
  if (!p) throw KroError("memory allocation failed");
  t->blocks_[p] = count * size;
  return p;
}

void* TestHandle::on_realloc(SYSHandle* h, void* old, size_t size) {
  TestHandle* t = self(h);
  // The check comes before realloc, so an unknown pointer is never handed to it.
  if (old && !t->blocks_.count(old)) throw KroError("realloc of a block this handle does not own");
  void* p = t->may_allocate() ? realloc(old, size ? size : 1) : nullptr;
  if (!p) throw KroError("memory allocation failed");
  // This runs only after success: when realloc fails, the old block stays valid and registered, so
  // the destructor still frees it.
  if (old) t->blocks_.erase(old);
  t->blocks_[p] = size;
  return p;
}

void TestHandle::on_free(SYSHandle* h, void* p) {
  if (!p) return;
  TestHandle* t = self(h);
  // erase returns 0 for a pointer not in the map, which also catches a second free of the same
  // block.
  if (!t->blocks_.erase(p)) throw KroError("free of a block this handle does not own");
  free(p);
}

void TestHandle::on_sysfree(SYSHandle* h) { dst_sysfree(h); }

std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const KroError& e) {
    return e.what();
  }
  return "";
}

namespace {

// Reads both pipes until they close, so that a chatty child never blocks.
void drain(int outfd, int errfd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{outfd, POLLIN, 0}, {errfd, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    // A negative timeout waits until some descriptor is ready.
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // A read of 0 is end of file. The descriptor is closed and set to -1, which poll then
      // ignores, and the loop ends once both are closed.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
      } else {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      }
    }
  }
}

// A child killed by a signal reports -1.
int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

}  // namespace

ChildResult RunInChild(const std::function<void()>& fn) {
  ChildResult r;
  int out[2], err[2];
  // On pipe failure nothing is forked and status stays -1.
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  // Flushing first keeps output buffered before the fork from being written twice, once by each
  // process.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    // fn runs in the child's copy of the process, so nothing it changes, test failures included,
    // reaches the parent.
    fn();
    fflush(stdout);
    fflush(stderr);
    // _exit skips atexit handlers and the destructors of the copied test state.
    _exit(0);
  }
  // The parent closes its write ends so that each pipe reaches end of file once the child exits.
  close(out[1]);
  close(err[1]);
  drain(out[0], err[0], r.out, r.err);
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = exit_status(ws);
  return r;
}

ChildResult RunProgram(const std::string& path, const std::vector<std::string>& argv,
                       const std::string& input, const std::string& dir) {
  ChildResult r;
  // Standard input is an anonymous file holding the input, so the program may seek or
  // map it as it would a regular file.
  int in = memfd_create("stdin", MFD_CLOEXEC);
  if (in < 0) return r;
  for (size_t done = 0; done < input.size();) {
    ssize_t n = write(in, input.data() + done, input.size() - done);
    if (n <= 0) {
      close(in);
      return r;
    }
    done += static_cast<size_t>(n);
  }
  int out[2], err[2];
  // The writes left the offset at the end, and the child shares this file description, so it must
  // be rewound.
  if (lseek(in, 0, SEEK_SET) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    close(in);
    return r;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in, out[0], out[1]}) close(fd);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The originals carry close-on-exec, but the dup2 copies on 0, 1 and 2 do not, so only those
  // copies reach the program.
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, path.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copies of the child's ends are closed so that drain sees end of file.
  for (int fd : {in, out[1], err[1]}) close(fd);
  if (failed) {
    close(out[0]);
    close(err[0]);
    r.status = 127;
    return r;
  }
  drain(out[0], err[0], r.out, r.err);
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = exit_status(ws);
  return r;
}

ChildResult RunCommand(const std::string& cmd, const std::string& input) {
  ChildResult r;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed the input from a second child so that large inputs cannot deadlock.
  pid_t feeder = fork();
  if (feeder == 0) {
    // The feeder closes the output read ends it inherited; the parent closed the write ends before
    // this fork.
    close(out[0]);
    close(err[0]);
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in[1]);
    _exit(0);
  }
  // With the feeder holding the only write end, the command sees end of input when the feeder
  // finishes.
  close(in[1]);
  drain(out[0], err[0], r.out, r.err);
  int ws = 0;
  waitpid(pid, &ws, 0);
  // The feeder is reaped too; its status is not used.
  waitpid(feeder, nullptr, 0);
  r.status = exit_status(ws);
  return r;
}
