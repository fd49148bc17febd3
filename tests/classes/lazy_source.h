// A lazy machine for tests of classes that expand or memoize other machines: it has
// no numstates, so its states are discovered from the start state, and it counts how
// often each state's final weight and arcs were asked.
//
// States 0 .. n-1, start 0; state s has arcs s -> (s+1) % n with label s % 3 + 1 and
// cost 0.25, and s -> (2s) % n with label 7 and cost 1; state n-1 is final with 0.5.
#ifndef KRO_TESTS_CLASSES_LAZY_SOURCE_H
#define KRO_TESTS_CLASSES_LAZY_SOURCE_H

#include <cstdint>
#include <vector>

#include "core/kro.h"
#include "core/semiring.h"

namespace lazy_source {

struct Data {
  int32_t n;
  std::vector<int> arcs_calls, final_calls;
  KROArc arcs[2];
};

inline Data* data(KRO* kro) { return static_cast<Data*>(kro->data); }

inline int32_t start(KRO* kro) { return data(kro)->n > 0 ? 0 : -1; }
inline float final(KRO* kro, int32_t s) {
  Data* d = data(kro);
  d->final_calls[s]++;
  return s == d->n - 1 ? 0.5f : kro->smr->zero;
}
inline int32_t arcs(KRO* kro, int32_t s, KROArc** out) {
  Data* d = data(kro);
  d->arcs_calls[s]++;
  d->arcs[0] = {s % 3 + 1, s % 3 + 1, 0.25f, (s + 1) % d->n};
  d->arcs[1] = {7, 7, 1.0f, (2 * s) % d->n};
  *out = d->arcs;
  return 2;
}
// A lazy iterator: every arc comes through nextarcs; aux counts the arcs handed out.
inline KROArc* nextarc(KROArcs* it) {
  auto* node = static_cast<std::pair<KROArc*, int>*>(it->aux);
  return node->second < 2 ? &node->first[node->second++] : &KRONoArc;
}
inline void closearcs(KROArcs* it) { delete static_cast<std::pair<KROArc*, int>*>(it->aux); }
inline const KROArcsClass arcs_class = {
    .name = "lazy arcs", .nextarcs = nextarc, .arcsclose = closearcs};
inline KROArcs arcsopen(KRO* kro, int32_t s) {
  KROArc* a = nullptr;
  arcs(kro, s, &a);
  return {nullptr, nullptr, nullptr, new std::pair<KROArc*, int>(a, 0), &arcs_class};
}
inline void free_machine(KRO* kro) {
  delete data(kro);
  kro->handle->memfree(kro->handle, kro);
}

inline KROClass class_rec = {
    .name = "lazy source",
    .start = start,
    .final = final,
    .potential = kro_null_potential,
    .arcs = arcs,
    .arcsopen = arcsopen,
    .free = free_machine,
    .props = kro_null_props,
};

}  // namespace lazy_source

inline KRO* MakeLazySource(SYSHandle* h, int32_t n, SMR* smr = SMRTropical) {
  auto* d = new lazy_source::Data{n, std::vector<int>(n), std::vector<int>(n), {}};
  return KROCreateObject(d, 0, &lazy_source::class_rec, smr, h);
}
inline lazy_source::Data* LazySourceData(KRO* kro) { return lazy_source::data(kro); }

#endif
