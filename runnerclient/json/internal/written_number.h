// Whether a number in valid text prints as it is written, less the trailing zeros of a
// fraction, told from the 16 bytes where it starts with a few word operations: the short
// integers and decimals that most texts hold take no walk over their digits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "runnerclient/json/internal/scan.h"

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

struct WrittenNumber {
  std::size_t end;      // just past the number's text
  std::size_t printed;  // just past what is printed of it
};

// True when the number starting at p[0], with p[0, 16) readable, ends within those bytes,
// has no exponent and prints as written: then `number` says how much of it. Else the
// exact scan decides. A number that ends within 16 bytes has at most 15 digits, few
// enough to read back to themselves, so only a fraction's leading zeros rule it out.
inline bool printsAsWritten(const char* p, WrittenNumber& number) {
  std::uint64_t w0 = load8(p), w1 = load8(p + 8);
  // Exact up to the byte that ends the number: only a byte from 0xFA on carries into the
  // next, and a number's bytes and the one after them are ASCII.
  std::uint32_t notDigit = flagBits(bytesNotDigits(w0)) | flagBits(bytesNotDigits(w1)) << 8;
  std::size_t sign = p[0] == '-';
  notDigit &= ~static_cast<std::uint32_t>(sign);
  if (notDigit == 0) return false;
  auto integerEnd = static_cast<std::size_t>(std::countr_zero(notDigit));
  if (p[integerEnd] != '.') {
    if ((p[integerEnd] | 0x20) == 'e') return false;
    number = {integerEnd, integerEnd};
    return true;
  }
  std::uint32_t afterPoint = notDigit & (notDigit - 1);
  if (afterPoint == 0) return false;
  auto fractionEnd = static_cast<std::size_t>(std::countr_zero(afterPoint));
  if ((p[fractionEnd] | 0x20) == 'e') return false;
  std::uint32_t fraction = ((std::uint32_t{1} << fractionEnd) - 1) & ~((std::uint32_t{2} << integerEnd) - 1);
  std::uint32_t nonZero = (flagBits(bytesOtherThan(w0, '0')) | flagBits(bytesOtherThan(w1, '0')) << 8) & fraction;
  if (nonZero == 0) {
    number = {fractionEnd, integerEnd};  // the point goes with the zeros
    return true;
  }
  // Below 1e-6 the shortest form takes an exponent.
  if (p[sign] == '0' && static_cast<std::size_t>(std::countr_zero(nonZero)) - integerEnd - 1 > 5) return false;
  number = {fractionEnd, static_cast<std::size_t>(std::bit_width(nonZero))};
  return true;
}

}  // namespace runnerclient::detail
