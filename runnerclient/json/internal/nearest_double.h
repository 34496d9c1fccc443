// Decimal to binary without the C library for the numbers that records hold: one or
// two 64 x 64-bit products against a power of ten decide the correctly rounded double,
// or say that they cannot.
#pragma once

#include <cstdint>

namespace runnerclient::detail {

// Sets `out` to the double nearest to `significand` * 10^`exponent` (ties to even) and
// returns true, or returns false when the products cannot tell which way to round, or
// the result overflows or lies below the least subnormal: the caller then asks strtod.
bool nearestDouble(std::uint64_t significand, std::int64_t exponent, double& out);

}  // namespace runnerclient::detail
