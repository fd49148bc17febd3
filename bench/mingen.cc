// Generator of text machines for the minimization benchmarks, written to standard
// output in the format krocompile reads. Two shapes:
//   mingen tree N L [-s S]       a prefix tree of random words over labels 1..L, grown
//                                until it has N states; the end of every word is final
//                                with a weight drawn from {0, 1, 2}; arcs carry no cost
//   mingen dfa K N L [-w] [-s S] a complete deterministic acceptor over labels 1..L
//                                with N states, each a copy of one of K random base
//                                states, arcs leading to random copies of the base
//                                destinations (so at most K states are distinct);
//                                about one base state in five is final; -w draws arc
//                                costs and final weights from {0, 1, 2}
// Built by bench/run with the system compiler; it uses only the standard library.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

std::mt19937_64 rng;

int64_t uniform(int64_t lo, int64_t hi) {  // lo..hi inclusive
  return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}

int tree(int64_t n, int32_t labels) {
  std::unordered_map<uint64_t, int64_t> child;  // state * 2^32 + label -> state
  std::vector<int> final{-1};
  int64_t states = 1;
  child.reserve(static_cast<size_t>(n) * 2);
  while (states < n) {
    int64_t s = 0, len = uniform(3, 12);
    for (int64_t i = 0; i < len && states < n; i++) {
      int32_t l = static_cast<int32_t>(uniform(1, labels));
      uint64_t key = static_cast<uint64_t>(s) << 32 | static_cast<uint32_t>(l);
      auto it = child.find(key);
      if (it != child.end()) {
        s = it->second;
        continue;
      }
      child.emplace(key, states);
      final.push_back(-1);
      printf("%lld\t%lld\t%d\n", static_cast<long long>(s), static_cast<long long>(states), l);
      s = states++;
    }
    if (final[s] < 0) final[s] = static_cast<int>(uniform(0, 2));
  }
  for (int64_t s = 0; s < states; s++)
    if (final[s] >= 0) printf("%lld\t%d\n", static_cast<long long>(s), final[s]);
  return 0;
}

int dfa(int64_t k, int64_t n, int32_t labels, bool weighted) {
  std::vector<int64_t> dest(static_cast<size_t>(k * labels));
  std::vector<int> cost(static_cast<size_t>(k * labels)), fin(static_cast<size_t>(k), -1);
  for (auto& d : dest) d = uniform(0, k - 1);
  for (auto& c : cost) c = weighted ? static_cast<int>(uniform(0, 2)) : 0;
  for (auto& f : fin)
    if (uniform(0, 4) == 0) f = weighted ? static_cast<int>(uniform(0, 2)) : 0;
  // Copy i is of base state of[i]; the first k copies are the base states themselves.
  std::vector<int64_t> of(static_cast<size_t>(n));
  std::vector<std::vector<int64_t>> copies(static_cast<size_t>(k));
  for (int64_t i = 0; i < n; i++) {
    of[i] = i < k ? i : uniform(0, k - 1);
    copies[of[i]].push_back(i);
  }
  for (int64_t i = 0; i < n; i++)
    for (int32_t l = 1; l <= labels; l++) {
      size_t a = static_cast<size_t>(of[i] * labels + l - 1);
      const auto& cs = copies[dest[a]];
      int64_t to = cs[uniform(0, static_cast<int64_t>(cs.size()) - 1)];
      if (weighted)
        printf("%lld\t%lld\t%d\t%d\n", static_cast<long long>(i), static_cast<long long>(to), l,
               cost[a]);
      else
        printf("%lld\t%lld\t%d\n", static_cast<long long>(i), static_cast<long long>(to), l);
    }
  for (int64_t i = 0; i < n; i++) {
    int f = fin[of[i]];
    if (f >= 0) printf("%lld\t%d\n", static_cast<long long>(i), f);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1;
  bool weighted = false;
  std::vector<const char*> args;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-s") && i + 1 < argc)
      seed = strtoull(argv[++i], nullptr, 10);
    else if (!strcmp(argv[i], "-w"))
      weighted = true;
    else
      args.push_back(argv[i]);
  }
  rng.seed(seed);
  if (args.size() == 3 && !strcmp(args[0], "tree") && atoll(args[1]) > 0 && atoi(args[2]) > 0)
    return tree(atoll(args[1]), atoi(args[2]));
  if (args.size() == 4 && !strcmp(args[0], "dfa") && atoll(args[1]) > 0 &&
      atoll(args[2]) >= atoll(args[1]) && atoi(args[3]) > 0)
    return dfa(atoll(args[1]), atoll(args[2]), atoi(args[3]), weighted);
  fprintf(stderr, "usage: %s tree N L [-s S] | dfa K N L [-w] [-s S]\n", argv[0]);
  return 1;
}
