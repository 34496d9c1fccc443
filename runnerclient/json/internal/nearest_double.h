// Decimal to binary without the C library for the numbers that records hold: one or
// two 64 x 64-bit products against a power of ten decide the correctly rounded double,
// or say that they cannot.
#pragma once

#include <bit>
#include <cstdint>

#include "runnerclient/json/internal/powers_of_ten.h"

namespace runnerclient::detail {

// Sets `out` to the double nearest to `significand` * 10^`exponent` (ties to even) and
// returns true, or returns false when the products cannot tell which way to round, or
// the result overflows or lies below the least subnormal: the caller then asks strtod.
inline bool nearestDouble(std::uint64_t significand, std::int64_t wideExponent, double& out) {
  if (significand == 0) {
    out = 0;
    return true;
  }
  if (wideExponent < smallestPowerOfTen || wideExponent > largestPowerOfTen) return false;
  auto exponent = static_cast<int>(wideExponent);
  int zeros = std::countl_zero(significand);
  std::uint64_t w = significand << zeros;
  const PowerOfTen& power = powerOfTen(exponent);
  // The table rounds down, so the exact product exceeds the one computed from the high
  // word alone by less than w: less than one unit of `high`.
  UInt128 upper = multiply(w, power.high);
  auto high = static_cast<std::uint64_t>(upper >> 64), middle = static_cast<std::uint64_t>(upper);
  int top = static_cast<int>(high >> 63);
  // The exponent field when the 53 bits below the leading one of `high` are kept.
  int biased = 1086 + top - zeros + floorLog2Pow10(exponent);
  int cut = 10 + top;  // the bits of `high` below those 53
  if (biased <= 0) {
    cut += 1 - biased;  // a subnormal keeps fewer
    if (cut > 63) return false;
  }
  std::uint64_t half = std::uint64_t{1} << (cut - 1), rest = high & ((half << 1) - 1);
  bool tie = false;
  if (rest == half - 1 || rest == half) {
    // Next to the halfway point the error could decide: take the low word too, which
    // leaves an error below one unit of the lowest word.
    UInt128 lower = multiply(w, power.low);
    auto carried = static_cast<std::uint64_t>(lower >> 64);
    middle += carried;
    high += middle < carried;
    rest = high & ((half << 1) - 1);
    if (rest == half - 1 && middle == ~std::uint64_t{0}) return false;
    // The table is exact for 10^0 to 10^55; beyond, the exact value lies above halfway.
    tie = rest == half && middle == 0 && static_cast<std::uint64_t>(lower) == 0 && exponent >= 0 && exponent <= 55;
  }
  std::uint64_t kept = high >> cut;
  kept += rest > half || (rest == half && (!tie || (kept & 1)));
  std::uint64_t bits;
  if (biased > 0) {
    if (kept >> 53) kept >>= 1, ++biased;  // rounding carried into a new leading bit
    if (biased >= 0x7ff) return false;
    bits = static_cast<std::uint64_t>(biased) << 52 | (kept & ((std::uint64_t{1} << 52) - 1));
  } else {
    bits = kept;  // rounded up to 2^52, it is the least normal double's encoding
  }
  out = std::bit_cast<double>(bits);
  return true;
}

}  // namespace runnerclient::detail
