#include "runnerclient/json/internal/numbers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "runnerclient/json/internal/scan.h"

namespace runnerclient::detail {

Error readNumber(std::string_view text, double& out, std::string_view where) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = *p == '-';
  p += negative;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int exp10 = 0;
  bool exact = true;
  auto digit = [&](bool fraction) {
    int d = *p++ - '0';
    if (mantissa == 0 && d == 0) {
      exp10 -= fraction;
    } else if (digits < 19 || (digits == 19 && exact && mantissa <= (UINT64_MAX - static_cast<unsigned>(d)) / 10)) {
      // Any 19 digits fit 64 bits, and a 20th while they still do.
      mantissa = mantissa * 10 + static_cast<unsigned>(d);
      ++digits;
      exp10 -= fraction;
    } else {
      exact = false;
    }
  };
  while (p < end && isDigit(*p)) digit(false);
  if (p < end && *p == '.') {
    ++p;
    while (p < end && isDigit(*p)) digit(true);
  }
  if (p < end) {
    ++p;  // 'e' or 'E'
    int sign = *p == '-' ? -1 : 1;
    p += *p == '-' || *p == '+';
    int e = 0;
    while (p < end) e = std::min(e * 10 + (*p++ - '0'), 1000000);
    exp10 += sign * e;
  }
  // Exact: both the integer and the power of ten are exact doubles, so one correctly
  // rounded multiply or divide gives the correctly rounded result.
  if (mantissa == 0) exp10 = 0;
  if (exact && mantissa < (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
    double d = static_cast<double>(mantissa);
    d = exp10 < 0 ? d / powers[-exp10] : d * powers[exp10];
    out = negative ? -d : d;
    return {};
  }
  // An integer of up to 64 bits: converting it rounds it correctly, once.
  if (exact && exp10 == 0) {
    auto d = static_cast<double>(mantissa);
    out = negative ? -d : d;
    return {};
  }
  // Where long double is the x87 extended format, with a 64-bit significand, the
  // mantissa and the powers of ten up to 10^27 are exact in it: one rounding there, then
  // one to double, which gives the correctly rounded result unless the first landed
  // right between two doubles.
  if constexpr (std::numeric_limits<long double>::digits == 64) {
    static constexpr long double widePowers[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                                 1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                                 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
    if (exact && exp10 >= -27 && exp10 <= 27) {
      auto wide = static_cast<long double>(mantissa);
      wide = exp10 < 0 ? wide / widePowers[-exp10] : wide * widePowers[exp10];
      // The format keeps the significand, its leading bit included, in its first 8 bytes;
      // frexp and ldexp would say the same but pull in the maths library, which costs
      // every start-up.
      std::uint64_t significand;
      std::memcpy(&significand, &wide, sizeof significand);
      constexpr std::uint64_t roundedOff = (std::uint64_t{1} << 11) - 1, halfway = std::uint64_t{1} << 10;
      if ((significand & roundedOff) != halfway) {
        auto d = static_cast<double>(wide);
        out = negative ? -d : d;
        return {};
      }
    }
  }
  // strtod reads the "C" locale's decimal point: the program never calls setlocale.
  std::string copy(text);
  double d = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(d)) return Error("json: cannot unmarshal number " + copy + " into a double" + std::string(where));
  out = d;
  return {};
}

std::size_t formatNumber(double x, char* buf) {
  double magnitude = std::fabs(x);
  if (magnitude < 1e15 && x == std::trunc(x)) {
    if (x == 0) return std::signbit(x) ? (std::memcpy(buf, "-0", 2), 2) : (*buf = '0', 1);
    return static_cast<std::size_t>(std::to_chars(buf, buf + maxNumberLength, static_cast<std::int64_t>(x)).ptr - buf);
  }
  char* end = std::to_chars(buf, buf + maxNumberLength, x, std::chars_format::scientific).ptr;
  // "d[.ddd]e+XX": the shortest digits, a point after the first when there are more.
  char* first = buf + (x < 0);
  char* e = first[1] == '.' ? std::find(first + 2, end, 'e') : first + 1;
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    // Laid out in place in plain notation: "d.ddde+X" becomes "dddd000", "dd.dd" or
    // "0.000ddd". The exponent has one or two digits in this range.
    int exponent = e[2] - '0';
    if (e + 3 < end) exponent = exponent * 10 + (e[3] - '0');
    if (e[1] == '-') exponent = -exponent;
    auto count = static_cast<std::size_t>(e - first) - (e - first > 1);
    if (exponent < 0) {
      auto zeros = static_cast<std::size_t>(-exponent - 1);
      std::memmove(first + 3 + zeros, first + 2, count - 1);
      first[2 + zeros] = first[0];
      std::memset(first + 2, '0', zeros);
      std::memcpy(first, "0.", 2);
      return static_cast<std::size_t>(first + 2 + zeros + count - buf);
    }
    auto point = static_cast<std::size_t>(exponent + 1);  // digits before the point
    if (point >= count) {
      std::memmove(first + 1, first + 2, count - 1);
      std::memset(first + count, '0', point - count);
      return static_cast<std::size_t>(first + point - buf);
    }
    std::memmove(first + 1, first + 2, point - 1);
    first[point] = '.';
    return static_cast<std::size_t>(e - buf);
  }
  char* exponent = e + 2;  // past "e+" or "e-"
  char* digits = exponent;
  while (digits + 1 < end && *digits == '0') ++digits;
  return static_cast<std::size_t>(std::copy(digits, end, exponent) - buf);
}

std::size_t formatNumberText(std::string_view text, char* buf) {
  constexpr std::size_t mostDigits = 15;
  constexpr std::ptrdiff_t smallestNormal = -307, largestBelowMax = 307;
  const char* p = text.data();
  const char* end = p + text.size();
  char* out = buf;
  if (*p == '-') *out++ = *p++;
  const char* integer = p;
  while (p < end && isDigit(*p)) ++p;
  std::string_view integerDigits(integer, static_cast<std::size_t>(p - integer)), fractionDigits;
  if (p < end && *p == '.') {
    const char* fraction = ++p;
    while (p < end && isDigit(*p)) ++p;
    fractionDigits = {fraction, static_cast<std::size_t>(p - fraction)};
  }
  std::ptrdiff_t power = 0;
  if (p < end) {
    ++p;  // 'e' or 'E'
    bool negative = *p == '-';
    p += *p == '-' || *p == '+';
    while (p < end) power = std::min<std::ptrdiff_t>(power * 10 + (*p++ - '0'), 100000);
    if (negative) power = -power;
  }
  // The digits read as one run with the decimal point after `point` of them.
  auto digitAt = [&](std::size_t k) {
    return k < integerDigits.size() ? integerDigits[k] : fractionDigits[k - integerDigits.size()];
  };
  std::size_t all = integerDigits.size() + fractionDigits.size(), first = 0, last = all;
  while (first < all && digitAt(first) == '0') ++first;
  if (first == all) {
    *out++ = '0';
    return static_cast<std::size_t>(out - buf);
  }
  while (digitAt(last - 1) == '0') --last;
  std::size_t count = last - first;
  // The power of ten of the first significant digit.
  std::ptrdiff_t exponent = static_cast<std::ptrdiff_t>(integerDigits.size()) + power - 1 - static_cast<std::ptrdiff_t>(first);
  if (count > mostDigits || exponent < smallestNormal || exponent > largestBelowMax) return 0;
  char digits[mostDigits] = {};
  for (std::size_t k = 0; k < count; ++k) digits[k] = digitAt(first + k);
  auto put = [&](const char* from, std::size_t size) { out = std::copy(from, from + size, out); };
  auto zeros = [&](std::size_t size) { out = std::fill_n(out, size, '0'); };
  if (exponent >= -6 && exponent < 21) {
    std::ptrdiff_t point = exponent + 1;  // digits before the decimal point, as formatNumber lays them out
    auto before = static_cast<std::size_t>(std::max<std::ptrdiff_t>(point, 0));
    if (point <= 0) {
      put("0.", 2), zeros(static_cast<std::size_t>(-point)), put(digits, count);
    } else if (before >= count) {
      put(digits, count), zeros(before - count);
    } else {
      put(digits, before), put(".", 1), put(digits + before, count - before);
    }
  } else {
    put(digits, 1);
    if (count > 1) put(".", 1), put(digits + 1, count - 1);
    put(exponent < 0 ? "e-" : "e+", 2);
    out = std::to_chars(out, buf + maxNumberLength, exponent < 0 ? -exponent : exponent).ptr;
  }
  return static_cast<std::size_t>(out - buf);
}

}  // namespace runnerclient::detail
