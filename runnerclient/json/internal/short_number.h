// Number text of up to 24 bytes, which is nearly every number a record holds, read in one
// pass of word operations: where its significant digits lie, the power of ten of the
// first, and the first 19 of them as an integer. Masks over the whole text replace a step
// and a branch a digit, which cost most where the process is cold.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runnerclient/json/internal/number_lanes.h"
#include "runnerclient/json/internal/scan.h"

namespace runnerclient::detail {

// Copies up to 24 bytes in at most three moves of whole words, where a loop or a call
// would cost more than the copy: numbers are short.
inline void copyShort(char* to, const char* from, std::size_t size) {
  if (size >= 8) {
    std::memcpy(to, from, 8);
    if (size > 16) std::memcpy(to + 8, from + 8, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size > 0) {
    // One to three bytes: the first, the middle and the last cover them all.
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

class ShortNumber {
 public:
  static constexpr std::size_t longest = 24;
  static constexpr std::size_t mostExact = 19;  // any 19 digits fit 64 bits

  // False when `text`, valid number text, is longer than `longest` or has more than three
  // exponent digits: the general reading takes those. Inlined where it is used: a call
  // would cost a tenth of it.
  [[gnu::always_inline]] bool read(std::string_view text) {
    std::size_t size = text.size();
    if (size > longest) return false;
    const char* s = text.data();
    // Bit k stands for s[k]; the bits after the text end every run.
    NumberBytes bytes = numberBytes(s, size);
    std::uint32_t other = bytes.notDigit, nonZero = bytes.notZero;
    negative = s[0] == '-';
    std::uint32_t sign = negative;
    auto integerEnd = static_cast<std::size_t>(std::countr_zero(other & ~sign));
    bool point = integerEnd < size && s[integerEnd] == '.';
    char* t = bytes_ + before;
    if (point) {
      // Copied without the point, the digits lie in one run, read and copied as one.
      copyShort(t, s, integerEnd);
      copyShort(t + integerEnd, s + integerEnd + 1, size - integerEnd - 1);
      std::uint32_t below = (std::uint32_t{1} << integerEnd) - 1;
      other = (other & below) | (other >> 1 & ~below);
      nonZero = (nonZero & below) | (nonZero >> 1 & ~below);
      --size;
    } else {
      copyShort(t, s, size);
    }
    auto digitsEnd = static_cast<std::size_t>(std::countr_zero(other & ~sign));
    int power = 0;
    if (digitsEnd < size) {
      // Read where it lies in the text, past the point.
      const char* e = s + point;
      std::size_t i = digitsEnd + 1;  // past 'e' or 'E'
      bool down = e[i] == '-';
      i += down || e[i] == '+';
      if (size - i > 3) return false;
      for (; i < size; ++i) power = power * 10 + (e[i] - '0');
      power = down ? -power : power;
    }
    nonZero &= ((std::uint32_t{1} << digitsEnd) - 1) & ~sign;
    if (nonZero == 0) {
      count = 0;
      exponent = 0;
      return true;
    }
    first_ = static_cast<std::size_t>(std::countr_zero(nonZero));
    count = static_cast<std::size_t>(std::bit_width(nonZero)) - first_;
    exponent = static_cast<int>(integerEnd) - 1 - static_cast<int>(first_) + power;
    return true;
  }

  // The `count` significant digits, with `readablePast` bytes readable from there.
  static constexpr std::size_t readablePast = 32;
  const char* digits() const { return bytes_ + before + first_; }

  // The first `n` significant digits (1 to mostExact) as an integer.
  std::uint64_t leading(std::size_t n) const {
    const char* p = digits();
    if (n <= 16) return digitsValue(p + n, n);
    std::uint64_t head = 0;
    for (std::size_t k = 0; k < n - 16; ++k) head = head * 10 + static_cast<unsigned>(p[k] - '0');
    return head * 10000000000000000 + digitsValue(p + n, 16);
  }

  bool negative = false;
  std::size_t count = 0;  // from the first nonzero digit to the last; 0 for zero
  int exponent = 0;       // the power of ten of the first

 private:
  // Room before the text for reading sixteen bytes that end within it, and after it for
  // reading readablePast bytes from any digit.
  static constexpr std::size_t before = 16;

  std::size_t first_ = 0;
  char bytes_[before + longest + readablePast] = {};
};

}  // namespace runnerclient::detail
