// Numbers both ways against the C library and against each other: reading agrees with
// strtod bit for bit, and the printed form worked out from the text alone is the one
// printed from the double it reads as. Seeded texts of up to 22 digits, fractions and
// exponents around every fast path's edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "runnerclient/json/internal/numbers.h"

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

// Seeded texts, and integers on either side of 2^53 and of the largest 64-bit one.
TEST(JsonNumbers, ReadingAgreesWithStrtod) {
  auto check = [](const std::string& text) {
    double read = 0;
    double expected = std::strtod(text.c_str(), nullptr);
    runnerclient::Error e = readNumber(text, read, "");
    if (std::isinf(expected)) {
      EXPECT_TRUE(e) << text;
      return;
    }
    ASSERT_FALSE(e) << text;
    ASSERT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << text << ": " << read << " against " << expected;
  };
  std::mt19937_64 random(26);
  for (int n = 0; n < 300000; ++n) check(numberText(random));
  for (const char* text : {"9007199254740993", "-9007199254740995", "9223372036854775807", "9999999999999999999",
                           "18446744073709550592", "18446744073709551615", "-18446744073709551615", "18446744073709551616",
                           "18446744073709551615.5", "18446744073709551615e-1", "18446744073709551615e1",
                           "1844674407370955161.5", "184467440737095516150", "184467440737095516170",
                           "99999999999999999999"}) {
    check(text);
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
  char out[maxNumberLength];
  for (const char* needsTheDouble : {"5e-324", "9007199254740993", "0.12345678901234567", "1e308"}) {
    EXPECT_EQ(formatNumberText(needsTheDouble, out), 0u) << needsTheDouble;
  }
}

}  // namespace
