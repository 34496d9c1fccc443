// Frames as raw bytes, for peers that tests, fuzz targets and benchmarks speak by hand:
// a four-byte big-endian length, then the payload. Header-only, so that programs which
// do not link the test support library can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string lengthPrefix(std::uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length)};
}

// The bytes of a frame holding `payload`.
inline std::string frameBytes(std::string_view payload) {
  return lengthPrefix(static_cast<std::uint32_t>(payload.size())).append(payload);
}

// The length that the four bytes at `prefix` announce.
inline std::size_t announcedLength(const char* prefix) {
  std::size_t length = 0;
  for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(prefix[i]);
  return length;
}

}  // namespace testing_support
