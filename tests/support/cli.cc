#include "support/cli.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/file.h"

namespace fs = std::filesystem;

namespace {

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
// working directory, then the program.
[[noreturn]] void child(const std::vector<std::string>& args, const std::string& input,
                        const std::string& dir, const CliMain& main) {
  int fd = memfd_create("stdin", 0);
  size_t done = 0;
  while (fd >= 0 && done < input.size()) {
    ssize_t n = write(fd, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0 || dup2(fd, 0) < 0 || chdir(dir.c_str()) != 0)
    _exit(126);
  close(fd);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (main) {
    int status = main(static_cast<int>(args.size()), argv.data());
    fflush(stdout);
    fflush(stderr);
    _exit(status);
  }
  // The sanitizer options of the test run (ASAN_OPTIONS) reach the program unchanged:
  // programs release what they hold, so the leak checker covers them too.
  std::string path = std::string(KRO_BIN_DIR) + "/" + args[0];
  execv(path.c_str(), argv.data());
  _exit(127);
}

}  // namespace

ChildResult RunCli(const std::vector<std::string>& argv, const std::string& input,
                   const CliFiles& files, const CliMain& main,
                   const std::function<void(const std::string& dir)>& inspect) {
  std::string dir = make_dir();
  if (dir.empty()) return {};
  for (auto& [name, content] : files) write_file(fs::path(dir) / name, content);
  ChildResult r = RunInChild([&] { child(argv, input, dir, main); });
  if (inspect) inspect(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return r;
}

void RunCliCases(const std::vector<CliCase>& cases, const CliMain& main) {
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.name);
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

std::string MachineBytes(KRO* kro) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  KROWriteOptions wo;
  KRODefaultWriteOptions(&wo);
  KROClass* cls = KROHdrWrite(out, kro->cls, kro->smr, &wo);
  cls->write(out, kro, cls, &wo);
  fclose(out);
  std::string bytes(buf, len);
  free(buf);
  return bytes;
}

KRO* MachineFromBytes(const std::string& bytes, SYSHandle* h) {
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
      KRO* want = r.op(MachineFromBytes(bytes, h));
      ChildResult got = RunCli(argv, "", inputs);
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.out, MachineBytes(want));
      KRORelease(want);
    }
  }
}
