// Decimal digits as characters, eight or sixteen at a time, for printing numbers: each
// division by 10^4, 100 or 10 is a multiplication exact for the range it is used on, done
// in parallel lanes of a word or, where the machine has SSE2, of a vector.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runnerclient/json/internal/scan.h"

namespace runnerclient::detail {

// Eight decimal digits of `v` (below 10^8), leading zeros included, the first in the
// lowest byte: halves, quarters and single digits split in parallel lanes.
inline std::uint64_t eightChars(std::uint32_t v) {
  std::uint64_t x = v / 10000 | std::uint64_t{v % 10000} << 32;
  std::uint64_t hundreds = (x * 10486) >> 20 & 0x0000007F0000007Full;
  x = hundreds | (x - hundreds * 100) << 16;
  std::uint64_t tens = (x * 103) >> 10 & 0x000F000F000F000Full;
  x = tens | (x - tens * 10) << 8;
  return x + byteOnes * '0';
}

// The sixteen digits of `high` * 10^8 + `low` (each below 10^8), leading zeros included,
// at to[0, 16). The portable form, which machines without vectors use, as two words.
inline void sixteenCharsPortable(std::uint32_t high, std::uint32_t low, char* to) {
  std::uint64_t first = eightChars(high), second = eightChars(low);
  std::memcpy(to, &first, 8);
  std::memcpy(to + 8, &second, 8);
}
#if defined(__SSE2__)
inline void sixteenChars(std::uint32_t high, std::uint32_t low, char* to) {
  __m128i v = _mm_set_epi64x(low, high);
  // Quotient and remainder by 10^4 in each 64-bit lane: the multiplier and shift that
  // divide every 32-bit value exactly.
  __m128i q = _mm_srli_epi64(_mm_mul_epu32(v, _mm_set1_epi64x(0xD1B71759)), 45);
  __m128i r = _mm_sub_epi64(v, _mm_mul_epu32(q, _mm_set1_epi64x(10000)));
  __m128i x = _mm_or_si128(q, _mm_slli_epi64(r, 32));  // four lanes of four digits, in order
  // By 100 in 16-bit lanes: (x * 5243) >> 19 is exact below 43699.
  __m128i h = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(5243)), 3);
  __m128i y = _mm_or_si128(h, _mm_slli_epi32(_mm_sub_epi16(x, _mm_mullo_epi16(h, _mm_set1_epi16(100))), 16));
  // By 10: (y * 103) >> 10 is exact below 100, and the product fits 16 bits.
  __m128i t = _mm_srli_epi16(_mm_mullo_epi16(y, _mm_set1_epi16(103)), 10);
  __m128i z = _mm_or_si128(t, _mm_slli_epi16(_mm_sub_epi16(y, _mm_mullo_epi16(t, _mm_set1_epi16(10))), 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_add_epi8(z, _mm_set1_epi8('0')));
}
#else
inline void sixteenChars(std::uint32_t high, std::uint32_t low, char* to) { sixteenCharsPortable(high, low, to); }
#endif

}  // namespace runnerclient::detail
