// Generator of text machines for the text benchmarks, written to standard output in the
// format krocompile reads. Three shapes:
//   textgen random N A L [options]  N states, A arcs with labels 1..L between random states
//   textgen chain N L [options]     states 0..N, one arc i -> i+1 each
//   textgen tree W M L [options]    a prefix tree of W random words of length 1..M
// Options: -w weighted arcs and finals, -t transducer, -e F fraction of epsilon labels,
// -s S random seed. About one state in ten is final (every leaf of a tree, the end of a
// chain). Costs have at most two decimals. Built by bench/run with the system compiler;
// it uses only the standard library.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Options {
  bool weighted = false, transducer = false;
  double eps = 0;
  uint64_t seed = 1;
};

std::mt19937_64 rng;
Options opt;

int64_t uniform(int64_t lo, int64_t hi) {  // lo..hi inclusive
  return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}

int32_t label(int32_t nlabels) {
  if (opt.eps > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < opt.eps) return 0;
  return static_cast<int32_t>(uniform(1, nlabels));
}

// A cost with at most two decimals, as "3.07".
void cost_text(char* buf) {
  int64_t c = uniform(0, 999);
  int n = snprintf(buf, 16, "%lld", static_cast<long long>(c / 100));
  if (c % 100) snprintf(buf + n, 16, ".%02lld", static_cast<long long>(c % 100));
  size_t len = strlen(buf);
  if (len > 2 && buf[len - 1] == '0' && strchr(buf, '.')) buf[len - 1] = '\0';
}

void arc(int64_t from, int64_t to, int32_t nlabels) {
  char c[16];
  int32_t in = label(nlabels);
  if (opt.transducer)
    printf("%lld\t%lld\t%d\t%d", static_cast<long long>(from), static_cast<long long>(to), in,
           label(nlabels));
  else
    printf("%lld\t%lld\t%d", static_cast<long long>(from), static_cast<long long>(to), in);
  if (opt.weighted) {
    cost_text(c);
    printf("\t%s", c);
  }
  putchar('\n');
}

void final_state(int64_t s) {
  char c[16];
  if (opt.weighted) {
    cost_text(c);
    printf("%lld\t%s\n", static_cast<long long>(s), c);
  } else {
    printf("%lld\n", static_cast<long long>(s));
  }
}

void random_machine(int64_t n, int64_t a, int32_t l) {
  // Arcs grouped by source, each state with its share, as kroprint writes them.
  std::vector<int64_t> count(static_cast<size_t>(n), 0);
  for (int64_t i = 0; i < a; i++) count[static_cast<size_t>(uniform(0, n - 1))]++;
  for (int64_t s = 0; s < n; s++) {
    for (int64_t i = 0; i < count[static_cast<size_t>(s)]; i++) arc(s, uniform(0, n - 1), l);
    if (uniform(0, 9) == 0) final_state(s);
  }
}

void chain(int64_t n, int32_t l) {
  for (int64_t s = 0; s < n; s++) arc(s, s + 1, l);
  final_state(n);
}

void tree(int64_t words, int64_t maxlen, int32_t l) {
  std::vector<std::map<int32_t, int64_t>> next(1);
  std::vector<bool> final(1, false);
  std::vector<int32_t> word;
  for (int64_t w = 0; w < words; w++) {
    int64_t s = 0;
    int64_t len = uniform(1, maxlen);
    for (int64_t i = 0; i < len; i++) {
      int32_t x = static_cast<int32_t>(uniform(1, l));
      auto it = next[static_cast<size_t>(s)].find(x);
      if (it == next[static_cast<size_t>(s)].end()) {
        int64_t t = static_cast<int64_t>(next.size());
        next[static_cast<size_t>(s)][x] = t;
        next.emplace_back();
        final.push_back(false);
        s = t;
      } else {
        s = it->second;
      }
    }
    final[static_cast<size_t>(s)] = true;
  }
  char c[16];
  for (size_t s = 0; s < next.size(); s++) {
    for (auto& [x, t] : next[s]) {
      printf("%zu\t%lld\t%d", s, static_cast<long long>(t), x);
      if (opt.transducer) printf("\t%d", x);
      if (opt.weighted) {
        cost_text(c);
        printf("\t%s", c);
      }
      putchar('\n');
    }
    if (final[s]) final_state(static_cast<int64_t>(s));
  }
}

[[noreturn]] void usage() {
  fprintf(stderr,
          "usage: textgen random N A L | chain N L | tree W M L  [-w] [-t] [-e F] [-s S]\n");
  exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  std::string shape = argv[1];
  std::vector<long long> nums;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-w") {
      opt.weighted = true;
    } else if (a == "-t") {
      opt.transducer = true;
    } else if (a == "-e" && i + 1 < argc) {
      opt.eps = atof(argv[++i]);
    } else if (a == "-s" && i + 1 < argc) {
      opt.seed = strtoull(argv[++i], nullptr, 10);
    } else {
      char* end;
      long long v = strtoll(a.c_str(), &end, 10);
      if (*end || v < 1) usage();
      nums.push_back(v);
    }
  }
  rng.seed(opt.seed);
  if (shape == "random" && nums.size() == 3)
    random_machine(nums[0], nums[1], static_cast<int32_t>(nums[2]));
  else if (shape == "chain" && nums.size() == 2)
    chain(nums[0], static_cast<int32_t>(nums[1]));
  else if (shape == "tree" && nums.size() == 3)
    tree(nums[0], nums[1], static_cast<int32_t>(nums[2]));
  else
    usage();
  return 0;
}
