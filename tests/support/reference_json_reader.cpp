/*
 * Parses JSON text into a value tree by recursive descent. A reader keeps the text and one
 * position; each parsing method starts at the first character of its construct and, on success,
 * leaves the position just past it. On a fault the method stores the message and returns false,
 * which its callers pass straight up, so the output may then hold a partly built tree. A number
 * too large for a double doesn't stop the parse: it is noted and reported only if the syntax holds
 * to the end.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/reference_json.h"

namespace reference_json {
namespace {

constexpr std::size_t maxDepth = 10000;
const std::string endOfInput = "unexpected end of JSON input";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate, and does not check. For 0xE9 the
// two-byte branch gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the well-formed UTF-8 character at the front of non-empty `s`, or 0:
// checked against the table of well-formed byte sequences, second byte first.
std::size_t wellFormedLength(std::string_view s) {
  // Past the end this gives 0, which lies in none of the ranges below, so a cut-off character
  // fails without separate length checks.
  auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  auto in = [](unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; };
  // An ASCII byte matches no range either and gives 0, so string() deals with those before
  // calling.
  unsigned char b0 = at(0), b1 = at(1);
  if (in(b0, 0xC2, 0xDF)) return in(b1, 0x80, 0xBF) ? 2 : 0;
  // E0 needs a second byte from A0 up, which keeps out overlong forms; ED stops at 9F, which keeps
  // out surrogates. E0 80 AF therefore gives 0.
  bool second = (b0 == 0xE0 && in(b1, 0xA0, 0xBF)) || (in(b0, 0xE1, 0xEC) && in(b1, 0x80, 0xBF)) ||
                (b0 == 0xED && in(b1, 0x80, 0x9F)) || (in(b0, 0xEE, 0xEF) && in(b1, 0x80, 0xBF));
  if (second) return in(at(2), 0x80, 0xBF) ? 3 : 0;
  // F0 from 90 up keeps out overlong forms, and F4 up to 8F keeps the result within U+10FFFF, so
  // F4 90 80 80 gives 0.
  second = (b0 == 0xF0 && in(b1, 0x90, 0xBF)) || (in(b0, 0xF1, 0xF3) && in(b1, 0x80, 0xBF)) ||
           (b0 == 0xF4 && in(b1, 0x80, 0x8F));
  if (second) return in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// The byte as the character with that code, in single quotes, escaped as quoted texts
// escape it. Of U+0080 to U+00FF, the C1 controls, the no-break space and the soft
// hyphen are not printable.
std::string quotedByte(unsigned char b) {
  char text[16];
  // Must come before the range tests, which would show a newline as \x0a and leave a quote or
  // backslash bare.
  switch (b) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
  }
  if (b < 0x20 || b == 0x7F) {
    std::snprintf(text, sizeof text, "'\\x%02x'", b);
  } else if (b < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", b);
  } else if (b <= 0xA0 || b == 0xAD) {
    std::snprintf(text, sizeof text, "'\\u%04x'", b);
  } else {
    // A fault at a multi-byte character names just its first byte: for C3 A9 the message shows
    // U+00C3, not U+00E9.
    std::string character;
    appendUtf8(character, b);
    return "'" + character + "'";
  }
  return text;
}

std::string invalid(char c, const char* where) {
  return "invalid character " + quotedByte(static_cast<unsigned char>(c)) + " " + where;
}

// Recursion goes as deep as the nesting, up to 10000 levels, so each level's frames
// hold no strings: a failure is kept in `error_` and reported by returning false.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Whether the text is one well-formed value; `error` tells the first fault if not.
  bool document(Value& out) {
    // Text left after the value is a fault, so "{} x" fails on the x while trailing whitespace
    // passes.
    if (!value(out, 0)) return false;
    skipSpace();
    return atEnd() || fail(current(), "after top-level value");
  }
  const std::string& error() const { return error_; }
  // Reported only once the whole text is known to be well-formed: nothing is stored
  // before that.
  const std::string& firstNumberOutOfRange() const { return firstNumberOutOfRange_; }

 private:
  bool atEnd() const { return pos_ == text_.size(); }
  char current() const { return text_[pos_]; }
  void skipSpace() {
    while (!atEnd() && (current() == ' ' || current() == '\t' || current() == '\r' || current() == '\n')) ++pos_;
  }
  // Not inlined, so the temporary strings built for the message take no stack in the frames of the
  // recursive callers.
  [[gnu::noinline]] bool fail(char c, const char* where) {
    error_ = invalid(c, where);
    return false;
  }
  [[gnu::noinline]] bool failAtEnd() {
    error_ = endOfInput;
    return false;
  }
  // Skips whitespace; false at the end of the text.
  bool more() {
    skipSpace();
    return !atEnd() || failAtEnd();
  }

  // `depth` counts the arrays and objects around the value.
  bool value(Value& out, std::size_t depth) {
    if (!more()) return false;
    switch (current()) {
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      // The kind is set before the text is parsed, so a failed string still leaves this kind
      // behind.
      case '"': out.kind = Kind::String; return string(out.text);
      case 't': out.kind = Kind::Boolean, out.boolean = true; return literal("true");
      case 'f': out.kind = Kind::Boolean, out.boolean = false; return literal("false");
      case 'n': out.kind = Kind::Null; return literal("null");
    }
    if (current() == '-' || isDigit(current())) return number(out);
    return fail(current(), "looking for beginning of value");
  }

  bool array(Value& out, std::size_t depth) {
    // The outermost array has depth 0, so 10000 levels pass and the next one fails.
    if (depth == maxDepth) return fail('[', "exceeded max depth");
    out.kind = Kind::Array;
    ++pos_;
    if (!more()) return false;
    // An empty array is settled here, before the loop. After a comma a value is required, so
    // "[1,]" fails in value() on the bracket.
    if (current() == ']') return ++pos_, true;
    for (;;) {
      // The new element's reference stays valid during the call, as deeper levels add only to
      // their own vectors. more() then ensures there is a character for the next line to read.
      if (!value(out.elements.emplace_back(), depth + 1) || !more()) return false;
      char c = text_[pos_++];
      if (c == ']') return true;
      if (c != ',') return fail(c, "after array element");
    }
  }

  bool object(Value& out, std::size_t depth) {
    if (depth == maxDepth) return fail('{', "exceeded max depth");
    out.kind = Kind::Object;
    ++pos_;
    if (!more()) return false;
    if (current() == '}') return ++pos_, true;
    for (;;) {
      // Also reached after a comma, so "{"a":1,}" fails here on the closing brace.
      if (current() != '"') return fail(current(), "looking for beginning of object key string");
      // A repeated key gets a second member; which one wins is left to orderedMembers.
      Member& member = out.members.emplace_back();
      if (!string(member.key) || !more()) return false;
      if (current() != ':') return fail(current(), "after object key");
      ++pos_;
      if (!value(member.value, depth + 1) || !more()) return false;
      char c = text_[pos_++];
      if (c == '}') return true;
      if (c != ',') return fail(c, "after object key:value pair");
      // The top of the loop reads the current character without a check, so the end of the text
      // has to be ruled out here.
      if (!more()) return false;
    }
  }

  // From the opening quote to past the closing one, decoding into `out`.
  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      if (atEnd()) return failAtEnd();
      auto c = static_cast<unsigned char>(current());
      if (c == '"') return ++pos_, true;
      if (c < 0x20) return fail(static_cast<char>(c), "in string literal");
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
      } else if (std::size_t length = wellFormedLength(text_.substr(pos_)); length > 0) {
        out.append(text_.substr(pos_, length));
        pos_ += length;
      } else {
        // Just one byte is skipped, so each bad byte gets its own replacement character: E2 80
        // before the closing quote gives two.
        appendUtf8(out, 0xFFFD);
        ++pos_;
      }
    }
  }

  bool escape(std::string& out) {
    ++pos_;
    if (atEnd()) return failAtEnd();
    char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/': out += c; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail(c, "in string escape code");
    }
    char32_t unit = 0;
    // The position moves with the loop and ends just past the fourth digit, where
    // followingLowSurrogate looks.
    for (int k = 0; k < 4; ++k, ++pos_) {
      if (atEnd()) return failAtEnd();
      int digit = hexDigit(current());
      if (digit < 0) return fail(current(), "in \\u hexadecimal character escape");
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate takes the low one that follows as the next escape, if any.
      char32_t low = followingLowSurrogate();
      // Zero can stand for "none" because low surrogates start at 0xDC00.
      if (low != 0) {
        pos_ += 6;
        // For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
    }
    // A surrogate without its partner becomes U+FFFD. An escape after it has not been consumed and
    // is decoded in its own right.
    appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    return true;
  }

  char32_t followingLowSurrogate() const {
    // Looks ahead without moving the position, so a malformed escape here is reported when the
    // main loop gets to it.
    std::string_view next = text_.substr(pos_, 6);
    if (next.size() < 6 || next[0] != '\\' || next[1] != 'u') return 0;
    char32_t unit = 0;
    for (char c : next.substr(2)) {
      int digit = hexDigit(c);
      if (digit < 0) return 0;
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit >= 0xDC00 && unit <= 0xDFFF ? unit : 0;
  }

  bool digits(const char* where) {
    if (atEnd()) return failAtEnd();
    // At least one digit is required, so "1." and "1e+" fail.
    if (!isDigit(current())) return fail(current(), where);
    while (!atEnd() && isDigit(current())) ++pos_;
    return true;
  }

  [[gnu::noinline]] bool number(Value& out) {
    std::size_t start = pos_;
    if (current() == '-') ++pos_;
    // A leading zero stands alone: in "01" the number ends after the 0, and the caller reports the
    // 1.
    if (!atEnd() && current() == '0') {
      ++pos_;
    } else if (!digits("in numeric literal")) {
      return false;
    }
    if (!atEnd() && current() == '.') {
      ++pos_;
      if (!digits("after decimal point in numeric literal")) return false;
    }
    if (!atEnd() && (current() == 'e' || current() == 'E')) {
      ++pos_;
      if (!atEnd() && (current() == '+' || current() == '-')) ++pos_;
      if (!digits("in exponent of numeric literal")) return false;
    }
    // strtod needs a terminating zero, which a view into the text doesn't have.
    std::string written(text_.substr(start, pos_ - start));
    out.kind = Kind::Number;
    out.number = std::strtod(written.c_str(), nullptr);  // correctly rounded
    // An overflow such as 1e999 comes back infinite. Parsing goes on so that a later syntax fault
    // takes precedence, and only the first such number is kept.
    if (std::isinf(out.number) && firstNumberOutOfRange_.empty()) {
      firstNumberOutOfRange_ = "json: cannot unmarshal number " + written + " into a double";
    }
    return true;
  }

  [[gnu::noinline]] bool literal(std::string_view word) {
    // Starts at 1 because value() chose the word by its first letter. "trux" fails on the x,
    // expecting an e.
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (pos_ + k >= text_.size()) return failAtEnd();
      if (text_[pos_ + k] != word[k]) {
        std::string where = "in literal " + std::string(word) + " (expecting " + quotedByte(static_cast<unsigned char>(word[k])) + ")";
        return fail(text_[pos_ + k], where.c_str());
      }
    }
    pos_ += word.size();
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
  std::string firstNumberOutOfRange_;
};

std::string kindWord(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return {};
}

}  // namespace

std::string read(std::string_view text, Value& out) {
  Reader reader(text);
  // Parsing appends to the strings and vectors, so a reused value must be emptied first. The text
  // must not point into `out`.
  out = Value();
  if (!reader.document(out)) return reader.error();
  return reader.firstNumberOutOfRange();
}

std::string readObject(std::string_view text, std::string_view target, Value& out) {
  Reader reader(text);
  out = Value();
  if (!reader.document(out)) return reader.error();
  // Comes after syntax faults but before the range check: "[1e999]" is reported as an array, not
  // as a number.
  if (out.kind != Kind::Object && out.kind != Kind::Null) {
    return "json: cannot unmarshal " + kindWord(out.kind) + " into " + std::string(target);
  }
  return reader.firstNumberOutOfRange();
}

}  // namespace reference_json
