// The steps that read number text a word or a vector at a time: which bytes are digits
// and which are zeros, and the value of a run of digits. Each has a portable form, which
// machines without vectors use, and where the machine has SSE2 a vector form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/written_number.h"

namespace runnerclient::detail {

// The value of the eight decimal digits in `w`, the first in its lowest byte; a byte
// that is zero counts as a leading zero. Pairs, then fours, then the eight are merged
// in parallel lanes, one multiplication each.
inline std::uint32_t eightDigitsValue(std::uint64_t w) {
  w &= byteOnes * 0x0F;
  w = (w * (10 << 8 | 1)) >> 8 & 0x00FF00FF00FF00FFull;
  w = (w * (100 << 16 | 1)) >> 16 & 0x0000FFFF0000FFFFull;
  return static_cast<std::uint32_t>((w * (std::uint64_t{10000} << 32 | 1)) >> 32);
}

// The value of the `n` (at most 16) decimal digits that end at `end`, with the 16 bytes
// before `end` readable. The portable form, which machines without vectors use, as two
// words.
inline std::uint64_t digitsValuePortable(const char* end, std::size_t n) {
  // Only the last n of the 16 bytes count: a shift by 64 or more would be undefined.
  auto kept = [](std::size_t k) { return k == 0 ? 0 : ~std::uint64_t{0} << 8 * (8 - k); };
  std::uint64_t high = eightDigitsValue(load8(end - 16) & kept(n > 8 ? n - 8 : 0));
  return high * 100000000 + eightDigitsValue(load8(end - 8) & kept(n < 8 ? n : 8));
}
#if defined(__SSE2__)
inline std::uint64_t digitsValue(const char* end, std::size_t n) {
  const __m128i lanes = _mm_set_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  __m128i kept = _mm_cmpgt_epi8(lanes, _mm_set1_epi8(static_cast<char>(15 - static_cast<int>(n))));
  __m128i d = _mm_and_si128(_mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)), _mm_set1_epi8('0')), kept);
  // Pairs in 16-bit lanes, the first digit of each in its low byte; then fours in 32-bit
  // lanes, packed back to 16 bits for the eights.
  __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(d, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)), _mm_srli_epi16(d, 8));
  __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(100 | 1 << 16));
  __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(10000 | 1 << 16));
  auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
  auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  return std::uint64_t{high} * 100000000 + low;
}
#else
inline std::uint64_t digitsValue(const char* end, std::size_t n) { return digitsValuePortable(end, n); }
#endif

// Bit k set where p[k], for k below `size` (at most 24), is not a digit, and where it
// is not '0'; every bit from `size` on set in both. The loads stay within p[0, size):
// the text's words are read where they lie, the last of them ending with the text, so
// that nothing is stored and read back, which would wait for the store. The portable
// form, which machines without vectors use, takes the words one by one.
struct NumberBytes {
  std::uint32_t notDigit, notZero;
};
// Up to 8 bytes of p[0, size) as a word, zeros after them.
inline std::uint64_t shortWord(const char* p, std::size_t size) {
  if (size >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + size - 4, 4);
    return first | std::uint64_t{last} << 8 * (size - 4);
  }
  // One to three bytes: the first, the middle and the last cover them all.
  return static_cast<unsigned char>(p[0]) | static_cast<std::uint64_t>(static_cast<unsigned char>(p[size / 2])) << 8 * (size / 2) |
         static_cast<std::uint64_t>(static_cast<unsigned char>(p[size - 1])) << 8 * (size - 1);
}
inline NumberBytes numberBytesPortable(const char* p, std::size_t size) {
  NumberBytes bytes{~std::uint32_t{0} << size, ~std::uint32_t{0} << size};
  auto add = [&](std::uint64_t w, std::size_t at) {
    bytes.notDigit |= flagBits(bytesNotDigits(w)) << at;
    bytes.notZero |= flagBits(bytesOtherThan(w, '0')) << at;
  };
  if (size < 8) {
    add(shortWord(p, size), 0);  // the zeros after the text are flagged, as bits past it are
    return bytes;
  }
  add(load8(p), 0);
  if (size > 16) add(load8(p + 8), 8);
  add(load8(p + size - 8), size - 8);
  return bytes;
}
#if defined(__SSE2__)
inline NumberBytes numberBytes(const char* p, std::size_t size) {
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
  unsigned digits, zeros;
  auto look = [&](__m128i x) {
    __m128i d = _mm_sub_epi8(x, zero);
    // A digit is at most 9 once '0' is taken off, as an unsigned byte.
    digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d)));
    zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)));
  };
  auto word = [](const char* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); };
  if (size < 8) {
    look(_mm_cvtsi64_si128(static_cast<long long>(shortWord(p, size))));
    std::uint32_t past = ~std::uint32_t{0} << size;
    return {~digits | past, ~zeros | past};
  }
  // The first eight bytes and the last eight in one look, and the eight after the first
  // in another when the text is longer than 16.
  look(_mm_unpacklo_epi64(word(p), word(p + size - 8)));
  std::uint32_t notDigit = ~((digits & 0xFF) | (digits >> 8) << (size - 8));
  std::uint32_t notZero = ~((zeros & 0xFF) | (zeros >> 8) << (size - 8));
  if (size > 16) {
    look(word(p + 8));
    notDigit &= ~((digits & 0xFF) << 8);
    notZero &= ~((zeros & 0xFF) << 8);
  }
  return {notDigit, notZero};
}
#else
inline NumberBytes numberBytes(const char* p, std::size_t size) { return numberBytesPortable(p, size); }
#endif

}  // namespace runnerclient::detail
