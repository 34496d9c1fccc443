// Numbers as text, both ways: reading them into doubles and writing doubles back in
// their shortest form. Kept together so that what is written reads back the same.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "runnerclient/error.h"

namespace runnerclient::detail {

// "json: cannot unmarshal number 1e400 into a double" + where, or empty when `text`
// reads as a finite double into `out`.
Error readNumber(std::string_view text, double& out, std::string_view where);

inline constexpr std::size_t maxNumberLength = 32;

// Shortest text that reads back as `x`: plain notation from 1e-6 up to 1e21, exponent
// notation with an explicit sign and no leading exponent zeros outside that range.
// Writes at most maxNumberLength bytes to `buf` and returns how many.
std::size_t formatNumber(double x, char* buf);

// What formatNumber writes for the double that valid number text `text` reads as,
// worked out from the text alone when it has at most 15 significant digits and lies in
// the range of normal doubles: such text reads back to itself, so its digits are the
// shortest form. Other text is read into the double and printed from it, without a
// second pass over it. Returns the length written to `buf` (at most maxNumberLength),
// or 0 when only the C library can read it (beyond the range of doubles, among
// others): readNumber then does.
std::size_t formatNumberText(std::string_view text, char* buf);

// At least as many bytes as formatNumber writes for `x`: exact for integers below
// 1e15, which records hold most, so sizing their output costs no formatting.
inline std::size_t formattedLengthBound(double x) {
  double magnitude = std::fabs(x);
  if (magnitude < 1e15 && x == std::trunc(x)) {
    std::size_t digits = 1;
    for (double bound = 10; bound <= magnitude; bound *= 10) ++digits;
    return digits + std::signbit(x);
  }
  return 26;  // the longest form, "-0.0000012345678901234567"
}

}  // namespace runnerclient::detail
