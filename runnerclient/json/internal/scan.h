// Byte tests that the validator, the reader and the writer scan text with: the
// grammar's character classes one byte at a time, and runs of plain bytes eight at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
// Which bytes are not '0' to '9': a digit's high nibble is 3, and stays 3 with 6 added.
inline std::uint64_t bytesNotDigits(std::uint64_t w) {
  constexpr std::uint64_t highNibbles = 0xF0F0F0F0F0F0F0F0ull, threes = byteOnes * 0x30, low7 = byteOnes * 0x7F;
  std::uint64_t x = ((w & highNibbles) ^ threes) | (((w + byteOnes * 6) & highNibbles) ^ threes);
  return (((x & low7) + low7) | x) & byteHighs;
}
// The end of the run of digits starting at text[i].
inline std::size_t digitsEnd(const char* text, std::size_t i, std::size_t size) {
  for (; i + 8 <= size; i += 8) {
    if (std::uint64_t flagged = bytesNotDigits(load8(text + i))) return i + firstFlagged(flagged);
  }
  while (i < size && isDigit(text[i])) ++i;
  return i;
}

}  // namespace runnerclient::detail
