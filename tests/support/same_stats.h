// What validating a text learnt, compared field by field: validating it in parts or as it
// arrives must come to what validating it whole does.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "runnerclient/json/internal/validator.h"

namespace testing_support {

inline void expectSameStats(const runnerclient::detail::TextStats& got, const runnerclient::detail::TextStats& want) {
  EXPECT_EQ(got.containers, want.containers);
  EXPECT_EQ(got.members, want.members);
  EXPECT_EQ(got.elements, want.elements);
  EXPECT_EQ(got.strings, want.strings);
  EXPECT_EQ(got.stringBytes, want.stringBytes);
  EXPECT_EQ(got.keyBytes, want.keyBytes);
  EXPECT_EQ(got.longStringBytes, want.longStringBytes);
  EXPECT_EQ(got.sizes, want.sizes);
  EXPECT_EQ(got.wideNumbers, want.wideNumbers);
  ASSERT_EQ(got.longValues.size(), want.longValues.size());
  for (std::size_t k = 0; k < got.longValues.size(); ++k) {
    EXPECT_EQ(got.longValues[k].start, want.longValues[k].start);
    EXPECT_EQ(got.longValues[k].end, want.longValues[k].end);
    EXPECT_EQ(got.longValues[k].arrays, want.longValues[k].arrays);
  }
}

}  // namespace testing_support
