#include "runnerclient/json/internal/numbers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runnerclient/json/internal/decimal_chars.h"
#include "runnerclient/json/internal/nearest_double.h"
#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/short_number.h"
#include "runnerclient/json/internal/shortest_from_text.h"
#include "runnerclient/json/internal/shortest_decimal.h"

namespace runnerclient::detail {

namespace {

// Where the digits of valid number text lie: the whole part, the fraction (empty when
// there is none), and the power of ten of the exponent part, capped where no count of
// digits that a text can hold brings it back into range. `value` holds the digits read
// as one integer, when there are at most 19 of them.
struct Runs {
  std::size_t integer, integerCount, fraction, fractionCount;
  std::int64_t power;
  std::uint64_t value;
};

// The end of the digits from data[i] on, with `value` taking them in; past 19 digits
// it wraps around unused. Byte by byte: the runs are short.
std::size_t digitRun(const char* data, std::size_t i, std::size_t size, std::uint64_t& value) {
  for (unsigned d; i < size && (d = static_cast<unsigned char>(data[i]) - unsigned{'0'}) <= 9; ++i) value = value * 10 + d;
  return i;
}

Runs numberRuns(const char* data, std::size_t size, bool negative) {
  constexpr std::int64_t farBeyond = std::int64_t{1} << 40;
  Runs runs{};
  std::size_t i = negative;
  std::uint64_t value = 0;
  runs.integer = i;
  i = digitRun(data, i, size, value);
  runs.integerCount = i - runs.integer;
  runs.fraction = i;
  if (i < size && data[i] == '.') {
    runs.fraction = ++i;
    i = digitRun(data, i, size, value);
    runs.fractionCount = i - runs.fraction;
  }
  runs.value = value;
  if (i < size) {
    ++i;  // 'e' or 'E'
    bool below = data[i] == '-';
    i += data[i] == '-' || data[i] == '+';
    std::int64_t power = 0;
    for (; i < size; ++i) power = std::min<std::int64_t>(power * 10 + (data[i] - '0'), farBeyond);
    runs.power = below ? -power : power;
  }
  return runs;
}

// For digits cut short: the value lies between `significand` and the next one up, times
// 10^`exponent`, so where both ends round to the same double so does the value.
bool eitherSide(std::uint64_t significand, std::int64_t exponent, double& out) {
  double above = 0;
  return significand != UINT64_MAX && nearestDouble(significand, exponent, out) &&
         nearestDouble(significand + 1, exponent, above) && out == above;
}

// The double nearest to `mantissa` * 10^`exp10`; with `exact` false, `mantissa` holds
// only the first of the digits and the rest are not all zero. False when only strtod
// can tell (digits cut short that end near a halfway point, the edges of the range,
// beyond it).
bool nearestFromDigits(std::uint64_t mantissa, std::int64_t exp10, bool exact, double& out) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (mantissa == 0) {
    out = 0;
  } else if (exact && mantissa < (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
    // Both the integer and the power of ten are exact doubles, so one correctly rounded
    // multiply or divide gives the correctly rounded result.
    auto d = static_cast<double>(mantissa);
    out = exp10 < 0 ? d / powers[-exp10] : d * powers[exp10];
  } else if (exact && exp10 == 0) {
    out = static_cast<double>(mantissa);  // converting an integer rounds it correctly, once
  } else if (!(exact ? nearestDouble(mantissa, exp10, out) : eitherSide(mantissa, exp10, out))) {
    return false;
  }
  return true;
}

// The double that the number text in `data` reads as, without the C library.
bool readDouble(const char* data, const Runs& runs, bool negative, double& out) {
  std::uint64_t mantissa = 0;
  std::int64_t exp10 = runs.power;
  bool exact = true;
  if (runs.integerCount + runs.fractionCount <= 19) {
    // Any 19 digits fit 64 bits, leading zeros and all.
    mantissa = runs.value;
    exp10 -= static_cast<std::int64_t>(runs.fractionCount);
  } else {
    int digits = 0;
    auto digit = [&](char c, bool fraction) {
      auto d = static_cast<unsigned>(c - '0');
      if (mantissa == 0 && d == 0) {
        exp10 -= fraction;
      } else if (digits < 19 || (digits == 19 && exact && mantissa <= (UINT64_MAX - d) / 10)) {
        // Any 19 digits fit 64 bits, and a 20th while they still do.
        mantissa = mantissa * 10 + d;
        ++digits;
        exp10 -= fraction;
      } else {
        exact = false;
        exp10 += !fraction;  // a whole-number digit dropped still counts a place
      }
    };
    for (std::size_t k = 0; k < runs.integerCount; ++k) digit(data[runs.integer + k], false);
    for (std::size_t k = 0; k < runs.fractionCount; ++k) digit(data[runs.fraction + k], true);
  }
  if (!nearestFromDigits(mantissa, exp10, exact, out)) return false;
  if (negative) out = -out;
  return true;
}

// The first 19 significant digits of short text as an integer, the power of ten of the
// last of them, and whether they are all the digits there are.
struct Significand {
  std::uint64_t digits;
  std::int64_t exponent;
  bool exact;
};
Significand significand(const ShortNumber& number) {
  std::size_t used = std::min(number.count, ShortNumber::mostExact);
  return {used == 0 ? 0 : number.leading(used), number.exponent - static_cast<std::int64_t>(used) + 1, used == number.count};
}

// The double that short text reads as, like readDouble.
bool readShortDouble(const ShortNumber& number, double& out) {
  Significand s = significand(number);
  if (!nearestFromDigits(s.digits, s.exponent, s.exact, out)) return false;
  if (number.negative) out = -out;
  return true;
}

// How many bytes from the first of the digits that layOut is given it reads: moves of
// whole words take what lies past the digits too.
constexpr std::size_t movedPast = 32;
static_assert(ShortNumber::readablePast >= movedPast);

// Where the digits of a 64-bit value are written: they end at `scratchEnd`, and layOut
// reads past them.
constexpr std::size_t scratchEnd = 24;
using DigitScratch = char[scratchEnd + movedPast];

// The decimal digits of `value`, written to end at scratch + scratchEnd; returns where
// they begin.
const char* writeDigits(std::uint64_t value, DigitScratch& scratch) {
  static constexpr std::uint64_t powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000,
                                             10000000000, 100000000000, 1000000000000, 10000000000000,
                                             100000000000000, 1000000000000000, 10000000000000000,
                                             100000000000000000, 1000000000000000000, 10000000000000000000u};
  // log10(2) is about 1233 / 4096: the count from the bit length, one short at most.
  auto guess = static_cast<std::size_t>((64 - std::countl_zero(value | 1)) * 1233) >> 12;
  std::size_t count = guess + (value >= powers[guess]);
  if (count <= 8) {
    std::uint64_t chars = eightChars(static_cast<std::uint32_t>(value));
    std::memcpy(scratch + scratchEnd - 8, &chars, 8);
  } else {
    std::uint64_t top = value / 10000000000000000, rest = value - top * 10000000000000000, high = rest / 100000000;
    sixteenChars(static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(rest - high * 100000000), scratch + scratchEnd - 16);
    if (count > 16) {
      std::uint64_t chars = eightChars(static_cast<std::uint32_t>(top));
      std::memcpy(scratch + scratchEnd - 24, &chars, 8);
    }
  }
  return scratch + scratchEnd - count;
}

// Fixed-size moves, which compile to a load and a store each.
void move8(char* to, const char* from) { std::memcpy(to, from, 8); }
void move16(char* to, const char* from) { std::memcpy(to, from, 16); }
void move24(char* to, const char* from) { std::memcpy(to, from, 24); }

// `count` (1 to 17) significant digits, the first of them standing for 10^`exponent`,
// laid out as printed: plain notation from 10^-6 up to 10^21 ("1200", "12.5",
// "0.000125"), "1.25e-7" and "1.25e+21" outside. The common shapes take whole moves of
// 8 to 24 bytes, from `digits` that has movedPast bytes readable, into `buf` that has
// maxNumberLength bytes: only what lies past the returned length differs.
std::size_t layOut(bool negative, const char* digits, std::size_t count, int exponent, char* buf) {
  static constexpr char manyZeros[] = "000000000000000000000000";
  char* out = buf;
  *out = '-';
  out += negative;
  if (exponent >= 0 && exponent < 21) {
    auto before = static_cast<std::size_t>(exponent) + 1;  // digits before the decimal point
    if (before >= count) {
      move24(out, digits);
      if (before - count <= 8) {
        move8(out + count, manyZeros);
      } else {
        copyShort(out + count, manyZeros, before - count);
      }
      return negative + before;
    }
    if (before <= 14) {
      move16(out, digits);
      move16(out + before + 1, digits + before);
    } else {
      copyShort(out, digits, before);
      copyShort(out + before + 1, digits + before, count - before);
    }
    out[before] = '.';
    return negative + count + 1;
  }
  if (exponent < 0 && exponent >= -6) {
    auto zeros = static_cast<std::size_t>(-exponent) - 1;
    move8(out, "0.000000");
    move24(out + 2 + zeros, digits);
    return negative + 2 + zeros + count;
  }
  out[0] = digits[0];
  out[1] = '.';
  move16(out + 2, digits + 1);
  out += count == 1 ? 1 : count + 1;
  auto power = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
  out[0] = 'e';
  out[1] = exponent < 0 ? '-' : '+';
  // All three digits in one word, shifted to drop the leading zeros.
  std::size_t width = 1 + (power >= 10) + (power >= 100);
  std::uint32_t chars = ('0' + power / 100) | ('0' + power / 10 % 10) << 8 | ('0' + power % 10) << 16;
  chars >>= 8 * (3 - width);
  std::memcpy(out + 2, &chars, 4);
  return static_cast<std::size_t>(out + 2 + width - buf);
}

std::size_t layOutDecimal(bool negative, Decimal decimal, DigitScratch& scratch, char* buf) {
  const char* digits = writeDigits(decimal.digits, scratch);
  auto count = static_cast<std::size_t>(scratch + scratchEnd - digits);
  return layOut(negative, digits, count, decimal.exponent + static_cast<int>(count) - 1, buf);
}

std::size_t layOutZero(bool negative, char* buf) {
  move8(buf, negative ? "-0\0\0\0\0\0" : "0\0\0\0\0\0\0");
  return 1 + negative;
}

// Text of at most 15 significant digits in the range of normal doubles reads back as
// itself, so its digits are the shortest form.
constexpr std::size_t mostDigits = 15;
constexpr std::int64_t smallestNormal = -307, largestBelowMax = 307;

// What formatNumberText writes for text of any length, found from its runs of digits.
std::size_t formatLongNumberText(std::string_view text, char* buf) {
  const char* data = text.data();
  bool negative = *data == '-';
  Runs runs = numberRuns(data, text.size(), negative);
  const char* integer = data + runs.integer;
  const char* fraction = data + runs.fraction;
  // The significant digits run from the first nonzero one to the last, across the point
  // or not; `exponent` is the power of ten of the first.
  std::size_t leading = 0;
  while (leading < runs.integerCount && integer[leading] == '0') ++leading;
  std::size_t integerDigits = runs.integerCount - leading, fractionDigits = runs.fractionCount;
  while (fractionDigits > 0 && fraction[fractionDigits - 1] == '0') --fractionDigits;
  std::int64_t exponent = static_cast<std::int64_t>(integerDigits) - 1 + runs.power;
  const char* first = integer + leading;
  if (integerDigits == 0) {
    std::size_t zeros = 0;
    while (zeros < fractionDigits && fraction[zeros] == '0') ++zeros;
    if (zeros == fractionDigits) return layOutZero(negative, buf);
    first = fraction + zeros;
    fractionDigits -= zeros;
    exponent -= static_cast<std::int64_t>(zeros);
  } else if (fractionDigits == 0) {
    while (first[integerDigits - 1] == '0') --integerDigits;
  }
  std::size_t count = integerDigits + fractionDigits;
  if (count > mostDigits || exponent < smallestNormal || exponent > largestBelowMax) {
    // The digits may not be the shortest form, or may not read back as themselves.
    double x;
    return readDouble(data, runs, negative, x) ? formatNumber(x, buf) : 0;
  }
  char digits[movedPast] = {};
  copyShort(digits, first, integerDigits == 0 ? fractionDigits : integerDigits);
  if (integerDigits > 0) copyShort(digits + integerDigits, fraction, fractionDigits);
  return layOut(negative, digits, count, static_cast<int>(exponent), buf);
}

// What formatNumberText writes for short text that needs the double, or 0 where the
// general reading must decide. Out of line, so that the text that needs no double is
// laid out without saving the registers this takes.
[[gnu::noinline]] std::size_t formatShortDouble(const ShortNumber& number, char* buf) {
  Significand s = significand(number);
  double x;
  if (!nearestFromDigits(s.digits, s.exponent, s.exact, x)) return 0;
  // A long fraction, as doubles are printed to be read back, is most often its own
  // shortest form or one digit short of it: the text tells without the search.
  if (Decimal fewer; s.exact && s.exponent < 0 && number.count > mostDigits) {
    switch (shortestFromText(s.digits, static_cast<int>(s.exponent), x, fewer)) {
      case FromText::digits: return layOut(number.negative, number.digits(), number.count, number.exponent, buf);
      case FromText::leading: {
        // As many of the text's digits as the decimal has: it dropped the rest.
        auto dropped = static_cast<std::size_t>(fewer.exponent - s.exponent);
        return layOut(number.negative, number.digits(), number.count - dropped, number.exponent, buf);
      }
      case FromText::fewer: {
        DigitScratch scratch = {};
        return layOutDecimal(number.negative, fewer, scratch, buf);
      }
      case FromText::unknown: break;
    }
  }
  return formatNumber(number.negative ? -x : x, buf);
}

}  // namespace

Error readNumber(std::string_view text, double& out, std::string_view where) {
  if (ShortNumber number; number.read(text) && readShortDouble(number, out)) return {};
  bool negative = text[0] == '-';
  if (readDouble(text.data(), numberRuns(text.data(), text.size(), negative), negative, out)) return {};
  // strtod reads the "C" locale's decimal point: the program never calls setlocale.
  std::string copy(text);
  double d = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(d)) return Error("json: cannot unmarshal number " + copy + " into a double" + std::string(where));
  out = d;
  return {};
}

std::size_t formatNumber(double x, char* buf) {
  constexpr std::uint64_t hidden = std::uint64_t{1} << 52;
  auto bits = std::bit_cast<std::uint64_t>(x);
  bool negative = bits >> 63;
  auto field = static_cast<int>(bits >> 52 & 0x7FF);
  std::uint64_t c = bits & (hidden - 1);
  if (field == 0 && c == 0) return layOutZero(negative, buf);
  DigitScratch scratch = {};
  // A whole number below 2^54 is its own shortest form, printed as it is: below 2^53
  // the doubles around it are less than one apart; above, two apart, so the even number
  // is alone between the odd ones that bound its interval.
  std::uint64_t twice = (c | hidden) << 1;
  if (int shift = 1076 - field; shift >= 0 && shift < 54 && (twice & ((std::uint64_t{1} << shift) - 1)) == 0) {
    const char* digits = writeDigits(twice >> shift, scratch);
    *buf = '-';
    move24(buf + negative, digits);
    return negative + static_cast<std::size_t>(scratch + scratchEnd - digits);
  }
  return layOutDecimal(negative, shortestDecimal(std::fabs(x)), scratch, buf);
}

std::size_t formatNumberText(std::string_view text, char* buf) {
  if (ShortNumber number; number.read(text)) {
    if (number.count == 0) return layOutZero(number.negative, buf);
    if (number.count <= mostDigits && number.exponent >= smallestNormal && number.exponent <= largestBelowMax) {
      return layOut(number.negative, number.digits(), number.count, number.exponent, buf);
    }
    if (std::size_t length = formatShortDouble(number, buf)) return length;
  }
  return formatLongNumberText(text, buf);
}

}  // namespace runnerclient::detail
