// Names parameterised cases after their `what` text.
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace d88test {

struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    std::string name = info.param.what;
    for (char& ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
  }
};

}  // namespace d88test
