#include "runnerclient/json/internal/shortest_decimal.h"

#include <bit>

#include "runnerclient/json/internal/powers_of_ten.h"

namespace runnerclient::detail {

namespace {

constexpr std::uint64_t low63 = (std::uint64_t{1} << 63) - 1;

// floor(log10(2^e)) and floor(log10(3/4 * 2^e)) for every exponent a double has.
int floorLog10Pow2(int e) { return static_cast<int>((std::int64_t{e} * 661971961083) >> 41); }
int floorLog10ThreeQuartersPow2(int e) { return static_cast<int>((std::int64_t{e} * 661971961083 - 274743187321) >> 41); }

// g * cp / 2^127 rounded down, with its lowest bit set when that dropped anything: the
// scaled value is then known to lie strictly between two multiples of a half unit,
// which is all the comparisons below need. g = g1 * 2^63 + g0.
std::uint64_t roundToOdd(std::uint64_t g1, std::uint64_t g0, std::uint64_t cp) {
  auto x1 = static_cast<std::uint64_t>(multiply(g0, cp) >> 64);
  UInt128 y = multiply(g1, cp);
  auto y1 = static_cast<std::uint64_t>(y >> 64), y0 = static_cast<std::uint64_t>(y);
  std::uint64_t z = (y0 >> 1) + x1;
  return (y1 + (z >> 63)) | (((z & low63) + low63) >> 63);
}

Decimal withoutTrailingZeros(std::uint64_t digits, int exponent) {
  while (digits % 10 == 0) digits /= 10, ++exponent;
  return {digits, exponent};
}

}  // namespace

// x = c * 2^q. The candidates are the multiples of 10^k (and of 10^(k+1)) next to x,
// for the k that leaves c's precision in the quotient; the rounding interval's ends,
// scaled the same way, tell which candidates read back as x.
Decimal shortestDecimal(double x) {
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
    if (q < 0 && q > -53 && (c & ((std::uint64_t{1} << -q) - 1)) == 0) return withoutTrailingZeros(c >> -q, 0);
  }
  std::uint64_t odd = c & 1, cb = c << 2, cbr = cb + 2, cbl;
  int k;
  if (c != hidden || q == leastExponent) {
    cbl = cb - 2;
    k = floorLog10Pow2(q);
  } else {
    // A power of two: the double below is half as far as the one above.
    cbl = cb - 1;
    k = floorLog10ThreeQuartersPow2(q);
  }
  int h = q + floorLog2Pow10(-k) + 2;
  const PowerOfTen& power = powerOfTen(-k);
  // The top 126 bits of 10^-k, plus one so that the products never fall short.
  UInt128 g = ((UInt128{power.high} << 64 | power.low) >> 2) + 1;
  auto g1 = static_cast<std::uint64_t>(g >> 63), g0 = static_cast<std::uint64_t>(g) & low63;
  std::uint64_t vb = roundToOdd(g1, g0, cb << h), vbl = roundToOdd(g1, g0, cbl << h), vbr = roundToOdd(g1, g0, cbr << h);
  std::uint64_t s = vb >> 2;
  // One digit fewer first: a multiple of 10^(k+1) in the interval is the shorter form.
  // Below 10, which only the least subnormals give, the only such multiple is zero.
  if (s >= 10) {
    std::uint64_t sp10 = s / 10 * 10, tp10 = sp10 + 10;
    bool upin = vbl + odd <= sp10 << 2, wpin = (tp10 << 2) + odd <= vbr;
    if (upin != wpin) return withoutTrailingZeros(upin ? sp10 : tp10, k);
  }
  std::uint64_t t = s + 1;
  bool uin = vbl + odd <= s << 2, win = (t << 2) + odd <= vbr;
  if (uin != win) return withoutTrailingZeros(uin ? s : t, k);
  // Both read back: the nearer, or the even one when x lies halfway.
  auto cmp = static_cast<std::int64_t>(vb - ((s + t) << 1));
  return withoutTrailingZeros(cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t, k);
}

}  // namespace runnerclient::detail
