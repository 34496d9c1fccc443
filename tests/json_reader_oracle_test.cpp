// The reader against the plain recursive reference reader: the same outcome and the same
// description for every byte in every place of the grammar, for every prefix of valid
// texts, at the nesting limit and for numbers at the edges of the double range; and a
// value read, written and read again comes back the same.
#include <gtest/gtest.h>

#include <random>
#include <ostream>
#include <string>
#include <string_view>

#include "runnerclient/json.h"
#include "support/json_conversion.h"
#include "support/json_from_bytes.h"
#include "support/reference_json.h"

namespace {

using namespace runnerclient;

// How the product's reading of `text` differs from the reference's; empty if alike.
std::string readDifference(std::string_view text) {
  // The reference goes first and its error text is the yardstick. Both sides report success as an
  // empty text, so one comparison covers acceptance, rejection and wording.
  reference_json::Value expected;
  std::string expectedError = reference_json::read(text, expected);
  json::Document doc;
  std::string error = parse(text, doc).text();
  if (error != expectedError) return "reference: " + expectedError + "\nproduct:   " + error;
  // Values are compared only after a success, since a failed read has none to offer. The product's
  // document is first turned into the reference's type, so one notion of equality decides.
  if (error.empty() && !reference_json::identical(testing_support::fromDocument(doc.root()), expected)) {
    return "different values";
  }
  // The same text is read again through the entry points that want an object. Both get the name
  // "target" because it appears in the message, as in "cannot unmarshal array into target". Only
  // the errors are compared here; the values were checked above.
  reference_json::Value object;
  expectedError = reference_json::readObject(text, "target", object);
  error = parseObject(text, "target", doc).text();
  if (error != expectedError) return "as an object\nreference: " + expectedError + "\nproduct:   " + error;
  return {};
}

// Agreement alone would not notice both readers being wrong in the same way, so the reference is
// first held to literal texts. Two rows fix the order of faults: in [1e400, x] the bad character
// wins over the earlier number, and in [1e400, -1e400] the first number is the one named.
TEST(JsonReaderOracle, ReferenceDescribesFaultsAsTheReaderMust) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of JSON input"},
      {" \t\r\n", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"\"\\u12", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"01", "invalid character '1' after top-level value"},
      {"\"\t\"", "invalid character '\\t' in string literal"},
      {"\"\\'\"", "invalid character '\\'' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"\x7f", "invalid character '\\x7f' looking for beginning of value"},
      {"\x85", "invalid character '\\u0085' looking for beginning of value"},
      {"\xa0", "invalid character '\\u00a0' looking for beginning of value"},
      {"\xad", "invalid character '\\u00ad' looking for beginning of value"},
      {"\xe9", "invalid character '\xc3\xa9' looking for beginning of value"},
      {"[1e400, x]", "invalid character 'x' looking for beginning of value"},
      {"[1e400, -1e400]", "json: cannot unmarshal number 1e400 into a double"},
  };
  for (const auto& [text, error] : cases) {
    reference_json::Value value;
    EXPECT_EQ(reference_json::read(text, value), error) << text;
    // Ties the product to the same literal text, by way of the reference checked on the line
    // before.
    EXPECT_EQ(readDifference(text), "") << text;
  }
  reference_json::Value value;
  // The kind is judged before the range of the numbers inside: read as an object, this text is
  // refused for being an array, and 1e400 is not mentioned.
  EXPECT_EQ(reference_json::readObject("[1e400]", "T", value), "json: cannot unmarshal array into T");
  EXPECT_EQ(readDifference("[1e400]"), "");
}

// A text with a hole that every byte value fills in turn.
struct Hole {
  // Becomes part of the test's name through the generator below, so it must be unique and made of
  // letters and digits only.
  const char* name;
  std::string_view before;
  std::string_view after;
};

const Hole holes[] = {
    {"Alone", "", ""},
    {"AfterSpace", " ", " "},
    {"FirstElement", "[", "]"},
    {"LaterElement", "[1,", "]"},
    {"AfterElement", "[1", "]"},
    {"FirstKey", "{", ":1}"},
    {"LaterKey", "{\"a\":1,", "}"},
    {"AfterKey", "{\"a\"", "1}"},
    {"MemberValue", "{\"a\":", "}"},
    {"AfterMember", "{\"a\":1", "}"},
    {"InString", "\"ab", "cd\""},
    {"Escaped", "\"\\", "\""},
    {"InUnicodeEscape", "\"\\u0", "00\""},
    {"AfterHighSurrogate", "\"\\ud83d\\u", "e00\""},
    {"AfterMinus", "-", ""},
    {"AfterZero", "0", ""},
    {"AfterPoint", "1.", ""},
    {"InExponent", "1e", "5"},
    {"AfterExponentSign", "1e-", ""},
    {"InTrue", "tr", "e"},
    {"InFalse", "fal", "e"},
    {"InNull", "nu", "l"},
    {"AfterValue", "{}", ""},
};

// Failures name the hole instead of dumping its bytes.
void PrintTo(const Hole& hole, std::ostream* os) { *os << hole.name; }

class EveryByte : public testing::TestWithParam<Hole> {};

TEST_P(EveryByte, ReadsAlike) {
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  // Byte 0 is tested like the others, as the strings carry their length.
  for (int b = 0; b < 256; ++b) {
    std::string text = std::string(GetParam().before) + static_cast<char>(b) + std::string(GetParam().after);
    ASSERT_EQ(readDifference(text), "") << "byte " << b;
    // Doubling reaches texts that a single byte cannot: two quotes in FirstKey make {"":1}, an
    // object with an empty key, while one quote only opens a string that never ends.
    std::string twice = std::string(GetParam().before) + static_cast<char>(b) + static_cast<char>(b) + std::string(GetParam().after);
    ASSERT_EQ(readDifference(twice), "") << "byte " << b << " twice";
  }
}

INSTANTIATE_TEST_SUITE_P(JsonReaderOracle, EveryByte, testing::ValuesIn(holes),
                         [](const testing::TestParamInfo<Hole>& info) { return std::string(info.param.name); });

TEST(JsonReaderOracle, EveryPrefixReadsAlike) {
  const std::string texts[] = {
      R"({"a":[null,true,false,-1.25e-3,"\u00e9\ud83d\ude00\n"],"b":{"c":{}},"":[[]]})",
      " [ 0 , -0 , 1E+2 , 0.5e-1 , \"x\\/y\\\"\" ] ",
      "\"caf\xc3\xa9 \xff \xed\xa0\x80 \\ud800 \\udc00x\"",
  };
  for (const std::string& text : texts) {
    // Runs up to and including the full size, so the empty text and the complete one are both
    // covered. The cuts fall inside escapes, numbers, literals and multi-byte characters too.
    for (std::size_t n = 0; n <= text.size(); ++n) ASSERT_EQ(readDifference(text.substr(0, n)), "") << text.substr(0, n);
  }
}

TEST(JsonReaderOracle, NestingLimitReadsAlike) {
  for (std::string_view open : {"[", "{\"k\":"}) {
    // One level below the limit, the limit itself and one above. The number in the middle adds no
    // level, so the depth is exactly the count of opening brackets or braces.
    for (std::size_t depth : {9999, 10000, 10001}) {
      std::string text;
      for (std::size_t i = 0; i < depth; ++i) text += open;
      text += "1";
      text += std::string(depth, open == "[" ? ']' : '}');
      ASSERT_EQ(readDifference(text), "") << depth;
    }
  }
  reference_json::Value value;
  // Nothing is closed here, yet the error is about depth and not about the end of the input: the
  // fault is reported at the bracket that goes too far.
  EXPECT_EQ(reference_json::read(std::string(10001, '['), value), "invalid character '[' exceeded max depth");
}

TEST(JsonReaderOracle, NumbersReadAlike) {
  // Several pairs sit on either side of a rounding edge. Half the smallest double lies between
  // 2.4703282292062327e-324, which rounds to zero, and the same number ending in 8, which rounds
  // up to it; 1.7976931348623157e308 is the largest double, and with 9 as its last digit it
  // overflows.
  const char* texts[] = {
      "0", "-0", "0.1", "1E5", "1e-400", "-1e-400", "1e400", "-1e400", "1.7976931348623157e308",
      "1.7976931348623159e308", "4.9406564584124654e-324", "2.4703282292062327e-324",
      "2.4703282292062328e-324", "9007199254740993", "123456789012345678901234567890e-10",
      "0.00000000000000000000000000000000000000000000000000001e53", "1e23", "8.98846567431158e307",
      "0e99999999999", "1e-99999999999", "100000000000000000000000000000000000e-35",
  };
  for (const char* text : texts) EXPECT_EQ(readDifference(text), "") << text;
}

TEST(JsonReaderOracle, WrittenValuesReadBackTheSame) {
  // A fixed seed gives the same byte strings on each run, so a failure can be repeated.
  std::mt19937_64 random(17);
  for (int n = 0; n < 2000; ++n) {
    std::string bytes(1 + random() % 600, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    reference_json::Value generated = testing_support::documentFromBytes(bytes);
    for (json::Style style : {json::wireStyle, json::Style{true, false}}) {
      std::string text;
      // What has no JSON form is skipped, not counted as a failure.
      if (!reference_json::write(generated, style, text).empty()) continue;  // NaN or infinity
      ASSERT_EQ(readDifference(text), "") << text;
      reference_json::Value once;
      // The comparison starts from what the text says, not from `generated`, so only the second
      // trip is judged: the product writes `once`, the reference reads that back. The two texts
      // may differ in spelling as long as the values are identical.
      ASSERT_EQ(reference_json::read(text, once), "");
      json::Document doc;
      doc.setRoot(testing_support::toDocument(once, doc));
      std::string again;
      ASSERT_FALSE(json::write(doc.root(), style, again));
      reference_json::Value twice;
      ASSERT_EQ(reference_json::read(again, twice), "") << again;
      ASSERT_TRUE(reference_json::identical(once, twice)) << text << "\n" << again;
    }
  }
}

}  // namespace
