// Powers of ten as 128-bit binary significands, shared by reading decimal text into
// doubles and by finding the shortest decimal of a double: both scale by 10^e with a
// 64 x 128-bit product.
#pragma once

#include <cstdint>

namespace runnerclient::detail {

// Every 64-bit compiler that builds this has it; the extension keyword keeps pedantic
// warnings quiet.
__extension__ using UInt128 = unsigned __int128;

inline constexpr int smallestPowerOfTen = -348, largestPowerOfTen = 347;

// floor(10^e * 2^(127 - floorLog2Pow10(e))), leading bit at bit 127, for e from
// smallestPowerOfTen to largestPowerOfTen.
struct PowerOfTen {
  std::uint64_t high, low;
};
extern const PowerOfTen powersOfTen[largestPowerOfTen - smallestPowerOfTen + 1];
inline const PowerOfTen& powerOfTen(int e) { return powersOfTen[e - smallestPowerOfTen]; }

// floor(log2(10^e)), exact for e from smallestPowerOfTen to largestPowerOfTen.
constexpr int floorLog2Pow10(int e) { return (e * 217706) >> 16; }

inline UInt128 multiply(std::uint64_t a, std::uint64_t b) { return UInt128{a} * b; }

}  // namespace runnerclient::detail
