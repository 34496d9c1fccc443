// Byte tests that the validator, the reader and the writer scan text with: the
// grammar's character classes one byte at a time, runs of plain bytes eight at a time,
// and a string's plain bytes and a number's digits sixteen at a time where the machine
// has vectors for it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace runnerclient::detail {

inline bool isSpace(char c) {
  constexpr std::uint64_t spaces = std::uint64_t{1} << ' ' | std::uint64_t{1} << '\n' | std::uint64_t{1} << '\r' | std::uint64_t{1} << '\t';
  auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && (spaces >> byte & 1);
}
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Eight bytes at a time: which bytes equal `c`, or are below `c` (c <= 0x80). Only the
// lowest flagged byte is exact, which is all the scanners ask for.
static_assert(std::endian::native == std::endian::little);
inline constexpr std::uint64_t byteOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t byteHighs = 0x8080808080808080ull;
inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline std::uint64_t bytesEqual(std::uint64_t w, unsigned char c) {
  std::uint64_t x = w ^ (byteOnes * c);
  return (x - byteOnes) & ~x & byteHighs;
}
inline std::uint64_t bytesBelow(std::uint64_t w, unsigned char c) { return (w - byteOnes * c) & ~w & byteHighs; }
inline std::size_t firstFlagged(std::uint64_t mask) { return static_cast<std::size_t>(std::countr_zero(mask)) / 8; }
// The bytes of a word before its first flagged one: 8 when none is.
inline std::size_t bytesBeforeFlagged(std::uint64_t mask) { return mask == 0 ? 8 : firstFlagged(mask); }
// Which bytes are '<', '>' or '&', which HTML-safe output escapes.
inline std::uint64_t bytesHTML(std::uint64_t w) { return bytesEqual(w, '<') | bytesEqual(w, '>') | bytesEqual(w, '&'); }
// Which bytes are not '0' to '9', every one exactly: a digit is 0 to 9 once '0' is
// flipped off, and adding 0x76 carries any other byte into its top bit (or it had it set
// already); that bit is set aside before the add, so that no carry crosses into the next
// byte.
inline std::uint64_t bytesNotDigits(std::uint64_t w) {
  std::uint64_t x = w ^ (byteOnes * '0');
  return (((x & ~byteHighs) + byteOnes * 0x76) | x) & byteHighs;
}
// The end of the run of digits starting at text[i].
inline std::size_t digitsEnd(const char* text, std::size_t i, std::size_t size) {
  for (; i + 8 <= size; i += 8) {
    if (std::uint64_t flagged = bytesNotDigits(load8(text + i))) return i + firstFlagged(flagged);
  }
  while (i < size && isDigit(text[i])) ++i;
  return i;
}

// Where the runs of digits lie in p[0, 16), from one look at all sixteen: most numbers
// fit, and their parts are found without a step a byte. The portable form, which
// machines without vectors use, looks at two words.
class DigitLookPortable {
 public:
  explicit DigitLookPortable(const char* p) : low_(bytesNotDigits(load8(p))), high_(bytesNotDigits(load8(p + 8))) {}
  // The end of the run of digits that starts at p[from]: 16 when it reaches that far.
  std::size_t runEnd(std::size_t from) const {
    if (from < 8) {
      if (std::uint64_t m = low_ & (~std::uint64_t{0} << 8 * from)) return firstFlagged(m);
      from = 8;
    }
    if (from >= 16) return 16;
    std::uint64_t m = high_ & (~std::uint64_t{0} << 8 * (from - 8));
    return m == 0 ? 16 : 8 + firstFlagged(m);
  }

 private:
  std::uint64_t low_;
  std::uint64_t high_;
};

#if defined(__SSE2__)
class DigitLook {
 public:
  explicit DigitLook(const char* p) {
    __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
    // A digit is at most 9 once '0' is taken off, as an unsigned byte.
    auto digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(9)), x)));
    others_ = ~digits;  // bit 16 and above stand for the end of the look
  }
  std::size_t runEnd(std::size_t from) const {
    return static_cast<std::size_t>(std::countr_zero(others_ & (~0u << from)));
  }

 private:
  unsigned others_;
};
#elif defined(__ARM_NEON)
class DigitLook {
 public:
  explicit DigitLook(const char* p) {
    uint8x16_t x = vsubq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)), vdupq_n_u8('0'));
    uint8x16_t others = vcgtq_u8(x, vdupq_n_u8(9));
    // Four bits a byte, narrowed from each 16-bit lane's flags.
    others_ = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(others), 4)), 0);
  }
  std::size_t runEnd(std::size_t from) const {
    if (from >= 16) return 16;
    return static_cast<std::size_t>(std::countr_zero(others_ & (~std::uint64_t{0} << 4 * from))) / 4;
  }

 private:
  std::uint64_t others_;
};
#else
using DigitLook = DigitLookPortable;
#endif

// Where a run of a string's plain bytes stops within p[0, 16): the position of its first
// '"', '\\', byte from 0x80 on or, with `html`, '<', '>' or '&'; 16 when there is none.
// The portable form, which machines without vectors use, as two words.
inline std::size_t stringRunEndPortable(const char* p, bool html) {
  for (std::size_t k = 0; k < 16; k += 8) {
    std::uint64_t w = load8(p + k);
    std::uint64_t special = bytesEqual(w, '"') | bytesEqual(w, '\\') | (w & byteHighs);
    if (html) special |= bytesHTML(w);
    if (special != 0) return k + firstFlagged(special);
  }
  return 16;
}

// Where a run of a string's bytes stops within p[0, 16) as the grammar reads it: the
// position of its first '"', '\\', control byte below 0x20 or, with `ascii`, byte from
// 0x80 on; 16 when there is none. The portable form first, as two words.
inline std::size_t tokenRunEndPortable(const char* p, bool ascii) {
  for (std::size_t k = 0; k < 16; k += 8) {
    std::uint64_t w = load8(p + k);
    std::uint64_t special = bytesEqual(w, '"') | bytesEqual(w, '\\') | bytesBelow(w, 0x20);
    if (ascii) special |= w & byteHighs;
    if (special != 0) return k + firstFlagged(special);
  }
  return 16;
}

inline std::size_t tokenRunEnd(const char* p, bool ascii) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto equal = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  // Below 0x20 exactly where the unsigned minimum with 0x1F is the byte itself.
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(equal('"'), equal('\\')), control)));
  if (ascii) bits |= static_cast<unsigned>(_mm_movemask_epi8(v));
  return bits == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(bits));
#elif defined(__ARM_NEON)
  uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
  auto equal = [&v](char c) { return vceqq_u8(v, vdupq_n_u8(static_cast<std::uint8_t>(c))); };
  uint8x16_t special = vorrq_u8(vorrq_u8(equal('"'), equal('\\')), vcltq_u8(v, vdupq_n_u8(0x20)));
  if (ascii) special = vorrq_u8(special, vcgeq_u8(v, vdupq_n_u8(0x80)));
  std::uint64_t nibbles = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(special), 4)), 0);
  return nibbles == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(nibbles)) / 4;
#else
  return tokenRunEndPortable(p, ascii);
#endif
}

inline std::size_t stringRunEnd(const char* p, bool html) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto equal = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  __m128i special = _mm_or_si128(equal('"'), equal('\\'));
  if (html) special = _mm_or_si128(special, _mm_or_si128(equal('<'), _mm_or_si128(equal('>'), equal('&'))));
  // A byte's top bit is its own flag.
  auto bits = static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(v));
  return bits == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(bits));
#elif defined(__ARM_NEON)
  uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
  auto equal = [&v](char c) { return vceqq_u8(v, vdupq_n_u8(static_cast<std::uint8_t>(c))); };
  uint8x16_t special = vorrq_u8(vorrq_u8(equal('"'), equal('\\')), vcgeq_u8(v, vdupq_n_u8(0x80)));
  if (html) special = vorrq_u8(special, vorrq_u8(equal('<'), vorrq_u8(equal('>'), equal('&'))));
  // Four bits a byte, narrowed from each 16-bit lane's flags.
  std::uint64_t nibbles = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(special), 4)), 0);
  return nibbles == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(nibbles)) / 4;
#else
  return stringRunEndPortable(p, html);
#endif
}

}  // namespace runnerclient::detail
