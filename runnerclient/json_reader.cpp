/*
 * Turns JSON text into a Document in two passes. Validator checks the whole text and gathers
 * counts in TextStats; Cursor then walks the same text again and builds the values in the
 * document's arena, sized from those counts. The second pass makes no syntax checks and reads
 * ahead without bounds tests in places, so it must run on text that validate() has accepted. Both
 * passes keep open containers off the call stack, so nesting costs heap memory.
 */
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "runnerclient/internal/json_internal.h"
#include "runnerclient/internal/allocation.h"
#include "runnerclient/quote.h"

namespace runnerclient::json {
namespace detail {
namespace {

constexpr std::string_view literals[] = {"true", "false", "null"};

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// These bytes end a number or a literal in validated text; numberText() stops at them.
bool isDelimiter(char c) { return c == ',' || c == '}' || c == ']' || c == ':' || isSpace(c); }

Error endOfInput() { return Error("unexpected end of JSON input"); }
Error invalid(char c, std::string_view where) {
  return Error("invalid character " + quoteByte(static_cast<unsigned char>(c)) + " " + std::string(where));
}

// Index of the closing quote of validated string content starting at `i`; `plain`
// turns false when the content needs decoding (escapes or non-ASCII bytes).
std::size_t scanString(std::string_view t, std::size_t i, bool& plain) {
  for (;;) {
    // Takes eight bytes at a time while that many remain, and the tail byte by byte. There is no
    // test for the end, because validation has shown that a closing quote exists.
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

// The grammar in one loop; open containers sit on an explicit stack.
class Validator {
 public:
  // Array sizes are kept for texts of up to UINT32_MAX bytes. An element takes at least one byte,
  // so no count there can exceed 32 bits.
  Validator(std::string_view text, TextStats& stats, std::size_t depthLimit)
      : t_(text), stats_(stats), depthLimit_(depthLimit), keepSizes_(text.size() <= UINT32_MAX) {}

  Error run() {
    std::vector<char> open;
    Error e;
    std::size_t keyStart;
  value:
    if (!skipSpace()) return endOfInput();
    switch (char c = t_[i_]) {
      case '{':
      case '[':
        // Tested before the push, so exactly depthLimit_ nested containers are allowed: with a
        // limit of 2, [[[ fails at the third bracket.
        if (open.size() == depthLimit_) return invalid(c, "exceeded max depth");
        open.push_back(c);
        ++stats_.containers;
        if (keepSizes_) {
          // Sizes are filed in the order in which arrays open, not close, so that build() can look
          // them up as it meets the same brackets.
          sizeOf_.push_back(c == '[' ? stats_.sizes.size() : notCounted);
          if (c == '[') stats_.sizes.push_back(0);
        }
        if (!advanceSkippingSpace()) return endOfInput();
        // An empty container has to be caught here, since `value` and `key` both reject a closing
        // bracket. That is also what makes [1,] and {"a":1,} fail.
        if (t_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          close(open);
          goto after;
        }
        if (c == '{') goto key;
        // The first element is counted on opening and the others at their commas, so [1,2,3] gives
        // 1 + 2 = 3.
        ++stats_.elements;
        countOne();
        goto value;
      case '"': e = string(); break;
      case 't': e = literal(0); break;
      case 'f': e = literal(1); break;
      case 'n': e = literal(2); break;
      default:
        if (c != '-' && !isDigit(c)) return invalid(c, "looking for beginning of value");
        e = number();
    }
    if (e) return e;
  after:
    if (open.empty()) {
      if (skipSpace()) return invalid(t_[i_], "after top-level value");
      return {};
    }
    if (!skipSpace()) return endOfInput();
    if (open.back() == '{') {
      if (t_[i_] == ',') {
        if (!advanceSkippingSpace()) return endOfInput();
        goto key;
      }
      if (t_[i_] != '}') return invalid(t_[i_], "after object key:value pair");
    } else {
      if (t_[i_] == ',') {
        ++i_;
        ++stats_.elements;
        countOne();
        goto value;
      }
      if (t_[i_] != ']') return invalid(t_[i_], "after array element");
    }
    ++i_;
    close(open);
    goto after;
  key:
    if (t_[i_] != '"') return invalid(t_[i_], "looking for beginning of object key string");
    // string() adds keys to the same total as other strings; the difference from this mark is the
    // key's share.
    keyStart = stats_.stringBytes;
    if ((e = string())) return e;
    stats_.keyBytes += stats_.stringBytes - keyStart;
    ++stats_.members;
    countOne();
    if (!skipSpace()) return endOfInput();
    if (t_[i_] != ':') return invalid(t_[i_], "after object key");
    ++i_;
    goto value;
  }

 private:
  bool skipSpace() {
    while (i_ < t_.size() && isSpace(t_[i_])) ++i_;
    return i_ < t_.size();
  }
  bool advanceSkippingSpace() {
    ++i_;
    return skipSpace();
  }
  bool more() const { return i_ < t_.size(); }
  // One more element or member in the innermost container.
  void countOne() {
    // Called with a container open, so sizeOf_ is not empty here.
    if (keepSizes_ && sizeOf_.back() != notCounted) ++stats_.sizes[sizeOf_.back()];
  }
  // sizeOf_ is a stack parallel to `open`, so both must be popped together.
  void close(std::vector<char>& open) {
    open.pop_back();
    if (keepSizes_) sizeOf_.pop_back();
  }

  Error string() {
    std::size_t start = ++i_;
    for (;;) {
      if (i_ + 8 <= t_.size()) {
        std::uint64_t w = load8(t_.data() + i_);
        // Control bytes below 0x20 are flagged as well, because JSON forbids them unescaped. Bytes
        // beyond ASCII pass unchecked; decodeString() repairs invalid UTF-8 later.
        std::uint64_t special = bytesEqual(w, '"') | bytesEqual(w, '\\') | bytesBelow(w, 0x20);
        if (special == 0) {
          i_ += 8;
          continue;
        }
        i_ += firstFlagged(special);
      }
      if (!more()) return endOfInput();
      char c = t_[i_];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) return invalid(c, "in string literal");
      ++i_;
      if (c != '\\') continue;
      if (!more()) return endOfInput();
      c = t_[i_++];
      if (c == 'u') {
        for (int k = 0; k < 4; ++k, ++i_) {
          if (!more()) return endOfInput();
          if (!isHex(t_[i_])) return invalid(t_[i_], "in \\u hexadecimal character escape");
        }
      } else if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
        return invalid(c, "in string escape code");
      }
    }
    ++stats_.strings;
    // Counts the raw bytes between the quotes, before any escape is decoded.
    stats_.stringBytes += i_ - start;
    if (i_ - start >= longString) stats_.longStringBytes += i_ - start + lengthPrefixSize(i_ - start);
    ++i_;
    return {};
  }

  Error digits(std::string_view where) {
    if (!more()) return endOfInput();
    if (!isDigit(t_[i_])) return invalid(t_[i_], where);
    while (more() && isDigit(t_[i_])) ++i_;
    return {};
  }

  Error number() {
    if (t_[i_] == '-') ++i_;
    // A leading zero stands alone: for 01 the number ends after the 0, and run() then rejects the
    // 1 as a byte that cannot follow a value.
    if (more() && t_[i_] == '0') {
      ++i_;
    } else if (Error e = digits("in numeric literal")) {
      return e;
    }
    if (more() && t_[i_] == '.') {
      ++i_;
      if (Error e = digits("after decimal point in numeric literal")) return e;
    }
    if (more() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (more() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (Error e = digits("in exponent of numeric literal")) return e;
    }
    return {};
  }

  Error literal(int which) {
    std::string_view word = literals[which];
    // Starts at 1 because run() chose the word by its first byte.
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i_ + k >= t_.size()) return endOfInput();
      if (t_[i_ + k] != word[k]) {
        return invalid(t_[i_ + k], "in literal " + std::string(word) + " (expecting " +
                                       quoteByte(static_cast<unsigned char>(word[k])) + ")");
      }
    }
    i_ += word.size();
    return {};
  }

  std::string_view t_;
  TextStats& stats_;
  std::size_t depthLimit_;
  bool keepSizes_;
  // For each open container, where its size is counted: objects' sizes are not, since
  // their members are gathered and sorted before they are stored.
  static constexpr std::size_t notCounted = SIZE_MAX;
  std::vector<std::size_t> sizeOf_;
  std::size_t i_ = 0;
};

// Expects four valid hex digits. Setting bit 0x20 lowers a letter's case, so "00E9" gives 14 * 16
// + 9 = 233.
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
      // A length of 0 marks an invalid sequence. One byte is then replaced and skipped, and
      // decoding resumes at the next.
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

std::size_t TextStats::arenaBound(bool inPlace) const {
  // Headers with their alignment, members and elements, and every string with a short
  // length prefix. Keys are counted though most are interned: `trim` returns the rest.
  std::size_t containersBytes = 16 * containers + 12 * members + 8 * elements;
  // In place, short strings stay in the text's buffer, so the arena needs room for keys and long
  // strings alone. For ["ab","cd"], with both strings below longString, that is 16 + 2 * 8 = 32
  // bytes, against 32 + 4 + 4 = 40 when strings are copied.
  if (inPlace) return containersBytes + keyBytes + 2 * members + longStringBytes;
  return containersBytes + stringBytes + 2 * strings;
}

Error validate(std::string_view text, TextStats& stats, std::size_t depthLimit) {
  return Validator(text, stats, depthLimit).run();
}

// Tells the kind of a validated value from its first byte; what is left by then is a digit or a
// minus sign.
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

// Expects one whole validated number. Short ones are computed directly from an integer and a power
// of ten; the others go to strtod.
Error readNumber(std::string_view text, double& out, std::string_view where) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = *p == '-';
  p += negative;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int exp10 = 0;
  bool exact = true;
  // Gathers up to 19 significant digits, which fit in 64 bits. Leading zeros do not count, though
  // after the point they still lower the exponent: 0.05 ends with mantissa 5 and exp10 -2. A
  // further digit is dropped and clears `exact`, which sends the number to strtod.
  auto digit = [&](bool fraction) {
    int d = *p++ - '0';
    if (mantissa == 0 && d == 0) {
      exp10 -= fraction;
    } else if (digits < 19) {
      mantissa = mantissa * 10 + static_cast<unsigned>(d);
      ++digits;
      exp10 -= fraction;
    } else {
      exact = false;
    }
  };
  while (p < end && isDigit(*p)) digit(false);
  if (p < end && *p == '.') {
    ++p;
    while (p < end && isDigit(*p)) digit(true);
  }
  if (p < end) {
    ++p;  // 'e' or 'E'
    int sign = *p == '-' ? -1 : 1;
    p += *p == '-' || *p == '+';
    int e = 0;
    while (p < end) e = std::min(e * 10 + (*p++ - '0'), 1000000);
    exp10 += sign * e;
  }
  // Exact: both the integer and the power of ten are exact doubles, so one correctly
  // rounded multiply or divide gives the correctly rounded result.
  if (mantissa == 0) exp10 = 0;
  // 1.25e3 arrives as mantissa 125 and exp10 -2 + 3 = 1, giving 125 * 10 = 1250. Zero had its
  // exponent cleared, so 0e999 also passes here, and -0 keeps its sign.
  if (exact && mantissa < (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
    double d = static_cast<double>(mantissa);
    d = exp10 < 0 ? d / powers[-exp10] : d * powers[exp10];
    out = negative ? -d : d;
    return {};
  }
  // strtod reads the "C" locale's decimal point: the program never calls setlocale.
  std::string copy(text);
  double d = std::strtod(copy.c_str(), nullptr);
  // Overflow, as in 1e400, is an error, while a number too small for a double is accepted as
  // strtod rounds it.
  if (std::isinf(d)) return Error("json: cannot unmarshal number " + copy + " into a double" + std::string(where));
  out = d;
  return {};
}

// Starts on the opening quote and leaves pos_ after the closing one. The result points into the
// text, or into `scratch` if it had to be decoded, and then lasts until `scratch` is next changed.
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
  // Without an owned buffer there is nothing to write into, so the string goes to the arena.
  if (!owner_ || room - 2 >= longString || prefix + s.size() > room) return arena.string(s);
  char* at = owner_.get() + quote;
  // Content goes first and the prefix second, since a two-byte prefix covers the place where the
  // content began. The ranges may overlap, hence memmove. Afterwards the text no longer holds this
  // string as JSON, so it cannot be scanned again.
  std::memmove(at + prefix, s.data(), s.size());
  putLength(at, s.size());
  return at;
}

std::string_view Cursor::numberText() {
  std::size_t start = pos_;
  while (pos_ < text_.size() && !isDelimiter(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

// Commas, colons and brackets need no checks in validated text, so counting depth is enough.
// Leading space is skipped first, as otherwise the loop would take one space for the whole value
// and stop at depth 0.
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
      // Goes through enterContainer(), as build() does, because build() finds array sizes by
      // opened_, which must keep pace with skipped arrays.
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

Error Cursor::build(Document& doc, Value& out, std::string_view where) {
  Arena& arena = Access::arena(doc);
  // The bound covers every value in the text, so only the first build reserves it (and
  // gives back what it left unused). Later builds from the same text, for a repeated
  // key, grow the arena as they go: reserving the whole bound again for each would cost
  // memory in proportion to repeats times text.
  std::size_t reserved = std::exchange(arenaBound_, 0);
  if (reserved > 0) arena.reserve(reserved);
  // Strings stored in place point into the text's buffer, so the arena has to keep it alive.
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
        // Zero means that the size is unknown, or that this is an object; the assembler is then
        // opened without a size.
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
        // An error leaves `doc` partly built and `out` unset, so the caller has to discard the
        // document.
        if (Error e = readNumber(numberText(), d, where)) return e;
        v = numberBits(d);
      }
    }
    // A closed container is itself a value for its parent, so this repeats until a comma asks for
    // another value or nothing is open. In [1,[2]] the first ']' yields the inner array, which is
    // added to the outer one, and the second yields the result.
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

}  // namespace detail

using namespace detail;

namespace {

// Validates, then builds into a fresh document that replaces `out` only on success.
template <typename CheckTop>
Error read(std::string_view text, Document& out, CheckTop checkTop) {
  TextStats stats;
  if (Error e = validate(text, stats)) return e;
  Cursor cursor(text, stats);
  // Runs after validation, so malformed text is reported as a syntax error even when its first
  // byte is also of the wrong kind.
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
      // null is accepted as well, so on success the root may be Null rather than an object. The
      // text [1] fails with "cannot unmarshal array into" and the target's name.
      if (first == '{' || first == 'n') return Error();
      return Error("json: cannot unmarshal " + std::string(kindWord(first)) + " into " + std::string(target));
    });
  });
}

}  // namespace runnerclient::json
