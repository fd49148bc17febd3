// Generator of word-branch machines for the determinization benchmark, written to
// standard output:
//   wordgen A [-t] [-s S]
// a basic tropical machine of about A arcs: random words of 4 to 16 letters (labels
// 1..26), each on a branch of its own from the start state 0, in the order drawn, so
// the start state's arcs are not in label order. Every arc costs 0..9.999 and every
// word's last state is final with cost 0.5. The acceptor's determinization is the
// weighted prefix tree of the words. With -t a transducer of the same shape: each
// word's first arc outputs the word's number (labels from 1), the others epsilon, so
// a word's output waits until its prefix is its own. S seeds the random generator.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"

int main(int argc, char** argv) {
  KRODefaultHandle->progname = argv[0];
  long long narcs = argc > 1 ? atoll(argv[1]) : -1;
  bool transducer = false;
  unsigned seed = 1;
  for (int i = 2; i < argc; i++) {
    if (!strcmp(argv[i], "-t")) {
      transducer = true;
    } else if (!strcmp(argv[i], "-s") && i + 1 < argc) {
      seed = static_cast<unsigned>(atoi(argv[++i]));
    } else {
      narcs = -1;
    }
  }
  if (narcs <= 0 || narcs > 100000000) {
    fprintf(stderr, "usage: %s arcs [-t] [-s seed]\n", argv[0]);
    return 1;
  }
  std::mt19937 rng(seed);
  KRO* m = KROCreate(transducer ? 1 : 0, KROBasicClass, SMRTropical);
  KROClass* cls = m->cls;
  cls->addstates(m, 1);
  cls->setstart(m, 0);
  int32_t word = 0;
  for (long long done = 0; done < narcs;) {
    int32_t len = 4 + static_cast<int32_t>(rng() % 13);
    word++;
    int32_t from = 0;
    for (int32_t i = 0; i < len; i++) {
      int32_t to = cls->addstates(m, 1);
      int32_t letter = 1 + static_cast<int32_t>(rng() % 26);
      int32_t out = transducer ? (i == 0 ? word : 0) : letter;
      KROArc a = {letter, out, static_cast<float>(rng() % 10000) / 1000.0f, to};
      cls->addarcs(m, from, &a, 1);
      from = to;
    }
    cls->setfinal(m, from, 0.5f);
    done += len;
  }
  KRODump(nullptr, m);
  KRORelease(m);
  return 0;
}
