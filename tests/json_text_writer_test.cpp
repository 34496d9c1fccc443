// Printing a value straight from the text it arrived in against printing it once built,
// byte for byte in every style and way: texts made from seeded bytes (numbers in every
// form, every escape, invalid UTF-8, repeated keys, whitespace), each special character
// at every offset of a 32-byte stretch as key and value, and the benchmark's listing.
#include <gtest/gtest.h>

#include <random>
#include <string>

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

TEST(JsonTextWriter, TheListingPrintsAsItsDocument) {
  std::string text = bench::componentRecords(256 << 10);
  ASSERT_EQ(textPathDifference(text), "");
}

// What is not kept as text still prints: scalars and empty containers are built.
TEST(JsonTextWriter, OnlyNonEmptyContainersAreKept) {
  for (const char* text : {"1", "\"x\"", "{}", "[ ]", "null", "[1]", R"({"a":{"b":[]}})"}) {
    EXPECT_EQ(textPathDifference(text), "") << text;
  }
}

}  // namespace
