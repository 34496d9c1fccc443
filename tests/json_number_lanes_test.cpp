// The word and vector steps that reading and printing numbers take, each form held to a
// byte-by-byte definition: the vector form that this machine uses and the portable form
// that machines without vectors use, for every byte value at every place they look.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "runnerclient/json/internal/decimal_chars.h"
#include "runnerclient/json/internal/number_lanes.h"
#include "runnerclient/json/internal/short_number.h"

namespace {

using namespace runnerclient::detail;

// Texts of every length up to 24, every byte value at every place, among digits, zeros
// and other bytes; each text alone in an allocation of its size, so that a read past it
// is caught where reads are checked.
TEST(JsonNumberLanes, ByteClassesAreTheDigitsAndZerosThereAre) {
  std::mt19937_64 random(41);
  const char fill[] = {'0', '5', '9', '.', 'e', '-', '\0'};
  for (std::size_t size = 1; size <= ShortNumber::longest; ++size) {
    std::unique_ptr<char[]> bytes(new char[size]);
    for (std::size_t at = 0; at < size; ++at) {
      for (unsigned byte = 0; byte < 256; ++byte) {
        for (std::size_t k = 0; k < size; ++k) bytes[k] = fill[random() % sizeof fill];
        bytes[at] = static_cast<char>(byte);
        std::uint32_t notDigit = ~std::uint32_t{0} << size, notZero = notDigit;
        for (std::size_t k = 0; k < size; ++k) {
          notDigit |= std::uint32_t{!(bytes[k] >= '0' && bytes[k] <= '9')} << k;
          notZero |= std::uint32_t{bytes[k] != '0'} << k;
        }
        for (NumberBytes got : {numberBytes(bytes.get(), size), numberBytesPortable(bytes.get(), size)}) {
          ASSERT_EQ(got.notDigit, notDigit) << "byte " << byte << " at " << at << " of " << size;
          ASSERT_EQ(got.notZero, notZero) << "byte " << byte << " at " << at << " of " << size;
        }
      }
    }
  }
}

// Runs of every length up to 16, with any bytes before them, which must not count.
TEST(JsonNumberLanes, DigitValuesAreTheLastDigitsOnly) {
  std::mt19937_64 random(42);
  char bytes[32];
  for (int n = 0; n < 20000; ++n) {
    for (char& b : bytes) b = static_cast<char>(random());
    std::size_t count = n % 17;
    std::uint64_t expected = 0;
    char* end = bytes + 16 + random() % 17;
    for (std::size_t k = 0; k < count; ++k) {
      unsigned d = n % 3 == 0 ? 9 : random() % 10;
      end[static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(count)] = static_cast<char>('0' + d);
      expected = expected * 10 + d;
    }
    ASSERT_EQ(digitsValue(end, count), expected) << count << " digits";
    ASSERT_EQ(digitsValuePortable(end, count), expected) << count << " digits";
  }
}

// Each half of the sixteen characters on its own range's edges and within it.
TEST(JsonNumberLanes, SixteenCharsAreTheDigitsOfBothHalves) {
  std::mt19937_64 random(43);
  const std::uint32_t edges[] = {0, 1, 9, 10, 99, 100, 9999, 10000, 10001, 99990000, 99999999};
  auto expect = [](std::uint32_t high, std::uint32_t low) {
    char expected[20], vector[16], portable[16];
    std::snprintf(expected, sizeof expected, "%08u%08u", high, low);
    sixteenChars(high, low, vector);
    sixteenCharsPortable(high, low, portable);
    ASSERT_EQ(std::string(vector, 16), expected);
    ASSERT_EQ(std::string(portable, 16), expected);
  };
  for (std::uint32_t high : edges) {
    for (std::uint32_t low : edges) expect(high, low);
  }
  for (int n = 0; n < 100000; ++n) expect(random() % 100000000, random() % 100000000);
}

}  // namespace
