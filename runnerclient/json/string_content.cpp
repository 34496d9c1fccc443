/*
 * Finds the closing quote of a JSON string and decodes the text between the quotes to UTF-8. The
 * scan clears `plain` on a backslash or non-ASCII byte, which tells a caller that the raw bytes
 * may not serve as the value.
 */
#include "runnerclient/json/internal/string_content.h"

#include <cstdint>

#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/utf8.h"

namespace runnerclient::detail {

std::size_t scanString(std::string_view t, std::size_t i, bool& plain) {
  for (;;) {
    if (i + 8 <= t.size()) {
      std::uint64_t w = load8(t.data() + i);
      std::uint64_t special = bytesEqual(w, '"') | bytesEqual(w, '\\') | (w & byteHighs);
      if (special == 0) {
        i += 8;
        continue;
      }
      i += firstFlagged(special);
    }
    // No test for the end of the text: the closing quote must be there to stop the scan.
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '"') return i;
    if (c == '\\') {
      plain = false;
      // Steps over the escaped byte too, so the quote in \" does not end the string.
      i += 2;
      continue;
    }
    if (c >= 0x80) plain = false;
    ++i;
  }
}

void decodeString(std::string_view s, std::string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    std::size_t run = i;
    while (run < n && s[run] != '\\' && bytes[run] < 0x80) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == n) break;
    if (bytes[i] >= 0x80) {
      std::size_t len = utf8Length(bytes + i, n - i);
      if (len == 0) {
        appendUtf8(out, 0xFFFD);
        // One byte only, so decoding resumes at the very next one.
        ++i;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    char c = s[i + 1];
    i += 2;
    switch (c) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': appendUtf8(out, readUnicodeEscape(s, i)); break;
      default: out += c;  // '"', '\\' and '/'
    }
  }
}

}  // namespace runnerclient::detail
