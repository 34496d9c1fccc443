// How a double is printed, worked out from the shortest digits of std::to_chars: the
// independent reference that the library's own shortest-digit search is held to.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace testing_support {

inline std::string printedByToChars(double x) {
  char text[48];
  std::string scientific(text, std::to_chars(text, text + sizeof text, x, std::chars_format::scientific).ptr);
  std::string sign = std::signbit(x) ? "-" : "";
  if (x == 0) return sign + "0";
  std::size_t e = scientific.find('e');
  std::string digits = scientific.substr(sign.size(), e - sign.size());
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  int exponent = std::stoi(scientific.substr(e + 1));
  auto count = static_cast<int>(digits.size());
  if (exponent < -6 || exponent >= 21) {
    std::string mantissa = digits.substr(0, 1) + (count > 1 ? "." + digits.substr(1) : "");
    return sign + mantissa + (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
  }
  if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  if (exponent + 1 >= count) return sign + digits + std::string(static_cast<std::size_t>(exponent + 1 - count), '0');
  return sign + digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
         digits.substr(static_cast<std::size_t>(exponent + 1));
}

}  // namespace testing_support
