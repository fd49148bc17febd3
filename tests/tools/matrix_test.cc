// Every program over a few small machines stored in every registered class that
// accepts them. Each run must end with status 0 or with a clean error (status 1 and one
// line "program: ..."), with no sanitizer report; from the sanitizer build the programs
// run under the leak checker, so a machine read after its release or left allocated at
// exit fails here. A program must also not care how its input is stored: each run is
// compared with the run on the basic machine of the same content (the input converted
// to its class and back, so an indexed class's arc order is kept), by status, standard
// error and printed result.
//
// A new program is one row of the programs table below (a program source in src/tools
// without a row fails EveryProgramHasARow).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "support/cli.h"
#include "support/machines.h"
#include "support/test_handle.h"
#include "tools/lib/text.h"

namespace fs = std::filesystem;

namespace {

// What a program reads.
enum class Operands {
  kOne,     // the machine, as its argument
  kTwice,   // the machine as both operands
  kFilter,  // the machine, then the filter acceptor below in the same class
  kText,    // the machine's text on standard input, compiled into the class by -f
};

// How its standard output is compared.
enum class Output {
  kMachine,  // a machine file: compared as kroprint prints it
  kText,     // text: compared as written, the input's class name where a line names it aside
};

// Whether the result's state ids may depend on how the input is stored: a copy path
// numbers states in discovery order where the in-place path keeps the ids, and label
// search over an indexed operand discovers states in another order than over a cached
// one. Such results are compared up to a renumbering of their states.
enum class Ids { kKept, kRenumbered };

struct ProgramRow {
  const char* name;
  Operands operands;
  Output output;
  std::vector<std::vector<std::string>> options;  // one run per option set
  Ids ids = Ids::kKept;
};

// clang-format off
const std::vector<ProgramRow> programs = {
    // A machine file is an archive of one machine.
    {"kroarchiveapply", Operands::kOne, Output::kMachine, {{"cat"}}},
    {"kroarchiveinfo", Operands::kOne, Output::kText, {{}, {"-v"}}},
    // Split writes its files into the working directory, which the runs share: its own
    // tests cover it over every class.
    {"kroarchivesplit", Operands::kOne, Output::kText, {}},
    {"kroarcsort", Operands::kOne, Output::kMachine, {{}, {"-o"}, {"-c"}}},
    {"kroarith", Operands::kOne, Output::kMachine, {{"-a", "1"}, {"-m", "2", "-i"}}},
    {"krobestpath", Operands::kOne, Output::kMachine, {{}, {"-n", "3"}, {"-n", "2", "-c", "1"}, {"-n", "3", "-u"}}},
    {"kroclosure", Operands::kOne, Output::kMachine, {{}, {"-p"}}},
    {"krocompile", Operands::kText, Output::kMachine, {{}}},
    // Its input is lines of labels, not machines: its own tests cover every class.
    {"krocompilestrings", Operands::kText, Output::kMachine, {}},
    {"kroconcat", Operands::kTwice, Output::kMachine, {{}}},
    {"krocompose", Operands::kTwice, Output::kMachine,
     {{}, {"-s", "-c", "3"}, {"-z", "-d"}, {"-m", "-r", "-1", "-n", "3"}}, Ids::kRenumbered},
    {"kroconnect", Operands::kOne, Output::kMachine, {{}, {"-z", "-t"}}},
    {"kroconvert", Operands::kOne, Output::kMachine, {{"-b"}, {"-f", "output_indexed"}, {"-s", "log"}}},
    {"krodeterminize", Operands::kOne, Output::kMachine, {{}, {"-l", "3", "-d", "0"}, {"-c", "1"}, {"-n", "2"}}},
    {"krodifference", Operands::kFilter, Output::kMachine, {{}, {"-m", "-c", "2"}}, Ids::kRenumbered},
    {"krodraw", Operands::kOne, Output::kText, {{"-t", "m"}}},
    {"kroepsnormalize", Operands::kOne, Output::kMachine,
     {{}, {"-c", "1"}, {"-D", "-n", "2"}, {"-r", "-o", "-d", "0.5"}, {"-D"}}},
    {"kroencode", Operands::kTwice, Output::kMachine, {{}, {"-d", "-c"}}},
    {"kroequiv", Operands::kTwice, Output::kText, {{}, {"-v", "-d", "0"}}},
    {"kroinfo", Operands::kOne, Output::kText, {{"-n", "-t"}, {"-q", "0.5"}}},
    {"krointersect", Operands::kTwice, Output::kMachine, {{}, {"-s", "-c", "2", "-1"}}, Ids::kRenumbered},
    {"kroinvert", Operands::kOne, Output::kMachine, {{}}},
    {"kromin", Operands::kOne, Output::kMachine, {{}, {"-d", "0"}}},
    {"kropotentials", Operands::kOne, Output::kMachine, {{"-i"}, {"-f", "-q", "fifo"}}},
    {"kroprint", Operands::kOne, Output::kText, {{}, {"-l"}}},
    {"kroprintstrings", Operands::kOne, Output::kText,
     {{"-1", "-c"}, {"-2", "-n", "3", "-c"}, {"-1", "-2", "-n", "2", "-u"}}},
    {"kroproject", Operands::kOne, Output::kMachine, {{"-i"}, {"-o"}}},
    {"kroprune", Operands::kOne, Output::kMachine, {{"-c", "1"}, {"-n", "2"}}, Ids::kRenumbered},
    {"krorandgen", Operands::kOne, Output::kMachine, {{"-s", "7"}, {"-s", "3", "-n", "3", "-u"}}},
    {"kropush", Operands::kOne, Output::kMachine, {{"-c", "-f"}, {"-c", "-i", "-r"}, {"-l", "-f"}, {"-l", "-k", "-i"}}},
    {"kroquantize", Operands::kOne, Output::kMachine, {{}, {"-d", "0.5"}}},
    {"kroreweight", Operands::kOne, Output::kMachine, {{"-i"}, {"-f"}}},
    {"kroreverse", Operands::kOne, Output::kMachine, {{}}},
    {"krormepsilon", Operands::kOne, Output::kMachine,
     {{}, {"-c", "1"}, {"-D", "-n", "2"}, {"-r", "-d", "0.5"}, {"-D"}}},
    {"krosynchronize", Operands::kOne, Output::kMachine, {{}, {"-D"}, {"-r", "-c", "2"}}},
    {"krounion", Operands::kTwice, Output::kMachine, {{}}},
    {"krotopsort", Operands::kOne, Output::kMachine, {{}, {"-i"}, {"-e"}}},
};
// clang-format on

struct MachineRow {
  const char* name;
  int type;
  int nstates;
  int start;
  std::vector<ArcSpec> arcs;  // {from, ilabel, olabel, cost, to}, out of label order
  std::vector<std::pair<int, float>> finals;
};

// clang-format off
const std::vector<MachineRow> machines = {
    {"acyclic", 0, 4, 0,
     {{0, 2, 2, 1.5f, 2}, {0, 1, 1, 0.5f, 1}, {1, 3, 3, 0, 3}, {1, 0, 0, 0.25f, 2}, {2, 3, 3, 1, 3}},
     {{3, 0.5f}}},
    {"cyclic", 0, 3, 0,
     {{0, 1, 1, 1, 1}, {1, 3, 3, 0, 2}, {1, 2, 2, 0.5f, 0}, {2, 4, 4, 0.5f, 2}, {2, 0, 0, 2, 1}},
     {{2, 0}}},
    {"transducer with epsilons", 1, 4, 0,
     {{0, 2, 0, 0.5f, 2}, {0, 0, 5, 1, 1}, {1, 0, 0, 0.25f, 2}, {2, 3, 4, 0, 3}, {3, 1, 0, 1, 1}},
     {{3, 0.75f}, {2, 2}}},
    // Readers take a machine without a start state only when it has no states.
    {"no start state", 0, 0, -1, {}, {}},
};

// The second operand of difference: a costless deterministic acceptor without epsilons.
const MachineRow filter = {"filter", 0, 2, 0, {{0, 2, 2, 0, 0}, {0, 1, 1, 0, 1}, {1, 3, 3, 0, 1}},
                           {{1, 0}}};
// clang-format on

// One machine stored in one class: its file, the file of its basic twin, and the text
// of the machine as built.
struct Stored {
  std::string bytes, twin, text;
};

std::string print(KRO* kro) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  kro_text_write(out, kro, 0, nullptr);
  fclose(out);
  std::string text(buf, len);
  free(buf);
  return text;
}

// Printed text with each state's lines sorted.
std::string sorted_within_states(const std::string& text) {
  std::vector<std::string> lines, block;
  std::string out, source;
  std::istringstream in(text);
  auto flush = [&] {
    std::sort(block.begin(), block.end());
    for (const std::string& l : block) out += l + "\n";
    block.clear();
  };
  for (std::string line; std::getline(in, line);) {
    std::string s = line.substr(0, line.find('\t'));
    if (s != source) flush();
    source = s;
    block.push_back(line);
  }
  flush();
  return out;
}

// The machine with its states numbered by content: every state first gets a signature
// (its final weight and the labels, costs and destination signatures of its arcs,
// refined until the number of distinct signatures stays the same), then states are
// numbered in breadth-first order from the start state with each state's arcs taken
// in order of labels, cost and destination signature, the unreached states last by
// signature. Two machines that differ only in their state ids have the same form.
std::string up_to_numbering(KRO* kro) {
  KROClass* c = kro->cls;
  SMR* smr = kro->smr;
  const size_t n = static_cast<size_t>(c->numstates(kro));
  auto text = [&](float w) {
    char buf[SMR_COST_TEXT_MAX];
    SMRCostToA(smr, buf, w);
    return std::string(buf);
  };
  std::vector<std::vector<KROArc>> arcs(n);
  for (size_t s = 0; s < n; s++) {
    KROArc* a = nullptr;
    int32_t k = c->arcs(kro, static_cast<int32_t>(s), &a);
    arcs[s].assign(a, a + k);
  }
  std::vector<size_t> sig(n, 0);
  // A destination outside the machine (a faulty result) gets a signature of its own.
  auto dest = [&](const KROArc& a) {
    return a.nextstate >= 0 && static_cast<size_t>(a.nextstate) < n
               ? sig[static_cast<size_t>(a.nextstate)]
               : SIZE_MAX;
  };
  for (size_t distinct = 0;;) {
    std::vector<std::string> keys(n);
    for (size_t s = 0; s < n; s++) {
      std::vector<std::string> parts;
      for (const KROArc& a : arcs[s])
        parts.push_back(std::to_string(a.ilabel) + ":" + std::to_string(a.olabel) + "/" +
                        text(a.cost) + ">" + std::to_string(dest(a)));
      std::sort(parts.begin(), parts.end());
      keys[s] = text(c->final(kro, static_cast<int32_t>(s)));
      for (const std::string& p : parts) keys[s] += " " + p;
    }
    std::map<std::string, size_t> ids;
    for (const std::string& k : keys) ids.emplace(k, 0);
    size_t next = 0;
    for (auto& [k, v] : ids) v = next++;
    for (size_t s = 0; s < n; s++) sig[s] = ids[keys[s]];
    if (ids.size() == distinct) break;
    distinct = ids.size();
  }
  for (auto& list : arcs)
    std::stable_sort(list.begin(), list.end(), [&](const KROArc& a, const KROArc& b) {
      return std::make_tuple(a.ilabel, a.olabel, a.cost, dest(a)) <
             std::make_tuple(b.ilabel, b.olabel, b.cost, dest(b));
    });
  std::vector<int32_t> id(n, -1);
  std::vector<size_t> order;
  auto visit = [&](int32_t s) {
    if (s >= 0 && static_cast<size_t>(s) < n && id[static_cast<size_t>(s)] < 0) {
      id[static_cast<size_t>(s)] = static_cast<int32_t>(order.size());
      order.push_back(static_cast<size_t>(s));
    }
  };
  int32_t start = c->start(kro);
  visit(start);
  for (size_t i = 0; i < order.size(); i++)
    for (const KROArc& a : arcs[order[i]]) visit(a.nextstate);
  std::vector<size_t> rest;
  for (size_t s = 0; s < n; s++)
    if (id[s] < 0) rest.push_back(s);
  std::stable_sort(rest.begin(), rest.end(), [&](size_t a, size_t b) { return sig[a] < sig[b]; });
  for (size_t s : rest) visit(static_cast<int32_t>(s));
  std::string out = "start " + std::to_string(start < 0 ? -1 : 0) + "\n";
  for (size_t s : order) {
    out += std::to_string(id[s]) + " final " + text(c->final(kro, static_cast<int32_t>(s))) + "\n";
    for (const KROArc& a : arcs[s])
      out += "  " + std::to_string(a.ilabel) + ":" + std::to_string(a.olabel) + "/" + text(a.cost) +
             " -> " +
             (dest(a) == SIZE_MAX ? "?" : std::to_string(id[static_cast<size_t>(a.nextstate)])) +
             "\n";
  }
  return out;
}

class Matrix {
 public:
  Matrix() {
    std::string tmpl = (fs::temp_directory_path() / "kro_matrix_XXXXXX").string();
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
  }
  ~Matrix() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ok() const { return !dir_.empty(); }

  // m stored in cls, or false when the class does not take it (its conversion fails).
  bool store(const MachineRow& m, const KROClassName& cls, Stored* out) {
    try {
      KRO* in = MakeBasic(h_, m.type, SMRTropical, m.nstates, m.start, m.arcs, m.finals);
      out->text = print(in);
      KRO* conv = KROConvert(in, cls.cls, SMRTropical);
      out->bytes = MachineBytes(conv);
      KRORelease(conv);
    } catch (const KroError&) {
      return false;
    }
    KRO* back = nullptr;
    std::string error = ErrorOf([&] { back = MachineFromBytes(out->bytes, h_); });
    if (!error.empty()) {
      ADD_FAILURE() << cls.name << " does not read what it wrote for the " << m.name
                    << " machine: " << error;
      return false;
    }
    KRO* twin = KROConvert(back, KROBasicClass, SMRTropical);
    out->twin = MachineBytes(twin);
    KRORelease(twin);
    return true;
  }

  // The text krocompile reads for the machine in a file.
  std::string text_of(const std::string& bytes) {
    KRO* m = MachineFromBytes(bytes, h_);
    std::string text = print(m);
    KRORelease(m);
    return text;
  }

  // A file of the directory holding content; one file per distinct content.
  std::string file(const std::string& content) {
    auto [it, added] = files_.emplace(content, "");
    if (added) {
      it->second = dir_ + "/in" + std::to_string(files_.size());
      std::ofstream(it->second, std::ios::binary) << content;
    }
    return it->second;
  }

  // The job's index; one job per distinct command.
  size_t job(const CliJob& j) {
    std::string key = j.input;
    for (const std::string& a : j.argv) key += '\n' + a;
    auto [it, added] = index_.emplace(key, jobs_.size());
    if (added) jobs_.push_back(j);
    return it->second;
  }

  // The test runner runs tests side by side; two runs at a time keep a core busy while
  // the other run starts or ends.
  std::vector<ChildResult> run() { return RunCliBatch(jobs_, dir_, 2); }

  // What a run printed, made comparable across input classes: the machine it wrote as
  // kroprint prints it (up to the numbering of states for kRenumbered; with each
  // state's lines sorted when the input's class keeps arcs in an order of its own,
  // which an edit in place may leave otherwise than an edit of a basic copy), or its
  // text with the input's class name replaced where a line names it.
  std::string result(const ChildResult& r, Output output, Ids ids, const KROClassName& input) {
    if (r.out.empty()) return "";
    if (output == Output::kText) return replace_class(r.out, input.name);
    std::string text;
    std::string error = ErrorOf([&] {
      KRO* m = MachineFromBytes(r.out, h_);
      if (!KROTestClass(m->cls, KRO_CAN_NUMSTATES)) m = KROConvert(m, KROBasicClass, m->smr);
      // A class that numbers its states as they are discovered (it cannot count them)
      // hands programs the states in another order than its basic twin.
      if (ids == Ids::kRenumbered || !KROTestClass(input.cls, KRO_CAN_NUMSTATES))
        text = up_to_numbering(m);
      else if (KROTestClass(input.cls, KRO_CAN_ARCREORDERING))
        text = sorted_within_states(print(m));
      else
        text = print(m);
      KRORelease(m);
    });
    return error.empty() ? text : "not a machine file: " + error;
  }

  // The class name as the second word of a line ("class  NAME", "::KRO:: NAME ...")
  // becomes CLASS.
  static std::string replace_class(const std::string& text, const std::string& cls) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
      size_t a = line.find_first_of(" \t");
      size_t b = a == std::string::npos ? a : line.find_first_not_of(" \t", a);
      if (b != std::string::npos && line.compare(b, cls.size(), cls) == 0 &&
          (b + cls.size() == line.size() ||
           isspace(static_cast<unsigned char>(line[b + cls.size()]))))
        line.replace(b, cls.size(), "CLASS");
      out += line + "\n";
    }
    return out;
  }

 private:
  TestHandle h_;
  std::string dir_;
  std::map<std::string, std::string> files_;
  std::map<std::string, size_t> index_;
  std::vector<CliJob> jobs_;
};

// A run that ended as a program should: no sanitizer report, status 0 or 1, and with
// status 1 either one line of the program's own "name: ..." form or nothing at all (a
// negative result, as kroconnect -t gives for a result without a start state).
std::string fault(const ChildResult& r, const std::string& name) {
  for (const char* mark : {"Sanitizer", "runtime error"}) {
    size_t at = r.err.find(mark);
    if (at == std::string::npos) continue;
    // The report's head: the kind of fault and the innermost frames.
    size_t end = at;
    for (int lines = 0; lines < 12 && end != std::string::npos; lines++)
      end = r.err.find('\n', end + 1);
    return "sanitizer report:\n" + r.err.substr(0, end);
  }
  if (r.status == 0) return "";
  if (r.status != 1) return "status " + std::to_string(r.status) + ":\n" + r.err;
  if (r.err.empty()) return "";
  size_t newline = r.err.find('\n');
  if (r.err.rfind(name + ": ", 0) != 0 || newline + 1 != r.err.size())
    return "not a clean error:\n" + r.err;
  return "";
}

// Standard error with the input files' paths replaced by their operand numbers.
std::string errors(std::string err, const std::vector<std::string>& inputs) {
  for (size_t k = 0; k < inputs.size(); k++)
    for (size_t at; (at = err.find(inputs[k])) != std::string::npos;)
      err.replace(at, inputs[k].size(), "IN" + std::to_string(k + 1));
  return err;
}

// One test per program and machine row, so that the test runner spreads the runs over
// the cores: every option set of the program over the machine stored in every class
// that takes it, each run against the run over the basic twin.
struct MatrixCase {
  const ProgramRow* prog;
  const MachineRow* machine;
};

std::vector<MatrixCase> matrix_cases() {
  std::vector<MatrixCase> cases;
  for (const ProgramRow& p : programs)
    if (!p.options.empty())
      for (const MachineRow& m : machines) cases.push_back({&p, &m});
  return cases;
}

void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << c.prog->name << " over the " << c.machine->name << " machine";
}

// "krocompose_transducer_with_epsilons".
std::string case_name(const testing::TestParamInfo<MatrixCase>& info) {
  std::string name = std::string(info.param.prog->name) + "_" + info.param.machine->name;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

struct EveryProgramOverEveryClass : testing::TestWithParam<MatrixCase> {};

TEST_P(EveryProgramOverEveryClass, MatchesTheBasicTwin) {
  const ProgramRow& p = *GetParam().prog;
  const MachineRow& m = *GetParam().machine;
  Matrix mx;
  ASSERT_TRUE(mx.ok());

  // A run over one stored input and the run over its basic twin.
  struct Pair {
    std::string label;
    const KROClassName* cls;
    size_t run = 0, twin = 0;
    std::vector<std::string> inputs, twin_inputs;
  };
  std::vector<Pair> pairs;
  for (size_t c = 0; c < kro_registered_class_count; c++) {
    const KROClassName& cls = kro_registered_classes[c];
    Stored one, second;
    if (!mx.store(m, cls, &one)) continue;
    if (p.operands == Operands::kFilter && !mx.store(filter, cls, &second)) continue;
    for (const std::vector<std::string>& opts : p.options) {
      Pair pair;
      pair.cls = &cls;
      pair.label = std::string(p.name);
      for (const std::string& o : opts) pair.label += " " + o;
      pair.label += " over the " + std::string(m.name) + " machine as " + cls.name;
      CliJob job{{p.name}, ""}, twin{{p.name}, ""};
      job.argv.insert(job.argv.end(), opts.begin(), opts.end());
      twin.argv = job.argv;
      switch (p.operands) {
        case Operands::kOne:
          pair.inputs = {mx.file(one.bytes)};
          pair.twin_inputs = {mx.file(one.twin)};
          break;
        case Operands::kTwice:
          pair.inputs = {mx.file(one.bytes), mx.file(one.bytes)};
          pair.twin_inputs = {mx.file(one.twin), mx.file(one.twin)};
          break;
        case Operands::kFilter:
          pair.inputs = {mx.file(one.bytes), mx.file(second.bytes)};
          pair.twin_inputs = {mx.file(one.twin), mx.file(second.twin)};
          break;
        case Operands::kText:
          // The machine's text as built compiled into the class, against the twin's
          // text (the class's arc order) compiled into the basic class.
          if (m.type == 1) {
            job.argv.push_back("-t");
            twin.argv.push_back("-t");
          }
          job.argv.insert(job.argv.end(), {"-f", cls.name});
          job.input = mx.file(one.text);
          twin.input = mx.file(mx.text_of(one.twin));
          break;
      }
      job.argv.insert(job.argv.end(), pair.inputs.begin(), pair.inputs.end());
      twin.argv.insert(twin.argv.end(), pair.twin_inputs.begin(), pair.twin_inputs.end());
      pair.run = mx.job(job);
      pair.twin = mx.job(twin);
      pairs.push_back(pair);
    }
  }

  std::vector<ChildResult> results = mx.run();
  for (const Pair& pr : pairs) {
    SCOPED_TRACE(pr.label);
    const ChildResult& got = results[pr.run];
    const ChildResult& want = results[pr.twin];
    std::string bad = fault(got, p.name);
    EXPECT_EQ(bad, "");
    EXPECT_EQ(fault(want, p.name), "") << "on the basic twin";
    if (!bad.empty()) continue;
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(errors(got.err, pr.inputs), errors(want.err, pr.twin_inputs));
    EXPECT_EQ(mx.result(got, p.output, p.ids, *pr.cls),
              mx.result(want, p.output, p.ids, {"basic", pr.cls->cls}));
  }
}

INSTANTIATE_TEST_SUITE_P(ProgramMatrix, EveryProgramOverEveryClass,
                         testing::ValuesIn(matrix_cases()), case_name);

// Every program has a row: a program without one would escape the matrix.
TEST(ProgramMatrix, EveryProgramHasARow) {
  std::vector<std::string> missing;
  for (const auto& entry : fs::directory_iterator(fs::path(KRO_SOURCE_DIR) / "src" / "tools")) {
    std::string name = entry.path().stem().string();
    if (entry.path().extension() != ".cc" || name.rfind("kro", 0) != 0) continue;
    bool listed = std::any_of(programs.begin(), programs.end(),
                              [&](const ProgramRow& p) { return name == p.name; });
    if (!listed) missing.push_back(name);
  }
  std::sort(missing.begin(), missing.end());
  EXPECT_EQ(missing, std::vector<std::string>{}) << "add a row to the programs table";
}

}  // namespace
