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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/written_number.h"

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

// The value of the eight decimal digits in `w`, the first in its lowest byte; a byte
// that is zero counts as a leading zero. Pairs, then fours, then the eight are merged
// in parallel lanes, one multiplication each.
inline std::uint32_t eightDigitsValue(std::uint64_t w) {
  w &= byteOnes * 0x0F;
  w = (w * (10 << 8 | 1)) >> 8 & 0x00FF00FF00FF00FFull;
  w = (w * (100 << 16 | 1)) >> 16 & 0x0000FFFF0000FFFFull;
  return static_cast<std::uint32_t>((w * (std::uint64_t{10000} << 32 | 1)) >> 32);
}

// Bit k set where p[k], of p[0, 32), is not a digit, and where it is not '0'. The
// portable form, which machines without vectors use, looks at four words.
struct NumberBytes {
  std::uint32_t notDigit, notZero;
};
inline NumberBytes numberBytesPortable(const char* p) {
  NumberBytes bytes{0, 0};
  for (std::size_t k = 0; k < 32; k += 8) {
    std::uint64_t w = load8(p + k);
    bytes.notDigit |= flagBits(bytesNotDigits(w)) << k;
    bytes.notZero |= flagBits(bytesOtherThan(w, '0')) << k;
  }
  return bytes;
}
#if defined(__SSE2__)
inline NumberBytes numberBytes(const char* p) {
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
  auto look = [&](const char* at, unsigned& digits, unsigned& zeros) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), d = _mm_sub_epi8(x, zero);
    // A digit is at most 9 once '0' is taken off, as an unsigned byte.
    digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d)));
    zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)));
  };
  unsigned digits0, zeros0, digits1, zeros1;
  look(p, digits0, zeros0);
  look(p + 16, digits1, zeros1);
  return {~(digits0 | digits1 << 16), ~(zeros0 | zeros1 << 16)};
}
#else
inline NumberBytes numberBytes(const char* p) { return numberBytesPortable(p); }
#endif

class ShortNumber {
 public:
  static constexpr std::size_t longest = 24;
  static constexpr std::size_t mostExact = 19;  // any 19 digits fit 64 bits

  // False when `text`, valid number text, is longer than `longest` or has more than three
  // exponent digits: the general reading takes those.
  bool read(std::string_view text) {
    std::size_t size = text.size();
    if (size > longest) return false;
    char* t = bytes_ + before;
    copyShort(t, text.data(), size);
    // Bit k stands for t[k]; the zeros after the text end every run.
    NumberBytes bytes = numberBytes(t);
    std::uint32_t other = bytes.notDigit, nonZero = bytes.notZero;
    negative = t[0] == '-';
    std::uint32_t sign = negative;
    auto integerEnd = static_cast<std::size_t>(std::countr_zero(other & ~sign));
    bool point = t[integerEnd] == '.';
    if (point) {
      // Closing the point's gap leaves the digits in one run, read and copied as one.
      char rest[longest];
      std::memcpy(rest, t + integerEnd + 1, sizeof rest);
      std::memcpy(t + integerEnd, rest, sizeof rest);
      std::uint32_t below = (std::uint32_t{1} << integerEnd) - 1;
      other = (other & below) | (other >> 1 & ~below);
      nonZero = (nonZero & below) | (nonZero >> 1 & ~below);
      --size;
    }
    auto digitsEnd = static_cast<std::size_t>(std::countr_zero(other & ~sign));
    int power = 0;
    if (digitsEnd < size) {
      std::size_t i = digitsEnd + 1;  // past 'e' or 'E'
      bool down = t[i] == '-';
      i += down || t[i] == '+';
      if (size - i > 3) return false;
      for (; i < size; ++i) power = power * 10 + (t[i] - '0');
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
    std::size_t head = n % 8;
    std::uint64_t value = 0;
    if (head != 0) value = eightDigitsValue(load8(p + head - 8) & ~std::uint64_t{0} << 8 * (8 - head));
    for (std::size_t i = head; i < n; i += 8) value = value * 100000000 + eightDigitsValue(load8(p + i));
    return value;
  }

  bool negative = false;
  std::size_t count = 0;  // from the first nonzero digit to the last; 0 for zero
  int exponent = 0;       // the power of ten of the first

 private:
  // Room before the text for reading eight bytes that end within it, and after it for
  // closing the point's gap and reading readablePast bytes from any digit.
  static constexpr std::size_t before = 8;

  std::size_t first_ = 0;
  char bytes_[before + longest + readablePast] = {};
};

}  // namespace runnerclient::detail
