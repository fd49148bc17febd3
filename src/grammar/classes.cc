// The list of classes the registry is built from.
//
// It stands above every module that defines a class (storage classes, the replace
// class, the grammar classes), so the machine core reads it through file.h without
// including any class header. A new class registers with one line here.
#include "classes/const.h"
#include "classes/edit.h"
#include "classes/indexed.h"
#include "classes/kro1.h"
#include "classes/prune.h"
#include "classes/string.h"
#include "core/basic.h"
#include "core/file.h"
#include "lazy/replace.h"

const KROClassName kro_registered_classes[] = {
    {"basic", &kro_basic_class_rec},
    {"indexed", &kro_indexed_class_rec},
    {"input_indexed", &kro_input_indexed_class_rec},
    {"output_indexed", &kro_output_indexed_class_rec},
    {"const", &kro_const_class_rec},
    {"const_indexed", &kro_const_indexed_class_rec},
    {"const_input_indexed", &kro_const_input_indexed_class_rec},
    {"const_output_indexed", &kro_const_output_indexed_class_rec},
    {"epsilon", &kro_epsilon_class_rec},
    {"input_epsilon", &kro_input_epsilon_class_rec},
    {"output_epsilon", &kro_output_epsilon_class_rec},
    {"grouped", &kro_grouped_class_rec},
    {"input_grouped", &kro_input_grouped_class_rec},
    {"output_grouped", &kro_output_grouped_class_rec},
    {"kro1", &kro_kro1_class_rec},
    {"prune", &kro_prune_class_rec},
    {"replace", &kro_replace_class_rec},
    {"edit", &kro_edit_class_rec},
    {"char_string", &kro_char_string_class_rec},
    {"short_string", &kro_short_string_class_rec},
    {"int_string", &kro_int_string_class_rec},
};

const size_t kro_registered_class_count =
    sizeof kro_registered_classes / sizeof kro_registered_classes[0];
