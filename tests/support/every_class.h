// Tests that run once per registered class: a value-parameterized test over the
// entries of the class list, each instance named by its class, so that the test runner
// runs the classes side by side and a failure names its class.
//
//   struct MyTest : testing::TestWithParam<const KROClassName*> {};
//   TEST_P(MyTest, Something) { KROClass* cls = GetParam()->cls; ... }
//   INSTANTIATE_TEST_SUITE_P(EveryClass, MyTest, testing::ValuesIn(EveryRegisteredClass()),
//                            RegisteredClassName);
#ifndef KRO_TESTS_SUPPORT_EVERY_CLASS_H
#define KRO_TESTS_SUPPORT_EVERY_CLASS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/file.h"

inline std::vector<const KROClassName*> EveryRegisteredClass() {
  std::vector<const KROClassName*> all;
  for (size_t c = 0; c < kro_registered_class_count; c++) all.push_back(&kro_registered_classes[c]);
  return all;
}

// The class name as a test name: "const_indexed".
inline std::string RegisteredClassName(const testing::TestParamInfo<const KROClassName*>& info) {
  std::string name = info.param->name;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

inline void PrintTo(const KROClassName* c, std::ostream* os) { *os << "class " << c->name; }

#endif
