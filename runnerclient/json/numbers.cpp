#include "runnerclient/json/internal/numbers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runnerclient/json/internal/nearest_double.h"
#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/shortest_decimal.h"

namespace runnerclient::detail {

namespace {

// For digits cut short: the value lies between `significand` and the next one up, times
// 10^`exponent`, so where both ends round to the same double so does the value.
bool eitherSide(std::uint64_t significand, std::int64_t exponent, double& out) {
  double above = 0;
  return significand != UINT64_MAX && nearestDouble(significand, exponent, out) &&
         nearestDouble(significand + 1, exponent, above) && out == above;
}

// `count` significant digits, the first of them standing for 10^`exponent`, laid out as
// printed: plain notation from 10^-6 up to 10^21 ("1200", "12.5", "0.000125"), "1.25e-7"
// and "1.25e+21" outside.
std::size_t layOut(bool negative, const char* digits, std::size_t count, std::ptrdiff_t exponent, char* buf) {
  char* out = buf;
  *out = '-';
  out += negative;
  auto put = [&](const char* from, std::size_t size) { out = std::copy(from, from + size, out); };
  auto zeros = [&](std::size_t size) { out = std::fill_n(out, size, '0'); };
  if (exponent >= -6 && exponent < 21) {
    std::ptrdiff_t point = exponent + 1;  // digits before the decimal point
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

}  // namespace

Error readNumber(std::string_view text, double& out, std::string_view where) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = *p == '-';
  p += negative;
  std::uint64_t mantissa = 0;
  int digits = 0;
  std::int64_t exp10 = 0;  // wide enough for a digit count of any text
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
      exp10 += !fraction;  // a whole-number digit dropped still counts a place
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
  // Up to 20 digits times any power of ten: two 64-bit products decide nearly always.
  if (double d; exact ? nearestDouble(mantissa, exp10, d) : eitherSide(mantissa, exp10, d)) {
    out = negative ? -d : d;
    return {};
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
  Decimal shortest = shortestDecimal(magnitude);
  char digits[20];
  auto count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, shortest.digits).ptr - digits);
  return layOut(x < 0, digits, count, shortest.exponent + static_cast<std::ptrdiff_t>(count) - 1, buf);
}

std::size_t formatNumberText(std::string_view text, char* buf) {
  constexpr std::size_t mostDigits = 15;
  constexpr std::ptrdiff_t smallestNormal = -307, largestBelowMax = 307;
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = *p == '-';
  p += negative;
  // One pass: the significant digits from the first nonzero one, of which `kept` run to
  // the last nonzero one; any nonzero digit past the fifteenth needs the double.
  char digits[mostDigits];
  std::size_t count = 0, kept = 0;
  auto digit = [&](char d) {
    if (count < mostDigits) {
      digits[count] = d;
    } else if (d != '0') {
      return false;
    }
    ++count;
    if (d != '0') kept = count;
    return true;
  };
  while (p < end && *p == '0') ++p;
  for (; p < end && isDigit(*p); ++p) {
    if (!digit(*p)) return 0;
  }
  // The power of ten of the first significant digit.
  auto exponent = static_cast<std::ptrdiff_t>(count) - 1;
  if (p < end && *p == '.') {
    ++p;
    if (count == 0) {
      for (; p < end && *p == '0'; ++p) --exponent;
    }
    for (; p < end && isDigit(*p); ++p) {
      if (!digit(*p)) return 0;
    }
  }
  if (kept == 0) return layOut(negative, "0", 1, 0, buf);
  if (p < end) {
    ++p;  // 'e' or 'E'
    bool below = *p == '-';
    p += *p == '-' || *p == '+';
    std::ptrdiff_t power = 0;
    while (p < end) power = std::min<std::ptrdiff_t>(power * 10 + (*p++ - '0'), 100000);
    exponent += below ? -power : power;
  }
  if (exponent < smallestNormal || exponent > largestBelowMax) return 0;
  return layOut(negative, digits, kept, exponent, buf);
}

}  // namespace runnerclient::detail
