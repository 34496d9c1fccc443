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
#include "runnerclient/json/internal/string_content.h"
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
  // A character that an escape stands for, as writeString writes it once decoded.
  auto character = [&](char32_t c) {
    char u[6];
    if (c >= 0x80) {
      if (c == 0x2028 || c == 0x2029) return put(c == 0x2028 ? "\\u2028" : "\\u2029", 6);
      p = encodeUtf8(c, p);
    } else if (std::string_view escape = asciiEscape(static_cast<unsigned char>(c), escapeHTML, u); !escape.empty()) {
      put(escape.data(), escape.size());
    } else {
      *p++ = static_cast<char>(c);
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
      separator = length != 0 && isLineSeparator(bytes + i);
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
        character(readUnicodeEscape(s, i));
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
