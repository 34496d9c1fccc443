#include "runnerclient/json/internal/numbers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    } else if (digits < 19) {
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
  char* e = std::find(buf, end, 'e');
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    // Lay the shortest digits out in plain notation: "d.ddde+X" becomes "dddd000" or "0.000ddd".
    char digits[20];
    std::size_t count = 0;
    for (const char* p = buf + (x < 0); p < e; ++p) {
      if (*p != '.') digits[count++] = *p;
    }
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
    auto point = static_cast<std::ptrdiff_t>(exponent + 1);  // digits before the decimal point
    auto n = static_cast<std::ptrdiff_t>(count);
    char* out = buf + (x < 0);
    auto put = [&](const char* from, std::ptrdiff_t size) { out = std::copy(from, from + size, out); };
    auto zeros = [&](std::ptrdiff_t size) { out = std::fill_n(out, size, '0'); };
    if (point <= 0) {
      put("0.", 2), zeros(-point), put(digits, n);
    } else if (point >= n) {
      put(digits, n), zeros(point - n);
    } else {
      put(digits, point), put(".", 1), put(digits + point, n - point);
    }
    return static_cast<std::size_t>(out - buf);
  }
  char* exponent = e + 2;  // past "e+" or "e-"
  char* digits = exponent;
  while (digits + 1 < end && *digits == '0') ++digits;
  return static_cast<std::size_t>(std::copy(digits, end, exponent) - buf);
}

}  // namespace runnerclient::detail
