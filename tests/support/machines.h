// Small machines for tests: a builder from arc lists and a canonical text form that
// two machines share exactly when they have the same states, weights and arcs.
#ifndef KRO_TESTS_SUPPORT_MACHINES_H
#define KRO_TESTS_SUPPORT_MACHINES_H

#include <string>
#include <utility>
#include <vector>

#include "core/basic.h"
#include "core/semiring.h"

struct ArcSpec {
  int from, ilabel, olabel;
  float cost;
  int to;
};

// A basic machine with nstates states, the given start (-1 none), arcs and finals.
KRO* MakeBasic(SYSHandle* h, int type, SMR* smr, int nstates, int start,
               const std::vector<ArcSpec>& arcs,
               const std::vector<std::pair<int, float>>& finals);

// "type T start S" then one line per state: "s final=F pot=P" and one line per arc
// "  i:o/c -> d", weights written as cost text.
std::string Describe(KRO* kro);

// RAII for a machine reference in tests.
struct KROPtr {
  KRO* p = nullptr;
  KROPtr() = default;
  explicit KROPtr(KRO* k) : p(k) {}
  ~KROPtr() { KRORelease(p); }
  KROPtr(const KROPtr&) = delete;
  KROPtr& operator=(const KROPtr&) = delete;
  KRO* get() const { return p; }
  KRO* operator->() const { return p; }
  KRO* release() {
    KRO* k = p;
    p = nullptr;
    return k;
  }
  void reset(KRO* k) {
    KRORelease(p);
    p = k;
  }
};

#endif
