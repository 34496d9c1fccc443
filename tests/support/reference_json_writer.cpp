#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/reference_json.h"

namespace reference_json {
namespace {

// The length of the well-formed UTF-8 character at the front of non-empty `s` and its
// code point, or 0 when the first byte does not begin one: a lead byte, the right
// number of continuation bytes, and no overlong form, surrogate or code point past
// U+10FFFF.
std::size_t decodeCharacter(std::string_view s, char32_t& c) {
  auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length;
  char32_t smallest;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, smallest = 0x80, c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, smallest = 0x800, c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, smallest = 0x10000, c = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(s[k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

void appendHex4(std::string& out, char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(c));
  out += text;
}

void appendQuoted(std::string_view s, bool escapeHTML, std::string& out) {
  out += '"';
  while (!s.empty()) {
    char32_t c;
    std::size_t length = decodeCharacter(s, c);
    if (length == 0) {
      out += "\\ufffd";
      s.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x2028 || c == 0x2029 || (escapeHTML && (c == '<' || c == '>' || c == '&'))) {
          appendHex4(out, c);
        } else {
          out.append(s.substr(0, length));
        }
    }
    s.remove_prefix(length);
  }
  out += '"';
}

// The shortest significand that reads back as `x` (positive, finite): for each
// precision the correctly rounded one, or, where the doubles around `x` are unevenly
// spaced (at a power of two the next one down is nearer than the next one up), its
// neighbour one unit up or down in the last digit. Gives `x` = digits[0].digits[1...]
// × 10^exponent.
void shortestDigits(double x, std::string& digits, int& exponent) {
  int binaryExponent;
  bool unevenlySpaced = std::frexp(x, &binaryExponent) == 0.5;
  for (int precision = 1; precision <= 17; ++precision) {
    char rounded[40];
    std::snprintf(rounded, sizeof rounded, "%.*e", precision - 1, x);
    std::uint64_t significand = 0;
    const char* p = rounded;
    for (; *p != 'e'; ++p) {
      if (*p != '.') significand = 10 * significand + static_cast<std::uint64_t>(*p - '0');
    }
    int scale = std::atoi(p + 1) - (precision - 1);  // x ≈ significand × 10^scale
    for (std::uint64_t candidate : {significand, significand - 1, significand + 1}) {
      if (candidate != significand && !unevenlySpaced) break;
      char text[40];
      std::snprintf(text, sizeof text, "%" PRIu64 "e%d", candidate, scale);
      if (candidate == 0 || std::strtod(text, nullptr) != x) continue;
      digits = std::to_string(candidate);
      while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
      exponent = scale + static_cast<int>(std::to_string(candidate).size()) - 1;
      return;
    }
  }
  std::abort();  // 17 digits always read back
}

std::string formatNumber(double x) {
  std::string text = std::signbit(x) ? "-" : "";
  double magnitude = std::fabs(x);
  if (magnitude == 0) return text + "0";
  std::string digits;
  int exponent;
  shortestDigits(magnitude, digits, exponent);
  auto count = static_cast<int>(digits.size());
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= count) {
      text += digits + std::string(static_cast<std::size_t>(point - count), '0');
    } else {
      text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return text;
  }
  text += digits[0];
  if (count > 1) text += "." + digits.substr(1);
  text += exponent < 0 ? "e-" : "e+";
  return text + std::to_string(std::abs(exponent));
}

// Recursion goes as deep as the nesting, so each level's frames hold no strings.
class Writer {
 public:
  Writer(runnerclient::json::Style style, std::string& out) : style_(style), out_(out) {}

  bool value(const Value& v, std::size_t depth) {
    switch (v.kind) {
      case Kind::Null: out_ += "null"; return true;
      case Kind::Boolean: out_ += v.boolean ? "true" : "false"; return true;
      case Kind::Number: return number(v.number);
      case Kind::String: appendQuoted(v.text, style_.escapeHTML, out_); return true;
      case Kind::Array:
        out_ += '[';
        for (std::size_t i = 0; i < v.elements.size(); ++i) {
          if (i > 0) out_ += ',';
          newline(depth + 1);
          if (!value(v.elements[i], depth + 1)) return false;
        }
        if (!v.elements.empty()) newline(depth);
        out_ += ']';
        return true;
      case Kind::Object: return object(v, depth);
    }
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  [[gnu::noinline]] bool number(double x) {
    if (std::isnan(x)) error_ = "json: unsupported value: NaN";
    if (std::isinf(x)) error_ = x > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
    if (!error_.empty()) return false;
    out_ += formatNumber(x);
    return true;
  }

  bool object(const Value& v, std::size_t depth) {
    out_ += '{';
    std::vector<const Member*> members = orderedMembers(v);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out_ += ',';
      newline(depth + 1);
      appendQuoted(members[i]->key, style_.escapeHTML, out_);
      out_ += style_.indent ? ": " : ":";
      if (!value(members[i]->value, depth + 1)) return false;
    }
    if (!members.empty()) newline(depth);
    out_ += '}';
    return true;
  }

  void newline(std::size_t depth) {
    if (!style_.indent) return;
    out_ += '\n';
    out_.append(2 * depth, ' ');
  }

  runnerclient::json::Style style_;
  std::string& out_;
  std::string error_;
};

}  // namespace

std::string write(const Value& value, runnerclient::json::Style style, std::string& out) {
  Writer writer(style, out);
  return writer.value(value, 0) ? std::string() : writer.error();
}

}  // namespace reference_json
