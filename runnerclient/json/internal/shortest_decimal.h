// The shortest decimal that reads back as a given double, found with 128-bit products
// against a power of ten instead of digit-by-digit search.
#pragma once

#include <bit>
#include <cstdint>

#include "runnerclient/json/internal/powers_of_ten.h"

namespace runnerclient::detail {

// `digits` * 10^`exponent`, with no trailing zeros in `digits`.
struct Decimal {
  std::uint64_t digits;
  int exponent;
};

namespace shortest {

inline constexpr std::uint64_t low63 = (std::uint64_t{1} << 63) - 1;

// floor(log10(2^e)) and floor(log10(3/4 * 2^e)) for every exponent a double has.
inline int floorLog10Pow2(int e) { return static_cast<int>((std::int64_t{e} * 661971961083) >> 41); }
inline int floorLog10ThreeQuartersPow2(int e) { return static_cast<int>((std::int64_t{e} * 661971961083 - 274743187321) >> 41); }

// g * cp / 2^127 rounded down, with its lowest bit set when that dropped anything: the
// scaled value is then known to lie strictly between two multiples of a half unit,
// which is all the comparisons below need. g = g1 * 2^63 + g0.
inline std::uint64_t roundToOdd(std::uint64_t g1, std::uint64_t g0, std::uint64_t cp) {
  auto x1 = static_cast<std::uint64_t>(multiply(g0, cp) >> 64);
  UInt128 y = multiply(g1, cp);
  auto y1 = static_cast<std::uint64_t>(y >> 64), y0 = static_cast<std::uint64_t>(y);
  std::uint64_t z = (y0 >> 1) + x1;
  return (y1 + (z >> 63)) | (((z & low63) + low63) >> 63);
}

inline Decimal withoutTrailingZeros(std::uint64_t digits, int exponent) {
  while (digits % 10 == 0) digits /= 10, ++exponent;
  return {digits, exponent};
}

}  // namespace shortest

// For a finite `x` above zero: the decimal with the fewest digits that reads back as
// `x`; of two such, the one nearer `x`, and of two as near, the one with an even last
// digit.
//
// x = c * 2^q. The candidates are the multiples of 10^k (and of 10^(k+1)) next to x,
// for the k that leaves c's precision in the quotient; the rounding interval's ends,
// scaled the same way, tell which candidates read back as x.
inline Decimal shortestDecimal(double x) {
  constexpr std::uint64_t hidden = std::uint64_t{1} << 52;
  constexpr int leastExponent = -1074;
  auto bits = std::bit_cast<std::uint64_t>(x);
  std::uint64_t c = bits & (hidden - 1);
  auto field = static_cast<int>(bits >> 52);
  int q = leastExponent;
  if (field != 0) {
    c |= hidden;
    q = field - 1075;
    // A whole number below 2^53 is its own shortest form: the doubles around it are
    // less than one apart.
    if (q < 0 && q > -53 && (c & ((std::uint64_t{1} << -q) - 1)) == 0) return shortest::withoutTrailingZeros(c >> -q, 0);
  }
  std::uint64_t odd = c & 1, cb = c << 2, cbr = cb + 2, cbl;
  int k;
  if (c != hidden || q == leastExponent) {
    cbl = cb - 2;
    k = shortest::floorLog10Pow2(q);
  } else {
    // A power of two: the double below is half as far as the one above.
    cbl = cb - 1;
    k = shortest::floorLog10ThreeQuartersPow2(q);
  }
  int h = q + floorLog2Pow10(-k) + 2;
  const PowerOfTen& power = powerOfTen(-k);
  // The top 126 bits of 10^-k, plus one so that the products never fall short.
  UInt128 g = ((UInt128{power.high} << 64 | power.low) >> 2) + 1;
  auto g1 = static_cast<std::uint64_t>(g >> 63), g0 = static_cast<std::uint64_t>(g) & shortest::low63;
  std::uint64_t vb = shortest::roundToOdd(g1, g0, cb << h), vbl = shortest::roundToOdd(g1, g0, cbl << h), vbr = shortest::roundToOdd(g1, g0, cbr << h);
  std::uint64_t s = vb >> 2;
  // One digit fewer first: a multiple of 10^(k+1) in the interval is the shorter form.
  // Below 10, which only the least subnormals give, the only such multiple is zero.
  if (s >= 10) {
    std::uint64_t sp10 = s / 10 * 10, tp10 = sp10 + 10;
    bool upin = vbl + odd <= sp10 << 2, wpin = (tp10 << 2) + odd <= vbr;
    if (upin != wpin) return shortest::withoutTrailingZeros(upin ? sp10 : tp10, k);
  }
  std::uint64_t t = s + 1;
  bool uin = vbl + odd <= s << 2, win = (t << 2) + odd <= vbr;
  if (uin != win) return shortest::withoutTrailingZeros(uin ? s : t, k);
  // Both read back: the nearer, or the even one when x lies halfway.
  auto cmp = static_cast<std::int64_t>(vb - ((s + t) << 1));
  return shortest::withoutTrailingZeros(cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t, k);
}

}  // namespace runnerclient::detail
