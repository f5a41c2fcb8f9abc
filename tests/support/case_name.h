// Names the cases of a value-parameterised test after the `name` of their
// records: INSTANTIATE_TEST_SUITE_P(Prefix, Suite, cases, CaseName()). CTest
// registers each case under its GoogleTest name, so that name is all a
// ctest line shows; give the record a PrintTo that prints the name as well,
// so that a failure report shows it instead of the record's bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quorvel {

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace quorvel
