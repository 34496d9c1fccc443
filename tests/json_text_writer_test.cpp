// Printing a value straight from the text it arrived in against printing it once built,
// byte for byte in every style and way: texts made from seeded bytes (numbers in every
// form, every escape, invalid UTF-8, repeated keys, whitespace), each special character
// at every offset of a 32-byte stretch as key and value, escapes and the characters
// printed anew beside them at every offset near the end, numbers at the edges of their
// written form, objects whose keys differ from the ones before them in a byte, and the
// benchmark's listing at two sizes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../bench/payload.h"
#include "support/json_from_bytes.h"
#include "support/text_path.h"

namespace {

using testing_support::textPathDifference;

TEST(JsonTextWriter, SeededTextsPrintAsTheirDocuments) {
  std::mt19937_64 random(26);
  for (int n = 0; n < 3000; ++n) {
    std::string bytes(1 + random() % 400, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    std::string text = testing_support::textFromBytes(bytes);
    ASSERT_EQ(textPathDifference(text), "") << "text " << n << ": " << text;
  }
}

TEST(JsonTextWriter, SpecialCharactersPrintAsTheirDocumentsAtEveryOffset) {
  for (const testing_support::Fragment& fragment : testing_support::specialFragments) {
    std::string escaped;
    for (char c : fragment.bytes) {
      static constexpr char hex[] = "0123456789abcdef";
      auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || c == '"' || c == '\\') {
        escaped += std::string("\\u00") + hex[u >> 4] + hex[u & 15];
      } else {
        escaped += c;
      }
    }
    for (std::size_t offset = 0; offset < 32; ++offset) {
      std::string s = std::string(offset, 'a') + escaped + "bc" + escaped;
      std::string text = "{\"" + s + "\":[\"" + s + "\",{\"" + s + "\":1}]}";
      ASSERT_EQ(textPathDifference(text), "") << fragment.name << " at " << offset;
    }
  }
}

// Strings written with escapes print as their documents whichever escape, however its
// surrogates pair, wherever it falls in the string and however close to the end of the
// text, with raw characters beside it that are printed anew too.
TEST(JsonTextWriter, EscapedStringsPrintAsTheirDocumentsAtEveryOffset) {
  const char* escapes[] = {R"(\/)", R"(\u002f)", R"(\u003c)", R"(\u0026)", R"(\u003E)", R"(\u0000)",
                           R"(\u001F)", R"(\u007f)", R"(\u0022)", R"(\u005C)", R"(\u2028)", R"(\u2029)",
                           R"(\u00e9)", R"(\u0800)", R"(\uffff)", R"(\ud83d\ude80)", R"(\uD83D\uDE80)",
                           R"(\udbff\udfff)", R"(\ud800\udc00)", R"(\ud83d)", R"(\ude80)", R"(\ud83d\u0041)",
                           R"(\ud83d\udbff)", R"(\ud83d\ue000)", R"(\udc00\udc00)", R"(\ud83d\ud83d\ude80)",
                           R"(\"\\\b\f\n\r\t)", "\xff\\/", "\xe2\x80\xa8\\/", "\xe3\x80\xa8\\/", "\xc3\\/",
                           R"(<\/>&)"};
  for (const char* escape : escapes) {
    for (std::size_t offset = 0; offset < 20; ++offset) {
      for (const std::string& s : {std::string(offset, 'a') + escape, escape + std::string(offset, 'b'),
                                   std::string(offset, 'c') + escape + "d" + escape}) {
        for (const std::string& text : {"{\"" + s + "\":[\"" + s + "\"]}", "[\"" + s + "\"]", "{\"k\":\"" + s + "\"}"}) {
          ASSERT_EQ(textPathDifference(text), "") << escape << " at " << offset << ": " << text;
        }
      }
    }
  }
}

// The larger listing's index outgrows its first window and is grown again.
TEST(JsonTextWriter, TheListingPrintsAsItsDocument) {
  for (std::size_t bytes : {std::size_t{256} << 10, std::size_t{8} << 20}) {
    std::string text = bench::componentRecords(bytes);
    ASSERT_EQ(textPathDifference(text), "") << bytes << " bytes";
  }
}

// Numbers on either side of where printing them as written stops being their shortest
// form: below 1e-6, past 15 significant digits, with an exponent; trailing zeros of a
// fraction dropped up to and past those edges; integers beyond 2^53 and 2^64.
TEST(JsonTextWriter, NumbersAtTheEdgesOfTheirWrittenFormPrintAsBuilt) {
  for (const char* number : {"0.000001", "0.0000001", "-0.0000001", "0.00000012", "0.0000010", "1e-7",
                             "0.10", "123456789012345", "1234567890123456", "0.123456789012345",
                             "0.1234567890123456", "1E2", "-0", "-0.0", "0.000", "-0.0000000", "0.0000000",
                             "1.000", "100.0", "10.50", "0.00000100", "0.00000010", "0.0000012000",
                             "123456789012345.000", "1234567890123456.0", "0.123456789012345000",
                             "0.1234567890123456000", "9007199254740993", "-9223372036854775809",
                             "9999999999999999999", "18446744073709551615", "12345678901234567890"}) {
    std::string text = std::string(R"({"a":)") + number + R"(,"b":[)" + number + "]}";
    EXPECT_EQ(textPathDifference(text), "") << text;
  }
}

// Objects that follow one with the same keys are printed in that one's order only when
// their keys are the same bytes: here each key in turn has one byte changed (moving it
// before or after the others; escapes and characters left whole), is written with an
// escape, or repeats another key, and the objects end at every distance from the end of
// the text.
TEST(JsonTextWriter, ObjectsLikeTheOneBeforeThemPrintTheirOwnKeys) {
  // Pairs that share all but their last byte, so that a byte changed before it reorders them.
  const std::vector<std::string> keys = {"id", "Name", "zone-west", "state", "a-long-key-of-many-bytes", "prefix-0a",
                                         "prefix-0b", "\\u00e9t", "été", "a-long-key-of-many-bytez", "ab"};
  auto object = [](const std::vector<std::string>& names) {
    std::string text = "{";
    for (std::size_t k = 0; k < names.size(); ++k) text += (k ? ",\"" : "\"") + names[k] + "\":" + std::to_string(k);
    return text + "}";
  };
  std::vector<std::vector<std::string>> variants;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t at = 0; at < keys[k].size() && keys[k][0] != '\\'; ++at) {
      if (static_cast<unsigned char>(keys[k][at]) >= 0x80) continue;  // a byte of a character
      for (char replacement : {'!', '~'}) {
        variants.push_back(keys);
        variants.back()[k][at] = replacement;
      }
    }
    variants.push_back(keys);
    variants.back()[k] = keys[k] == "id" ? "\\u0069d" : "\\u0020" + keys[k];
    for (std::size_t other = 0; other < keys.size(); ++other) {
      if (other == k) continue;
      variants.push_back(keys);
      variants.back()[k] = keys[other];
    }
  }
  for (const std::vector<std::string>& variant : variants) {
    for (std::size_t tail = 0; tail < 10; ++tail) {
      std::string text = "[" + object(keys) + "," + object(variant) + "," + object(keys) + "," + object(variant) + "]" +
                         std::string(tail, ' ');
      ASSERT_EQ(textPathDifference(text), "") << text;
    }
  }
}

// What is not kept as text still prints: scalars and empty containers are built.
TEST(JsonTextWriter, OnlyNonEmptyContainersAreKept) {
  for (const char* text : {"1", "\"x\"", "{}", "[ ]", "null", "[1]", R"({"a":{"b":[]}})"}) {
    EXPECT_EQ(textPathDifference(text), "") << text;
  }
}

}  // namespace
