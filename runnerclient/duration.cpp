#include "runnerclient/duration.h"

#include <cstdint>
#include <string_view>

namespace runnerclient {
namespace {

struct Unit {
  std::string_view name;
  uint64_t nanoseconds;
};

constexpr Unit units[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

// The magnitude of the most negative count; positive counts stop one below it.
constexpr uint64_t magnitudeLimit = uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the leading digits of `text` into `value`; fails once the value passes `magnitudeLimit`.
bool readWhole(std::string_view& text, uint64_t& value, size_t& digits) {
  value = 0;
  for (digits = 0; digits < text.size() && isDigit(text[digits]); ++digits) {
    const uint64_t digit = text[digits] - '0';
    if (value > (magnitudeLimit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  text.remove_prefix(digits);
  return true;
}

// Reads the leading fraction digits of `text` as `value` / `scale`; digits that would make
// `value` pass `magnitudeLimit` are skipped, since they cannot change a 63-bit count.
void readFraction(std::string_view& text, uint64_t& value, double& scale, size_t& digits) {
  value = 0;
  scale = 1;
  bool full = false;
  for (digits = 0; digits < text.size() && isDigit(text[digits]); ++digits) {
    const uint64_t digit = text[digits] - '0';
    if (full || value > (magnitudeLimit - digit) / 10) {
      full = true;
      continue;
    }
    value = value * 10 + digit;
    scale *= 10;
  }
  text.remove_prefix(digits);
}

const Unit* readUnit(std::string_view& text) {
  size_t length = 0;
  while (length < text.size() && text[length] != '.' && !isDigit(text[length])) ++length;
  const std::string_view name = text.substr(0, length);
  text.remove_prefix(length);
  for (const Unit& unit : units) {
    if (unit.name == name) return &unit;
  }
  return nullptr;
}

// Reads one number-and-unit group from the front of `text` and adds its magnitude to `total`.
bool addGroup(std::string_view& text, uint64_t& total) {
  uint64_t whole, fraction;
  size_t wholeDigits, fractionDigits = 0;
  double scale = 1;
  if (!readWhole(text, whole, wholeDigits)) return false;
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    readFraction(text, fraction, scale, fractionDigits);
  }
  if (wholeDigits == 0 && fractionDigits == 0) return false;
  const Unit* unit = readUnit(text);
  if (unit == nullptr || whole > magnitudeLimit / unit->nanoseconds) return false;
  uint64_t value = whole * unit->nanoseconds;
  if (fractionDigits > 0) {
    // In double precision, cut toward zero by the conversion; at most one unit, so no overflow.
    value += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit->nanoseconds) / scale));
  }
  if (value > magnitudeLimit || total > magnitudeLimit - value) return false;
  total += value;
  return true;
}

}  // namespace

bool parseDuration(std::string_view text, std::chrono::nanoseconds& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text == "0") {
    out = std::chrono::nanoseconds::zero();
    return true;
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  while (!text.empty()) {
    if (!addGroup(text, magnitude)) return false;
  }
  if (negative) {
    // Negating in unsigned arithmetic reaches the most negative count without overflow.
    out = std::chrono::nanoseconds(static_cast<int64_t>(0 - magnitude));
  } else {
    if (magnitude >= magnitudeLimit) return false;
    out = std::chrono::nanoseconds(static_cast<int64_t>(magnitude));
  }
  return true;
}

}  // namespace runnerclient
