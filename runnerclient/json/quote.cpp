#include "runnerclient/quote.h"

#include <algorithm>
#include <iterator>

#include "runnerclient/json/internal/utf8.h"

namespace runnerclient {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange printableRanges[] = {
#include "runnerclient/json/internal/printable_table.inc"
};

constexpr char hexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, const char* prefix, char32_t value, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hexDigits[(value >> shift) & 0xF];
}

// Appends `cp` as it stands inside quotes of kind `quoteChar`.
void appendChar(std::string& out, char32_t cp, char quoteChar) {
  if (cp == static_cast<char32_t>(quoteChar) || cp == '\\') {
    out += '\\';
    out += static_cast<char>(cp);
    return;
  }
  if (isPrintable(cp)) {
    detail::appendUtf8(out, cp);
    return;
  }
  switch (cp) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (cp < 0x20 || cp == 0x7F) {
    appendHex(out, "\\x", cp, 2);
  } else if (cp <= 0xFFFF) {
    appendHex(out, "\\u", cp, 4);
  } else {
    appendHex(out, "\\U", cp, 8);
  }
}

}  // namespace

bool isPrintable(char32_t codePoint) {
  if (codePoint < 0x80) return codePoint >= 0x20 && codePoint < 0x7F;
  // The first range that ends at or after the code point is the only one that can hold it.
  const auto range = std::lower_bound(std::begin(printableRanges), std::end(printableRanges), codePoint,
                                      [](const CodeRange& r, char32_t cp) { return r.last < cp; });
  return range != std::end(printableRanges) && range->first <= codePoint;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t cp;
    size_t length = detail::decodeUtf8(text, cp);
    if (length == 0) {
      // Each byte that is not part of valid UTF-8 stands alone; decoding resumes after it.
      appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      length = 1;
    } else {
      appendChar(out, cp, '"');
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string quoteByte(unsigned char byte) {
  std::string out = "'";
  appendChar(out, byte, '\'');
  out += '\'';
  return out;
}

}  // namespace runnerclient
