#include "runnerclient/json/internal/reader.h"

#include <cstring>
#include <utility>
#include <vector>

#include "runnerclient/errors/internal/allocation.h"
#include "runnerclient/json/internal/arena.h"
#include "runnerclient/json/internal/numbers.h"
#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/validator.h"
#include "runnerclient/json/internal/value_layout.h"
#include "runnerclient/json/internal/utf8.h"

namespace runnerclient::detail {
namespace {

bool isDelimiter(char c) { return c == ',' || c == '}' || c == ']' || c == ':' || isSpace(c); }

// Index of the closing quote of validated string content starting at `i`; `plain`
// turns false when the content needs decoding (escapes or non-ASCII bytes).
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
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '"') return i;
    if (c == '\\') {
      plain = false;
      i += 2;
      continue;
    }
    if (c >= 0x80) plain = false;
    ++i;
  }
}

int hex4(const char* p) {
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    char c = p[k];
    int d = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * 16 + d;
  }
  return v;
}

// Decodes validated string content: escapes, surrogate pairs, and U+FFFD for every
// invalid UTF-8 byte and unpaired surrogate.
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
      case 'u': {
        char32_t r = static_cast<char32_t>(hex4(s.data() + i));
        i += 4;
        if (r >= 0xD800 && r < 0xE000) {
          char32_t low = i + 6 <= n && s[i] == '\\' && s[i + 1] == 'u' ? static_cast<char32_t>(hex4(s.data() + i + 2)) : 0;
          if (r < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else {
            r = 0xFFFD;
          }
        }
        appendUtf8(out, r);
        break;
      }
      default: out += c;  // '"', '\\' and '/'
    }
  }
}

}  // namespace

std::string_view kindWord(char c) {
  switch (c) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

std::string_view Cursor::string(std::string& scratch) {
  std::size_t start = pos_ + 1;
  bool plain = true;
  std::size_t end = scanString(text_, start, plain);
  pos_ = end + 1;
  std::string_view content = text_.substr(start, end - start);
  if (plain) return content;
  scratch.clear();
  decodeString(content, scratch);
  return scratch;
}

const char* Cursor::stringValue(Arena& arena, std::string& scratch) {
  std::size_t quote = pos_;
  std::string_view s = string(scratch);
  // The quotes leave room for a length prefix of two bytes. A long string is copied,
  // and so is one that grew as invalid UTF-8 was repaired.
  std::size_t room = pos_ - quote;
  std::size_t prefix = lengthPrefixSize(s.size());
  if (!owner_ || room - 2 >= longString || prefix + s.size() > room) return arena.string(s);
  char* at = owner_.get() + quote;
  std::memmove(at + prefix, s.data(), s.size());
  putLength(at, s.size());
  return at;
}

std::string_view Cursor::numberText() {
  std::size_t start = pos_;
  while (pos_ < text_.size() && !isDelimiter(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

void Cursor::skipValue() {
  skipSpace();
  std::size_t depth = 0;
  do {
    switch (text_[pos_]) {
      case '"': {
        bool plain;
        pos_ = scanString(text_, pos_ + 1, plain) + 1;
        break;
      }
      case '{':
      case '[': ++depth, enterContainer(); break;
      case '}':
      case ']': --depth, ++pos_; break;
      case ',':
      case ':':
      case ' ':
      case '\t':
      case '\r':
      case '\n': ++pos_; break;
      default: numberText();  // also skips true, false and null
    }
  } while (depth > 0);
}

Error Cursor::build(json::Document& doc, json::Value& out, std::string_view where) {
  Arena& arena = Access::arena(doc);
  // The bound covers every value in the text, so only the first build reserves it (and
  // gives back what it left unused). Later builds from the same text, for a repeated
  // key, grow the arena as they go: reserving the whole bound again for each would cost
  // memory in proportion to repeats times text.
  std::size_t reserved = std::exchange(arenaBound_, 0);
  if (reserved > 0) arena.reserve(reserved);
  if (owner_) arena.keep(owner_);
  Assembler assembler(arena);
  std::string scratch;
  auto key = [&] {
    skipSpace();
    assembler.setKey(arena.internKey(string(scratch)));
    skipSpace();
    ++pos_;  // ':'
  };
  for (;;) {
    std::uint64_t v;
    switch (peek()) {
      case '{':
      case '[': {
        bool object = text_[pos_] == '{';
        std::size_t size = !object && opened_ < sizes_.size() ? sizes_[opened_] : 0;
        enterContainer();
        if (peek() == (object ? '}' : ']')) {
          ++pos_;
          v = object ? arena.object(nullptr, 0) : arena.array(nullptr, 0);
          break;
        }
        if (object) {
          assembler.open(true);
          key();
        } else if (size > 0) {
          assembler.openArray(size);
        } else {
          assembler.open(false);
        }
        continue;
      }
      case '"': v = tagged(tagString, stringValue(arena, scratch)); break;
      case 't': v = std::uint64_t{tagTrue} << 48, pos_ += 4; break;
      case 'f': v = std::uint64_t{tagFalse} << 48, pos_ += 5; break;
      case 'n': v = std::uint64_t{tagNull} << 48, pos_ += 4; break;
      default: {
        double d;
        if (Error e = readNumber(numberText(), d, where)) return e;
        v = numberBits(d);
      }
    }
    for (;;) {
      if (!assembler.add(v)) {
        if (reserved > 0) arena.trim();
        out = fromRaw(v);
        return {};
      }
      if (peek() == ',') {
        ++pos_;
        if (assembler.inObject()) key();
        break;
      }
      ++pos_;  // '}' or ']'
      v = assembler.close();
    }
  }
}

}  // namespace runnerclient::detail

namespace runnerclient::json {

using namespace detail;

namespace {

// Validates, then builds into a fresh document that replaces `out` only on success.
template <typename CheckTop>
Error read(std::string_view text, Document& out, CheckTop checkTop) {
  TextStats stats;
  if (Error e = validate(text, stats)) return e;
  Cursor cursor(text, stats);
  if (Error e = checkTop(cursor.peek())) return e;
  Document doc;
  Value root;
  if (Error e = cursor.build(doc, root, "")) return e;
  doc.setRoot(root);
  out = std::move(doc);
  return {};
}

}  // namespace

Error parse(std::string_view text, Document& out) {
  return catchingOutOfMemory([&] { return read(text, out, [](char) { return Error(); }); });
}

Error parseObject(std::string_view text, std::string_view target, Document& out) {
  return catchingOutOfMemory([&] {
    return read(text, out, [&](char first) {
      if (first == '{' || first == 'n') return Error();
      return Error("json: cannot unmarshal " + std::string(kindWord(first)) + " into " + std::string(target));
    });
  });
}

}  // namespace runnerclient::json
