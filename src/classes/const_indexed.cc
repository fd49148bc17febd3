// The const-indexed classes: the indexed order over a proto const indexed store.
//
// A copy puts the arcs of a fresh const store into label order in place; a file body is
// a const body, read (usually mapped) as it stands and, when the reader verifies it,
// checked for the label order in one linear scan. Nothing but the semiring can change
// afterwards: every other mutator is the slot's error filler.
#include <cstdio>

#include "classes/const.h"
#include "classes/indexed.h"

namespace {

KRO* const_input_indexed_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  return make_index(src, cls, KROProtoConstIndexedClass, &input_indexed_arcs_class_rec, h,
                    indexed_arcsort);
}
KRO* const_output_indexed_copy(KRO* src, KROClass* cls, SYSHandle* h) {
  return make_index(src, cls, KROProtoConstIndexedClass, &output_indexed_arcs_class_rec, h,
                    indexed_arcsort);
}

KRO* const_input_indexed_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) {
  return indexed_read_body(fp, cls, smr, ro, KROProtoConstIndexedClass,
                           &input_indexed_arcs_class_rec, indexed_arcsort,
                           "const_input_indexed_read");
}
KRO* const_output_indexed_read(FILE* fp, KROClass* cls, SMR* smr, KROReadOptions* ro) {
  return indexed_read_body(fp, cls, smr, ro, KROProtoConstIndexedClass,
                           &output_indexed_arcs_class_rec, indexed_arcsort,
                           "const_output_indexed_read");
}

enum EpsSlots { INPUT = 1, OUTPUT = 2, BOTH = 3 };
using CopyFunc = KRO* (*)(KRO*, KROClass*, SYSHandle*);
using ReadFunc = KRO* (*)(FILE*, KROClass*, SMR*, KROReadOptions*);

constexpr KROClass const_record(const char* name, int32_t id, EpsSlots eps, CopyFunc copy,
                                ReadFunc read, uint32_t cprops) {
  return {
      .name = name,
      .id = id,
      .numstates = indexed_numstates,
      .start = indexed_start,
      .final = indexed_final,
      .potential = indexed_potential,
      .numarcs = indexed_numarcs,
      .numinputeps = eps & INPUT ? indexed_numeps : kro_error_numinputeps,
      .numoutputeps = eps & OUTPUT ? indexed_numeps : kro_error_numoutputeps,
      .arcs = indexed_arcs,
      .arcsopen = indexed_arcsopen,
      .free = indexed_free,
      .props = indexed_props,
      .setsmr = indexed_setsmr,
      .copy = copy,
      .read = read,
      .write = indexed_write,
      .cprops = cprops,
  };
}

}  // namespace

// clang-format off
KROClass kro_const_indexed_class_rec = const_record(
    "const_indexed", 8, BOTH, const_input_indexed_copy, const_input_indexed_read, 0xFE0000);
KROClass kro_const_input_indexed_class_rec = const_record(
    "const_input_indexed", 9, INPUT, const_input_indexed_copy, const_input_indexed_read,
    0xDE0000);
KROClass kro_const_output_indexed_class_rec = const_record(
    "const_output_indexed", 10, OUTPUT, const_output_indexed_copy, const_output_indexed_read,
    0xEE0000);
// clang-format on

KROClass* KROConstIndexedClass = &kro_const_indexed_class_rec;
KROClass* KROConstInputIndexedClass = &kro_const_input_indexed_class_rec;
KROClass* KROConstOutputIndexedClass = &kro_const_output_indexed_class_rec;
