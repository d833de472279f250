// Job: names parameterised test cases after their table rows: the row's
// `name` with every character that gtest does not allow in a name turned '_'.
// Owner: none. Threads: any.
#ifndef ZELKAPP_COMMON_TESTING_CASE_NAME_H_
#define ZELKAPP_COMMON_TESTING_CASE_NAME_H_

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace zelkapp {
namespace testing {

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

}  // namespace testing
}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_TESTING_CASE_NAME_H_
