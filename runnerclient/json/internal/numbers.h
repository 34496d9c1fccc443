// Numbers as text, both ways: reading them into doubles and writing doubles back in
// their shortest form. Kept together so that what is written reads back the same.
#pragma once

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
// Returns its length; it may write anywhere in the first maxNumberLength bytes of `buf`,
// past that length too, as whole-word moves are cheaper than exact ones.
std::size_t formatNumber(double x, char* buf);

// What formatNumber writes for the double that valid number text `text` reads as,
// worked out from the text alone when it has at most 15 significant digits and lies in
// the range of normal doubles: such text reads back to itself, so its digits are the
// shortest form. Other text is read into the double and printed from it, without a
// second pass over it; for a 16 to 19 digit fraction the shortest form is mostly told
// from the text's digits and where the double lies among them. Returns the length, with
// `buf` used as formatNumber uses it, or 0 when only the C library can read the text
// (beyond the range of doubles, among others): readNumber then does.
std::size_t formatNumberText(std::string_view text, char* buf);

}  // namespace runnerclient::detail
