// Documents made from arbitrary bytes, so that a fuzzer (or a seeded generator) can
// reach every shape of value: nesting, repeated and unordered keys, strings full of
// characters that need escaping, and numbers of every form, NaN and infinities
// included.
#pragma once

#include <span>
#include <string_view>

#include "support/reference_json.h"

namespace testing_support {

// Byte sequences that the writer treats specially, or nearly so.
struct Fragment {
  std::string_view name;
  std::string_view bytes;
};
extern const std::span<const Fragment> specialFragments;

// Every input gives a document; the bytes are used up as choices are made, and once
// they run out every further choice is the smallest one.
reference_json::Value documentFromBytes(std::string_view bytes);

}  // namespace testing_support
