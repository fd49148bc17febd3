// A system handle for tests: its error operation throws KroError carrying the
// message, so tests check diagnostics in-process, and its allocator remembers every
// block so that whatever a failed operation left behind is freed when the handle goes.
#ifndef KRO_TESTS_SUPPORT_TEST_HANDLE_H
#define KRO_TESTS_SUPPORT_TEST_HANDLE_H

#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "dst/handle.h"

struct KroError : std::runtime_error {
  explicit KroError(const std::string& msg) : std::runtime_error(msg) {}
};

class TestHandle {
 public:
  explicit TestHandle(uint32_t align = 4, const char* name = "test");
  ~TestHandle();
  TestHandle(const TestHandle&) = delete;
  TestHandle& operator=(const TestHandle&) = delete;

  SYSHandle* get() { return &rec_; }
  operator SYSHandle*() { return &rec_; }

  size_t live() const { return blocks_.size(); }  // blocks not yet freed
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::vector<std::string>& infos() const { return infos_; }
  // Fails the allocation after this many more successful ones (-1: never).
  void fail_after(long n) { fail_after_ = n; }

 private:
  static TestHandle* self(SYSHandle* h);
  static void on_error(SYSHandle* h, const char* msg);
  static void on_warning(SYSHandle* h, const char* msg);
  static void on_info(SYSHandle* h, const char* msg);
  static void* on_alloc(SYSHandle* h, size_t size);
  static void* on_clralloc(SYSHandle* h, size_t count, size_t size);
  static void* on_realloc(SYSHandle* h, void* p, size_t size);
  static void on_free(SYSHandle* h, void* p);
  static void on_sysfree(SYSHandle* h);
  bool may_allocate();

  SYSHandle rec_;  // first member: the handle pointer converts back to the object
  std::unordered_map<void*, size_t> blocks_;
  std::vector<std::string> warnings_, infos_;
  long fail_after_ = -1;
};

// Points KRODefaultHandle at a test handle for the guard's lifetime, for code that
// reports through the default handle.
struct DefaultHandleGuard {
  SYSHandle* saved;
  explicit DefaultHandleGuard(SYSHandle* h) : saved(KRODefaultHandle) { KRODefaultHandle = h; }
  ~DefaultHandleGuard() { KRODefaultHandle = saved; }
};

// The message of the KroError that fn throws, or "" when it throws none.
std::string ErrorOf(const std::function<void()>& fn);

// Runs fn in a forked child and returns what it wrote and how it ended.
struct ChildResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};
ChildResult RunInChild(const std::function<void()>& fn);

// Runs the program at path with argv (argv[0] passed as given) in the directory dir
// (the current one when dir is empty), input on its standard input. The program is
// spawned without a copy of the test process, which is cheap however large the test
// process has grown. A program that cannot be started ends with status 127.
ChildResult RunProgram(const std::string& path, const std::vector<std::string>& argv,
                       const std::string& input, const std::string& dir);

// Runs a shell command with the given standard input; captures stdout, stderr, status.
ChildResult RunCommand(const std::string& cmd, const std::string& input = "");

#endif
