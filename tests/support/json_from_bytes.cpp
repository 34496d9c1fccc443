/*
 * Builds a JSON value tree by reading a byte string as a stream of choices. One generator holds a
 * view of the bytes, and values at each level of nesting draw from its front, so the order of the
 * draws decides the result and equal input gives an equal tree. Once the bytes are gone a draw
 * yields zero, which makes new counts zero and lets the recursion end. The tables steer some draws
 * towards edge cases, and the fragment table is also published under another name.
 */
#include "support/json_from_bytes.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace testing_support {
namespace {

using namespace std::string_view_literals;

// The entry with a zero byte needs the sv suffix: a view made from a plain literal stops at the
// first zero and would be empty.
constexpr Fragment fragments[] = {
    {"Quote", "\""},
    {"Backslash", "\\"},
    {"Slash", "/"},
    {"Backspace", "\b"},
    {"FormFeed", "\f"},
    {"LineFeed", "\n"},
    {"CarriageReturn", "\r"},
    {"Tab", "\t"},
    {"Nul", "\0"sv},
    {"Control01", "\x01"},
    {"Control1F", "\x1f"},
    {"Space", " "},
    {"Delete", "\x7f"},
    {"LessThan", "<"},
    {"GreaterThan", ">"},
    {"Ampersand", "&"},
    {"SingleQuote", "'"},
    {"LineSeparator", "\xe2\x80\xa8"},
    {"ParagraphSeparator", "\xe2\x80\xa9"},
    {"BeforeLineSeparator", "\xe2\x80\xa7"},
    {"AfterParagraphSeparator", "\xe2\x80\xaa"},
    {"TwoByteLetter", "\xc3\xa9"},
    {"SmallestTwoByte", "\xc2\x80"},
    {"ThreeByteLetter", "\xe6\x97\xa5"},
    {"SmallestThreeByte", "\xe0\xa0\x80"},
    {"ReplacementCharacter", "\xef\xbf\xbd"},
    {"FourByteEmoji", "\xf0\x9f\x98\x80"},
    {"LargestCodePoint", "\xf4\x8f\xbf\xbf"},
    {"LoneFF", "\xff"},
    {"LoneContinuation", "\x80"},
    {"TruncatedTwoByte", "\xc3"},
    {"TruncatedThreeByte", "\xe2\x80"},
    {"TruncatedFourByte", "\xf0\x9f\x98"},
    {"OverlongNul", "\xc0\x80"},
    {"OverlongThreeByte", "\xe0\x80\xaf"},
    {"EncodedSurrogate", "\xed\xa0\x80"},
    {"BeyondLargestCodePoint", "\xf4\x90\x80\x80"},
    {"LongPlainRun", "abcdefghijklmnopq"},
};

// Several entries sit on both sides of 1e-6 and 1e21, where the written form changes to an
// exponent.
constexpr double numbers[] = {
    0.0, -0.0, 1, -1, 0.1, 0.5, 3.0, 1e3, 1e-6, 9.99999e-7, 1e-7, 1.5e-7, 0.000001234,
    1e15, 999999999999999.0, 1e15 + 1, 1e16, 9007199254740993.0, 123456789012345680000.0,
    999999999999999868928.0, 1e21, 1.5e21, 1e22, 9223372036854775808.0, -9223372036854775808.0,
    18446744073709551616.0, 5e-324, std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(), std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
};

// A short list makes repeated keys likely. "\xff" sorts last by unsigned bytes but would come
// first if bytes were compared as signed.
constexpr std::string_view commonKeys[] = {"", "a", "b", "B", "aa", "a\0"sv, "\xff", "\xc3\xa9", "<&>", "ok"};

constexpr std::size_t maxNesting = 64;

class Generator {
 public:
  explicit Generator(std::string_view bytes) : bytes_(bytes) {}

  reference_json::Value value(std::size_t depth) {
    reference_json::Value v;
    unsigned choice = next() % 8;
    // At the limit the container choices 5 to 7 become a string, so at most 64 arrays and objects
    // enclose a value.
    if (choice >= 5 && depth >= maxNesting) choice = 3;
    switch (choice) {
      case 0: break;
      case 1:
        v.kind = reference_json::Kind::Boolean;
        v.boolean = next() & 1;
        break;
      case 2:
        v.kind = reference_json::Kind::Number;
        v.number = number();
        break;
      case 3:
      case 4:
        v.kind = reference_json::Kind::String;
        v.text = text();
        break;
      case 5:
        v.kind = reference_json::Kind::Array;
        for (unsigned n = next() % 6; n > 0; --n) v.elements.push_back(value(depth + 1));
        break;
      default:
        v.kind = reference_json::Kind::Object;
        for (unsigned n = next() % 6; n > 0; --n) {
          // The count was drawn earlier, so if the bytes end here the members still due get an
          // empty key and null.
          std::string key = next() % 2 ? std::string(commonKeys[next() % std::size(commonKeys)]) : text();
          v.members.push_back({std::move(key), value(depth + 1)});
        }
    }
    return v;
  }

 private:
  unsigned next() {
    if (bytes_.empty()) return 0;
    auto b = static_cast<unsigned char>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }

  double number() {
    switch (next() % 4) {
      case 0: {
        std::uint64_t bits = 0;
        // The first byte drawn ends up highest: 7F F8 and six zero bytes give a NaN.
        for (int k = 0; k < 8; ++k) bits = bits << 8 | next();
        return std::bit_cast<double>(bits);
      }
      case 1: return numbers[next() % std::size(numbers)];
      case 2: return static_cast<signed char>(next());
      default: {
        // Drawn in a statement of its own, because the operands of | have no fixed order of
        // evaluation. Bytes 0, 3, 1 give 3 / 2 = 1.5; the divisor runs from 1 to 256.
        unsigned high = next();
        auto numerator = static_cast<std::int16_t>(high << 8 | next());
        return numerator / static_cast<double>(next() + 1);
      }
    }
  }

  // Mostly printable ASCII, with special fragments and raw bytes mixed in.
  std::string text() {
    std::string s;
    for (unsigned n = next() % 40; n > 0; --n) {
      unsigned b = next();
      if (b < 64) {
        s += fragments[b % std::size(fragments)].bytes;
      } else if (b < 224) {
        // Covers space to '~': 64 gives a space, 158 gives '~' and 159 starts again at the space.
        s += static_cast<char>(0x20 + (b - 64) % 95);
      } else {
        s += static_cast<char>(next());
      }
    }
    return s;
  }

  std::string_view bytes_;
};

}  // namespace

const std::span<const Fragment> specialFragments = fragments;

reference_json::Value documentFromBytes(std::string_view bytes) { return Generator(bytes).value(0); }

}  // namespace testing_support
