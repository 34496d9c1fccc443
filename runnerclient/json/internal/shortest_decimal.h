// The shortest decimal that reads back as a given double, found with 128-bit products
// against a power of ten instead of digit-by-digit search.
#pragma once

#include <cstdint>

namespace runnerclient::detail {

// `digits` * 10^`exponent`, with no trailing zeros in `digits`.
struct Decimal {
  std::uint64_t digits;
  int exponent;
};

// For a finite `x` above zero: the decimal with the fewest digits that reads back as
// `x`; of two such, the one nearer `x`, and of two as near, the one with an even last
// digit.
Decimal shortestDecimal(double x);

}  // namespace runnerclient::detail
