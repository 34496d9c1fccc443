// Whether a number in valid text prints as it is written, less the trailing zeros of a
// fraction, told from the 16 bytes where it starts with a few word operations: the short
// integers and decimals that most texts hold take no walk over their digits.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "runnerclient/json/internal/scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace runnerclient::detail {

// One bit per byte from a word's byte flags (bit 7 of each byte): the flags of bytes
// 0 to 7 moved to bits 0 to 7 by one multiplication, which no two flags share a bit of.
inline std::uint32_t flagBits(std::uint64_t flags) {
  return static_cast<std::uint32_t>(((flags >> 7) * 0x0102040810204080ull) >> 56);
}
// Which bytes differ from `c`, exactly for every byte: no carry crosses a byte.
inline std::uint64_t bytesOtherThan(std::uint64_t w, unsigned char c) {
  constexpr std::uint64_t low7 = byteOnes * 0x7F;
  std::uint64_t x = w ^ (byteOnes * c);
  return (((x & low7) + low7) | x) & byteHighs;
}

// Which of p[0, 16) are not digits and which are not '0', one bit a byte, bit 16 set in
// the first for the end of the look. The portable form, which machines without SSE2
// use, takes two words.
struct NumberLook {
  std::uint32_t stops;
  std::uint32_t nonZeros;
};
inline NumberLook numberLookPortable(const char* p) {
  std::uint64_t w0 = load8(p), w1 = load8(p + 8);
  // Exact up to the byte that ends the number: only a byte from 0xFA on carries into the
  // next, and a number's bytes and the one after them are ASCII.
  return {flagBits(bytesNotDigits(w0)) | flagBits(bytesNotDigits(w1)) << 8 | std::uint32_t{1} << 16,
          flagBits(bytesOtherThan(w0, '0')) | flagBits(bytesOtherThan(w1, '0')) << 8};
}
inline NumberLook numberLook(const char* p) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  // A digit is at most 9 once '0' is taken off, as an unsigned byte.
  auto digits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(9)), x)));
  auto zeros = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('0'))));
  return {(~digits & 0xFFFF) | std::uint32_t{1} << 16, ~zeros & 0xFFFF};
#else
  return numberLookPortable(p);
#endif
}

struct WrittenNumber {
  std::size_t end;      // just past the number's text
  std::size_t printed;  // just past what is printed of it
};

// True when the number starting at p[0], with p[0, 16) readable, ends within those bytes,
// has no exponent and prints as written: then `number` says how much of it. Else the
// exact scan decides. A number that ends within 16 bytes has at most 15 digits, few
// enough to read back to themselves, so only a fraction's leading zeros rule it out.
// An integer is read as a decimal with an empty fraction, and every test is a value
// combined into the answer rather than a branch: which way a number goes is data that
// a cold predictor does not know.
[[gnu::always_inline]] inline bool printsAsWritten(const char* p, WrittenNumber& number) {
  NumberLook look = numberLook(p);
  std::uint32_t stops = look.stops;
  std::size_t sign = p[0] == '-';
  stops &= ~static_cast<std::uint32_t>(sign);
  auto integerEnd = static_cast<std::size_t>(std::countr_zero(stops));
  bool point = p[integerEnd & 15] == '.';
  // Past the point, the next stop; 17 when the integer already reached the end. Every
  // count below is of a word known not to be 0, which machines without a count of
  // trailing zeros would otherwise branch on.
  auto afterPoint = static_cast<std::size_t>(std::countr_zero((stops & (stops - 1)) | std::uint32_t{1} << 17));
  // Chosen by a mask, which compilers keep a select, not a branch.
  std::size_t fractionEnd = integerEnd ^ ((afterPoint ^ integerEnd) & (std::size_t{0} - point));
  bool ends = fractionEnd < 16;
  fractionEnd &= 15;
  bool exponent = (p[fractionEnd] | 0x20) == 'e';
  std::uint32_t fraction = ((std::uint32_t{1} << fractionEnd) - 1) & ~((std::uint32_t{2} << (integerEnd & 15)) - 1);
  std::uint32_t nonZero = look.nonZeros & fraction;
  // Below 1e-6 the shortest form takes an exponent.
  bool tiny = (p[sign] == '0') & (nonZero != 0) & (static_cast<std::size_t>(std::countr_zero(nonZero | std::uint32_t{1} << 16)) - integerEnd - 1 > 5);
  // Without a digit other than '0' in the fraction, the point goes with the zeros (and
  // the integer has at least one digit).
  number = {fractionEnd, std::max(integerEnd, static_cast<std::size_t>(std::bit_width(nonZero | 1)))};
  return ends & !exponent & !tiny;
}

}  // namespace runnerclient::detail
