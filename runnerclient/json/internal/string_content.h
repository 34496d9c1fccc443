// String content of validated text, for the reader's cursor and for printing straight
// from text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runnerclient/json/internal/scan.h"

namespace runnerclient::detail {

// The character of the \u escape in valid content `s` whose four hex digits start at
// s[i]: a high surrogate takes a low one escaped right after it, and any other surrogate
// reads as U+FFFD. Leaves `i` past what it read.
inline char32_t readUnicodeEscape(std::string_view s, std::size_t& i) {
  auto hex4 = [&s](std::size_t at) {
    char32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      v = v * 16 + static_cast<char32_t>(isDigit(s[k]) ? s[k] - '0' : (s[k] | 0x20) - 'a' + 10);
    }
    return v;
  };
  char32_t r = hex4(i);
  i += 4;
  if (r < 0xD800 || r >= 0xE000) return r;
  char32_t low = i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u' ? hex4(i + 2) : 0;
  if (r < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
    i += 6;
    return 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
  }
  return 0xFFFD;
}

// Index of the closing quote of the content starting at `i`; `plain` turns false when
// the content needs decoding (escapes or non-ASCII bytes).
std::size_t scanString(std::string_view text, std::size_t i, bool& plain);
// Appends the decoded content: escapes, surrogate pairs, and U+FFFD for every invalid
// UTF-8 byte and unpaired surrogate.
void decodeString(std::string_view content, std::string& out);

}  // namespace runnerclient::detail
