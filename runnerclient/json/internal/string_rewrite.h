// A string kept in valid text written out the way writeString writes what it decodes
// to, in one pass over the text instead of decoding it first and escaping that: each
// escape comes out in the form writeString gives the character it stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runnerclient/json/internal/output.h"
#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/utf8.h"

namespace runnerclient::detail {

// The most bytes written for one byte of the text: an escaped '<' takes six.
inline constexpr std::size_t mostRewrittenPerByte = 6;

// Writes to `p` what writeString writes between the quotes for the string whose content
// `s` is, as it stands between its quotes in valid text (so it holds no control
// characters, and every backslash starts a whole escape); returns the end.
inline char* rewriteString(std::string_view s, bool escapeHTML, char* p) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0, run = 0;
  auto put = [&p](const char* text, std::size_t length) {
    std::memcpy(p, text, length);
    p += length;
  };
  auto hex4 = [&](std::size_t at) {
    char32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      v = v * 16 + static_cast<char32_t>(isDigit(s[k]) ? s[k] - '0' : (s[k] | 0x20) - 'a' + 10);
    }
    return v;
  };
  // A character that an escape stands for, as writeString writes it once decoded.
  auto character = [&](char32_t c) {
    switch (c) {
      case '"': return put("\\\"", 2);
      case '\\': return put("\\\\", 2);
      case '\b': return put("\\b", 2);
      case '\f': return put("\\f", 2);
      case '\n': return put("\\n", 2);
      case '\r': return put("\\r", 2);
      case '\t': return put("\\t", 2);
      case 0x2028: return put("\\u2028", 6);
      case 0x2029: return put("\\u2029", 6);
      default: break;
    }
    if (c < 0x20 || (escapeHTML && (c == '<' || c == '>' || c == '&'))) {
      const char u[6] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 15]};
      put(u, 6);
    } else if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (;;) {
    if (i + 16 <= n) {
      std::size_t plain = stringRunEnd(s.data() + i, escapeHTML);
      i += plain;
      if (plain == 16) continue;
    } else if (i + 8 <= n) {
      std::uint64_t w = load8(s.data() + i);
      std::uint64_t special = bytesEqual(w, '\\') | (w & byteHighs);
      std::size_t plain = bytesBeforeFlagged(escapeHTML ? special | bytesHTML(w) : special);
      i += plain;
      if (plain == 8) continue;
    }
    if (i >= n) break;
    unsigned char c = bytes[i];
    bool separator = false;  // U+2028 or U+2029, which writeString escapes
    if (c >= 0x80) {
      std::size_t length = utf8Length(bytes + i, n - i);
      separator = c == 0xE2 && length == 3 && bytes[i + 1] == 0x80 && (bytes[i + 2] & 0xFE) == 0xA8;
      if (length != 0 && !separator) {
        i += length;  // stays in the run
        continue;
      }
    } else if (c == '\\') {
      if (s[i + 1] != 'u' && s[i + 1] != '/') {
        i += 2;  // '"', '\\' and the short escapes stay as they are, in the run
        continue;
      }
    } else if (!(escapeHTML && (c == '<' || c == '>' || c == '&'))) {
      ++i;  // a plain byte of the last few, which are looked at one by one
      continue;
    }
    put(s.data() + run, i - run);
    if (c == '\\') {
      char escape = s[i + 1];
      i += 2;
      if (escape == 'u') {
        // Paired surrogates make one character, any other surrogate U+FFFD.
        char32_t r = hex4(i);
        i += 4;
        if (r >= 0xD800 && r < 0xE000) {
          char32_t low = i + 6 <= n && s[i] == '\\' && s[i + 1] == 'u' ? hex4(i + 2) : 0;
          if (r < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else {
            r = 0xFFFD;
          }
        }
        character(r);
      } else {
        *p++ = '/';
      }
    } else if (separator) {
      character(bytes[i + 2] == 0xA8 ? 0x2028 : 0x2029);
      i += 3;
    } else if (c >= 0x80) {
      put("\xEF\xBF\xBD", 3);  // an invalid byte reads as U+FFFD
      ++i;
    } else {
      character(c);  // '<', '>' or '&'
      ++i;
    }
    run = i;
  }
  put(s.data() + run, n - run);
  return p;
}

}  // namespace runnerclient::detail
