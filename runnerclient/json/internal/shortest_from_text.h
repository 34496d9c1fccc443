// The shortest decimal of a double told from the decimal text it was read from, for the
// 16 to 19 digit fractions that programs print doubles with: one product places the
// double and its rounding interval among the text's own digits, so the search over the
// double's digits, and for its own digits printing them anew, are left out where the
// answer is plain.
#pragma once

#include <bit>
#include <cstdint>

#include "runnerclient/json/internal/powers_of_ten.h"
#include "runnerclient/json/internal/shortest_decimal.h"

namespace runnerclient::detail {

enum class FromText {
  unknown,  // too near a bound or not the case below: the search over the double decides
  digits,   // the text's significant digits are the shortest form
  leading,  // the decimal given is, and its digits are the first of the text's
  fewer,    // the decimal given, with fewer digits, is
};

// For the double `x` above zero that `digits` * 10^`exponent` reads as, with `digits`
// ending in a nonzero digit and `exponent` below zero.
//
// Let the unit be 10^exponent, and step 10 when ulp(x) is less than ten units, 100 when
// less than a hundred. The interval that reads back as x is then narrower than a step,
// so it holds at most one multiple of the step, and that one lies next to the digits:
// it is the shortest form. Failing that, the multiple of step / 10 nearest x is, when
// it is a multiple next to the digits (the digits themselves for a step of 10) and lies
// clearly nearer than half of step / 10. Those are the choices the search over the
// double makes at this scale.
//
// x is measured in units of 2^-sigma of the last digit as c * 10^-exponent * 2^q, from
// the table's 128 bits of 10^-exponent, which falls short by less than 2 units; the half
// interval, 2^(q-1) * 10^-exponent, is half the table's high word, short by less than
// 1. Taken down to units of 2^-54 each falls short by less than 2, so a margin of 4
// units on either side keeps every decision exact.
namespace from_text {

// The choice for one step, from `offset`, x less the multiple of the step below the
// digits, and `half`, half the interval, both in units of 2^-54 of the last digit.
template <std::uint64_t step>
FromText decide(std::uint64_t digits, int exponent, std::int64_t offset, std::int64_t half, Decimal& out) {
  constexpr std::int64_t margin = 4, one = std::int64_t{1} << 54;
  constexpr int places = step == 10 ? 1 : 2;
  auto from = [&](std::uint64_t units) {  // how far x lies from the down multiple + units
    std::int64_t d = static_cast<std::int64_t>(units) * one - offset;
    return d < 0 ? -d : d;
  };
  std::uint64_t rest = digits % step, down = digits - rest;
  std::int64_t toDown = from(0), toUp = from(step);
  bool downIn = toDown + margin < half, upIn = toUp + margin < half;
  if (downIn || upIn) {
    out = shortest::withoutTrailingZeros(down / step + upIn, exponent + places);
    return upIn ? FromText::fewer : FromText::leading;
  }
  if (toDown <= half + margin || toUp <= half + margin) return FromText::unknown;
  if constexpr (step == 10) {
    return from(rest) + margin < one / 2 ? FromText::digits : FromText::unknown;
  } else {
    std::uint64_t tens = rest - rest % 10;
    for (std::uint64_t near : {tens, tens + 10}) {
      if (from(near) + margin < 5 * one) {
        out = shortest::withoutTrailingZeros((down + near) / 10, exponent + 1);
        return near == tens ? FromText::leading : FromText::fewer;
      }
    }
    return FromText::unknown;
  }
}

}  // namespace from_text

inline FromText shortestFromText(std::uint64_t digits, int exponent, double x, Decimal& out) {
  constexpr std::uint64_t hidden = std::uint64_t{1} << 52;
  auto bits = std::bit_cast<std::uint64_t>(x);
  auto field = static_cast<int>(bits >> 52);
  std::uint64_t c = (bits & (hidden - 1)) | hidden;
  // Subnormals and powers of two, whose intervals are not even about them, are left out.
  if (field == 0 || c == hidden) return FromText::unknown;
  int q = field - 1075;
  const PowerOfTen& power = powerOfTen(-exponent);
  int sigma = 63 - floorLog2Pow10(-exponent) - q;
  // ulp(x) is power.high / 2^sigma units (exponent below zero keeps it off 1 exactly):
  // 1 to 10 for sigma from 61 to 63, 10 to 100 from 58 to 59, and either at 60 and 57.
  auto below = [&](std::uint64_t units) { return power.high < (units << sigma) - 1; };
  auto above = [&](std::uint64_t units) { return power.high > (units << sigma) + 1; };
  bool tens = (sigma >= 61 && sigma <= 63) || (sigma == 60 && below(10));
  if (!tens && !((sigma == 60 && above(10)) || sigma == 59 || sigma == 58 || (sigma == 57 && below(100)))) {
    return FromText::unknown;
  }
  // Down to units of 2^-54, where all that is compared fits 64 bits, the up to 150
  // units between x and the multiple below included: the shift loses less than one more
  // unit from each, which the margin still covers.
  int shift = sigma - 54;
  UInt128 at = multiply(c, power.high) + (multiply(c, power.low) >> 64);
  auto offset = [&](std::uint64_t step) {
    __extension__ using Int128 = __int128;
    return static_cast<std::int64_t>(static_cast<Int128>(at - (UInt128{digits - digits % step} << sigma)) >> shift);
  };
  auto half = static_cast<std::int64_t>(power.high >> (shift + 1));
  return tens ? from_text::decide<10>(digits, exponent, offset(10), half, out)
              : from_text::decide<100>(digits, exponent, offset(100), half, out);
}

}  // namespace runnerclient::detail
