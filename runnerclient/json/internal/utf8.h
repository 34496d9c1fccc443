// UTF-8 as the reader, the writer and quoting need it: strict, so that overlong forms,
// surrogates and code points above U+10FFFF count as invalid bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runnerclient::detail {

// The length of the well-formed multi-byte sequence at `p`, or 0 when the byte there
// does not start one (ASCII included).
inline std::size_t utf8Length(const unsigned char* p, std::size_t avail) {
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  unsigned char c = p[0];
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) return cont(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(2) ? 3 : 0;
  if (c < 0xF5) return cont(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Decodes the character at the front of non-empty `text`; returns its length in bytes,
// or 0 when the first byte is not part of valid UTF-8.
inline std::size_t decodeUtf8(std::string_view text, char32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  }
  std::size_t length = utf8Length(p, text.size());
  if (length == 0) return 0;
  constexpr unsigned char leadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  cp = p[0] & leadBits[length];
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return length;
}

// Writes `cp` as UTF-8 to `p`, up to four bytes; returns the end.
inline char* encodeUtf8(char32_t cp, char* p) {
  if (cp < 0x80) {
    *p++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<char>(0xC0 | (cp >> 6));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (cp >> 12));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (cp >> 18));
    *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return p;
}

inline void appendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(encodeUtf8(cp, bytes) - bytes));
}

// Whether the valid UTF-8 sequence at `p` is U+2028 or U+2029, which output escapes.
inline bool isLineSeparator(const unsigned char* p) { return p[0] == 0xE2 && p[1] == 0x80 && (p[2] & 0xFE) == 0xA8; }

}  // namespace runnerclient::detail
