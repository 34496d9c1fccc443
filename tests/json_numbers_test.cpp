// Numbers both ways against the C library and against each other: reading agrees with
// strtod bit for bit, printing agrees with the C++ library's shortest form, and the
// printed form worked out from the text alone is the one printed from the double it
// reads as. Seeded texts of up to 22 digits, fractions and exponents around every fast
// path's edges; doubles of every exponent, subnormals, powers of two and exact halfway
// points.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runnerclient/json/internal/numbers.h"
#include "support/printed_by_to_chars.h"

namespace {

using namespace runnerclient::detail;

std::string numberText(std::mt19937_64& random) {
  std::string text;
  if (random() % 2) text += '-';
  std::size_t digits = 1 + random() % 22;
  for (std::size_t k = 0; k < digits; ++k) {
    unsigned d = random() % 10;
    if (k == 0 && digits > 1 && d == 0) d = 1;
    if (random() % 4 == 0) d = 0;
    text += static_cast<char>('0' + d);
  }
  if (random() % 2) {
    text += '.';
    for (std::size_t k = 1 + random() % 20; k > 0; --k) text += static_cast<char>('0' + random() % 10);
  }
  if (random() % 2) {
    text += random() % 2 ? 'e' : 'E';
    if (random() % 2) text += random() % 2 ? '-' : '+';
    text += std::to_string(random() % (random() % 4 == 0 ? 330 : 30));
  }
  return text;
}

void expectReadAsStrtod(const std::string& text) {
  double read = 0;
  double expected = std::strtod(text.c_str(), nullptr);
  runnerclient::Error e = readNumber(text, read, "");
  if (std::isinf(expected)) {
    ASSERT_TRUE(e) << text;
    EXPECT_EQ(e.text(), "json: cannot unmarshal number " + text + " into a double");
    return;
  }
  ASSERT_FALSE(e) << text;
  ASSERT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(expected))
      << text << ": " << read << " against " << expected;
}

std::string printed(double x, int significant) {
  char text[48];
  return {text, static_cast<std::size_t>(std::snprintf(text, sizeof text, "%.*g", significant, x))};
}

// Any finite double, subnormals and the largest included.
double anyDouble(std::mt19937_64& random) {
  for (;;) {
    double x = std::bit_cast<double>(random());
    if (std::isfinite(x)) return x;
  }
}

// Seeded texts, and integers on either side of 2^53 and of the largest 64-bit one.
TEST(JsonNumbers, ReadingAgreesWithStrtod) {
  std::mt19937_64 random(26);
  for (int n = 0; n < 300000; ++n) expectReadAsStrtod(numberText(random));
  for (const char* text : {"9007199254740993", "-9007199254740995", "9223372036854775807", "9999999999999999999",
                           "18446744073709550592", "18446744073709551615", "-18446744073709551615", "18446744073709551616",
                           "18446744073709551615.5", "18446744073709551615e-1", "18446744073709551615e1",
                           "1844674407370955161.5", "184467440737095516150", "184467440737095516170",
                           "99999999999999999999"}) {
    expectReadAsStrtod(text);
  }
}

// Doubles of every exponent as printed with 15 to 17 significant digits, which is what
// other programs send, and the digits cut or carried one place further.
TEST(JsonNumbers, ReadingPrintedDoublesAgreesWithStrtod) {
  std::mt19937_64 random(28);
  for (int n = 0; n < 100000; ++n) {
    double x = anyDouble(random);
    for (int significant : {15, 16, 17, 18}) expectReadAsStrtod(printed(x, significant));
  }
}

// Texts that lie exactly halfway between two doubles, or one unit in their last digit
// off it, in every form the digits can take: a whole number, a fraction, and digits
// times a power of ten up to where one of them is exact.
TEST(JsonNumbers, ReadingHalfwayPointsAgreesWithStrtod) {
  std::mt19937_64 random(29);
  for (int n = 0; n < 20000; ++n) {
    // An odd 54-bit number times a power of two is halfway between two doubles.
    std::uint64_t odd = (std::uint64_t{1} << 53 | random() >> 11) | 1;
    int shift = static_cast<int>(random() % 11);
    std::uint64_t halfway = odd << shift;
    for (std::uint64_t near : {halfway - 1, halfway, halfway + 1}) {
      expectReadAsStrtod(std::to_string(near));
      expectReadAsStrtod(std::to_string(near / 10) + "." + std::to_string(near % 10));
      expectReadAsStrtod(std::to_string(near) + "e-1");
    }
  }
  for (int exponent = 1; exponent <= 23; ++exponent) {
    std::uint64_t five = 1;
    for (int k = 0; k < exponent; ++k) five *= 5;
    // odd = five * r for an odd r, so that odd * 2^shift = (r * 2^(shift - exponent)) * 10^exponent.
    std::uint64_t least = (std::uint64_t{1} << 53) / five + 1, most = ((std::uint64_t{1} << 54) - 1) / five;
    for (int n = 0; n < 2000 && least <= most; ++n) {
      std::uint64_t r = (least + random() % (most - least + 1)) | 1;
      if (r > most) r -= 2;
      int room = std::countl_zero(r) - 1;  // the shift that keeps the digits below 2^63
      if (r < least || room < 0) continue;
      std::uint64_t digits = r << (random() % (room + 1));
      for (std::uint64_t near : {digits - 1, digits, digits + 1}) {
        expectReadAsStrtod(std::to_string(near) + "e" + std::to_string(exponent));
      }
    }
  }
}

// Subnormals, the ends of the range, and more digits than any fast path takes.
TEST(JsonNumbers, ReadingTheEdgesOfTheRangeAgreesWithStrtod) {
  const char* texts[] = {
      "5e-324", "4e-324", "3e-324", "2.5e-324", "2e-324", "1e-324", "1e-400", "4.9406564584124654e-324",
      "2.4703282292062328e-324", "2.4703282292062327e-324",
      "2.4703282292062327208828439643411068618252990130716238221279284125033775364e-324",
      "2.4703282292062327208828439643411068618252990130716238221279284125033775363e-324",
      "2.2250738585072011e-308", "2.2250738585072012e-308", "2.2250738585072014e-308", "2.225073858507201136e-308",
      "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1.797693134862315807e308",
      "1.797693134862315808e308", "1e308", "1e309", "1e400", "0.1e310", "123456789012345678901234567890",
      "9007199254740993.0000000000000000001", "0.000000000000000000000000000000000000001234567890123456789012",
      "1e-348", "1e-349", "1e347", "1e-342", "12345678901234567890e-360", "12345678901234567890e290",
  };
  for (const char* text : texts) {
    expectReadAsStrtod(text);
    expectReadAsStrtod(std::string("-") + text);
  }
  std::mt19937_64 random(30);
  for (int n = 0; n < 50000; ++n) {
    double subnormal = std::bit_cast<double>(random() >> (12 + random() % 52));
    for (int significant : {1, 3, 17}) expectReadAsStrtod(printed(subnormal, significant));
  }
}

void expectPrintedAsToChars(double x) {
  char text[maxNumberLength];
  ASSERT_EQ(std::string(text, formatNumber(x, text)), testing_support::printedByToChars(x)) << std::hexfloat << x;
}

// Doubles of every exponent, both signs; the least subnormals, whose intervals are as
// wide as they are; each power of two, whose double below lies nearer than the one
// above, and its neighbours; powers of ten and theirs; whole numbers from 10^15 up.
TEST(JsonNumbers, PrintsWhatToCharsPrints) {
  std::mt19937_64 random(31);
  for (int n = 0; n < 300000; ++n) expectPrintedAsToChars(anyDouble(random));
  std::vector<double> cases = {5e-324, 1e-323, 2.2250738585072014e-308, 1.7976931348623157e308, 1e15, 1e21, 1e-6,
                               9007199254740992.0, 9007199254740994.0, 18014398509481982.0, 18014398509481984.0,
                               0.1, 0.3, 2.5, 1e23, 5e-7, 123456789012345680000.0};
  for (std::uint64_t bits = 1; bits <= 2000; ++bits) cases.push_back(std::bit_cast<double>(bits));
  for (int exponent = -1074; exponent <= 1023; ++exponent) cases.push_back(std::ldexp(1.0, exponent));
  for (int exponent = -323; exponent <= 308; ++exponent) cases.push_back(std::strtod(("1e" + std::to_string(exponent)).c_str(), nullptr));
  for (double x : std::vector<double>(cases)) {
    cases.push_back(std::nextafter(x, 0.0));
    cases.push_back(std::nextafter(x, HUGE_VAL));
  }
  for (double x : cases) {
    if (!std::isfinite(x)) continue;
    expectPrintedAsToChars(x);
    expectPrintedAsToChars(-x);
  }
}

TEST(JsonNumbers, LaidOutFromTheTextAsFromTheDouble) {
  std::mt19937_64 random(27);
  for (int n = 0; n < 300000; ++n) {
    std::string text = numberText(random);
    double x = 0;
    if (readNumber(text, x, "")) continue;
    char fromText[maxNumberLength], fromDouble[maxNumberLength];
    std::size_t length = formatNumberText(text, fromText);
    if (length == 0) continue;  // the double is needed
    ASSERT_EQ(std::string(fromText, length), std::string(fromDouble, formatNumber(x, fromDouble))) << text;
  }
  const std::pair<const char*, const char*> cases[] = {
      {"1.0", "1"},         {"-0.0", "-0"},       {"0e5", "0"},       {"1E+2", "100"},  {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},     {"1.5e+21", "1.5e+21"}, {"100e18", "100000000000000000000"}, {"1.235e+08", "123500000"},
      {"2.50", "2.5"},      {"0.10e1", "1"},      {"-12.3400e-3", "-0.01234"},
  };
  for (auto [text, printed] : cases) {
    char out[maxNumberLength];
    EXPECT_EQ(std::string(out, formatNumberText(text, out)), printed) << text;
  }
  // Through the double: digits that are not the shortest form, or outside the normal range.
  const std::pair<const char*, const char*> throughTheDouble[] = {
      {"5e-324", "5e-324"},
      {"9007199254740993", "9007199254740992"},
      {"0.12345678901234567", "0.12345678901234566"},
      {"325.32998996990972", "325.3299899699097"},
      {"18446744073709553946", "18446744073709556000"},
      {"1e308", "1e+308"},
  };
  for (auto [text, printed] : throughTheDouble) {
    char out[maxNumberLength];
    EXPECT_EQ(std::string(out, formatNumberText(text, out)), printed) << text;
  }
  // Beyond the range of doubles: left to the caller, whose reading reports it.
  char out[maxNumberLength];
  for (const char* beyond : {"1e400", "-1e400", "1797693134862315808e290"}) EXPECT_EQ(formatNumberText(beyond, out), 0u) << beyond;
}

// Printed from the text as from the double it reads as, where the text alone tells.
void expectLaidOutAsTheDouble(const std::string& text) {
  double x = 0;
  ASSERT_FALSE(readNumber(text, x, "")) << text;
  char fromText[maxNumberLength], fromDouble[maxNumberLength];
  std::size_t length = formatNumberText(text, fromText);
  if (length == 0) return;  // only the C library can read it: the caller's reading does
  ASSERT_EQ(std::string(fromText, length), std::string(fromDouble, formatNumber(x, fromDouble))) << text;
}

// The 16 to 19 digit fractions that doubles are printed with, which are told from their
// digits where they lie clear of the bounds: doubles of every exponent and powers of two,
// whose interval is narrower below, printed so, their last digit one off or one more
// digit after it; and texts next to the bounds of the interval that reads back as a
// double, or on them, where the margin decides.
TEST(JsonNumbers, LaidOutFromLongFractionsAsFromTheDouble) {
  std::mt19937_64 random(32);
  std::vector<double> doubles;
  for (int n = 0; n < 100000; ++n) doubles.push_back(anyDouble(random));
  for (int exponent = -1022; exponent <= 1023; ++exponent) {
    double power = std::ldexp(1.0, exponent);
    doubles.insert(doubles.end(), {power, std::nextafter(power, 0.0), std::nextafter(power, HUGE_VAL)});
  }
  for (double x : doubles) {
    if (!std::isfinite(x)) continue;
    for (int significant : {16, 17, 18, 19}) {
      std::string text = printed(x, significant);
      expectLaidOutAsTheDouble(text);
      std::size_t e = text.find_first_of("eE"), last = e == std::string::npos ? text.size() - 1 : e - 1;
      for (char digit : {'1', '5', '9'}) {
        std::string longer = text;
        longer.insert(last + 1, 1, digit);
        expectLaidOutAsTheDouble(longer);
      }
      if (text[last] > '0' && text[last] < '9') {
        for (char delta : {-1, 1}) {
          std::string near = text;
          near[last] = static_cast<char>(near[last] + delta);
          expectLaidOutAsTheDouble(near);
        }
      }
    }
  }
  // Doubles c * 2^q from 2^52 to 2^57, whose interval bounds x -+ 2^(q-1) are whole
  // numbers or quarters, with a fraction of tenths or hundredths after them and after x.
  for (int n = 0; n < 20000; ++n) {
    int q = static_cast<int>(random() % 6) - 1;
    std::uint64_t c = std::uint64_t{1} << 52 | random() >> 12;
    for (int side : {-1, 0, 1}) {
      // In quarters: x = 4c * 2^q / 4, the bounds half an ulp on either side.
      std::uint64_t quarters = (c << (q + 2)) + static_cast<std::uint64_t>(side * (std::int64_t{1} << (q + 1)));
      std::string whole = std::to_string(quarters / 4);
      const char* parts[] = {"00", "25", "50", "75"};
      std::string at = whole + "." + parts[quarters % 4];
      for (const char* after : {"1", "5", "9", "01", "99"}) {
        expectLaidOutAsTheDouble(at + after);
        expectLaidOutAsTheDouble(whole + "." + after);
        expectLaidOutAsTheDouble(std::to_string(quarters / 4 - 1) + "." + after);
      }
    }
  }
}

}  // namespace
