#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "runnerclient/json.h"
#include "support/reference_json.h"

namespace {

using runnerclient::json::Document;
using runnerclient::json::Kind;
using runnerclient::json::parse;
using runnerclient::json::parseObject;

// Drops the value and keeps the description; a successful read gives "", so a text wrongly
// accepted shows up as a mismatch too.
std::string parseError(std::string_view text) {
  Document doc;
  return parse(text, doc).text();
}

struct GrammarCase {
  // A std::string and not a C string, because one row has a NUL inside and gives its length, 5,
  // explicitly.
  std::string text;
  std::string error;
};

// The description depends on what the reader was expecting at the first bad byte. In 01 the zero
// is already a complete number, so the 1 is reported as coming after the top-level value; a text
// that merely stops early gets the same message wherever it stops.
TEST(JsonReader, GrammarFaultsCarryTheirDescriptions) {
  const GrammarCase cases[] = {
      {"", "unexpected end of JSON input"},
      {" \t\r\n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {std::string("\"a\0b\"", 5), "invalid character '\\x00' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\'\"", "invalid character '\\'' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"fals3", "invalid character '3' in literal false (expecting 'e')"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"\xe9", "invalid character '\xc3\xa9' looking for beginning of value"},
  };
  for (const GrammarCase& c : cases) EXPECT_EQ(parseError(c.text), c.error) << c.text;
}

// A string is looked at many bytes at a time: what ends a run must be found wherever it
// lies, after any number of plain bytes or bytes beyond ASCII, in a value and in a key.
TEST(JsonReader, StringFaultsAreFoundAfterAnyRunOfBytes) {
  const GrammarCase cases[] = {
      {"\n\"", "invalid character '\\n' in string literal"},
      {"\x1f\"", "invalid character '\\x1f' in string literal"},
      {std::string("\0\"", 2), "invalid character '\\x00' in string literal"},
      {"\\x\"", "invalid character 'x' in string escape code"},
      {"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\\\"\\u00e9\x7f\n\"", "invalid character '\\n' in string literal"},
      {"", "unexpected end of JSON input"},
      {"\\", "unexpected end of JSON input"},
      {"\\u00", "unexpected end of JSON input"},
  };
  for (const GrammarCase& c : cases) {
    for (std::string_view filler : {"a", "\xc3\xa9", "\x7f"}) {
      std::string run;
      for (std::size_t k = 0; k < 40; ++k, run += filler) {
        EXPECT_EQ(parseError("\"" + run + c.text), c.error) << run << c.text;
        EXPECT_EQ(parseError("{\"" + run + c.text), c.error) << "key " << run << c.text;
      }
    }
  }
}

// Compact text goes from a number in an array straight to the next number, and from a
// scalar in an object straight to the next key: faults there read as they do elsewhere.
// (An empty description is no fault.)
TEST(JsonReader, FaultsRightAfterAValueReadAsAnywhere) {
  const GrammarCase cases[] = {
      {"[1,2", "unexpected end of JSON input"},
      {"[1,-", "unexpected end of JSON input"},
      {"[1,-]", "invalid character ']' in numeric literal"},
      {"[1,2.]", "invalid character ']' after decimal point in numeric literal"},
      {"[1,2e]", "invalid character ']' in exponent of numeric literal"},
      {"[1,2x]", "invalid character 'x' after array element"},
      {"[1,2,]", "invalid character ']' looking for beginning of value"},
      {"[1,02]", "invalid character '2' after array element"},
      {"[1,2}", "invalid character '}' after array element"},
      {"{\"a\":1,2}", "invalid character '2' looking for beginning of object key string"},
      {"[1,{\"a\":2,\"b\"}]", "invalid character '}' after object key"},
      {"{\"a\":1,\"", "unexpected end of JSON input"},
      {"{\"a\":\"x\",\"b\":}", "invalid character '}' looking for beginning of value"},
      {"{\"a\":true,\"b\" 1}", "invalid character '1' after object key"},
      {"{\"a\":null,\"b\n\":1}", "invalid character '\\n' in string literal"},
      {"{\"a\":1,\"b\":2]", "invalid character ']' after object key:value pair"},
      // and none where there is none
      {"[\"a\",\"b\",true,\"c\",null,1,\"d\",-2,3]", ""},
      {"{\"a\":[1,2],\"b\":\"c\",\"d\":{\"e\":1,\"f\":false},\"g\":3}", ""},
  };
  for (const GrammarCase& c : cases) EXPECT_EQ(parseError(c.text), c.error) << c.text;
}

// A number with enough text after it is read from one look at the bytes ahead: faults,
// runs of digits longer than the look, exponents and numbers beyond a double read the
// same however far the text goes on, in a buffer of its own so that a look past its end
// shows under the address sanitizer. Inside an object, so that the text is kept and only
// the numbers found to be wide are read before printing.
TEST(JsonReader, NumbersReadTheSameWhateverFollowsThem) {
  const GrammarCase cases[] = {
      {"-", "invalid character ']' in numeric literal"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.", "invalid character ']' after decimal point in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1e", "invalid character ']' in exponent of numeric literal"},
      {"1e+", "invalid character ']' in exponent of numeric literal"},
      {"1e-x", "invalid character 'x' in exponent of numeric literal"},
      {"01", "invalid character '1' after array element"},
      {"-01", "invalid character '1' after array element"},
      {"1.5.2", "invalid character '.' after array element"},
      {"1e5e", "invalid character 'e' after array element"},
      {"123456789012345678901234567890123-", "invalid character '-' after array element"},
      {"1e400", "json: cannot unmarshal number 1e400 into a double"},
      {"-1E+999", "json: cannot unmarshal number -1E+999 into a double"},
      {"1e0000000000000400", "json: cannot unmarshal number 1e0000000000000400 into a double"},
      {"123456789012345e300", "json: cannot unmarshal number 123456789012345e300 into a double"},
      {"0", ""},
      {"-0.0", ""},
      {"5e-324", ""},
      {"1E+2", ""},
      {"0E0", ""},
      {"1e-400", ""},
      {"325.32998996990972", ""},
      {"18446744073709553946", ""},
      {"-1234567890123456.78901234567890", ""},
      {"1.5e+21", ""},
      // a part that starts where the first sixteen bytes end
      {"123456789012345.5", ""},
      {"123456789012345.", "invalid character ']' after decimal point in numeric literal"},
      {"12345678901234e5", ""},
      {"123456789012345e5", ""},
      {"1234567890123e-5", ""},
      {"1234567890123456", ""},
  };
  for (const GrammarCase& c : cases) {
    for (std::size_t spaces = 0; spaces < 40; ++spaces) {
      std::string text = "{\"a\":[" + c.text + "]}" + std::string(spaces, ' ');
      std::unique_ptr<char[]> own(new char[text.size()]);
      std::memcpy(own.get(), text.data(), text.size());
      EXPECT_EQ(parseError({own.get(), text.size()}), c.error) << c.text << " and " << spaces << " spaces";
    }
  }
}

TEST(JsonReader, NestingStopsAtTenThousandLevels) {
  std::string ok = std::string(10000, '[') + std::string(10000, ']');
  Document doc;
  ASSERT_FALSE(parse(ok, doc));
  EXPECT_EQ(doc.root().kind(), Kind::Array);
  // One level more than `ok` and otherwise well formed, so depth is the only thing that can be
  // wrong with it.
  std::string deep = std::string(10001, '[') + std::string(10001, ']');
  EXPECT_EQ(parseError(deep), "invalid character '[' exceeded max depth");
  // Objects count towards the same limit as arrays. These are never closed, so the message also
  // shows that the reader stops at the 10001st brace without going on to the end of the text.
  std::string objects;
  for (int i = 0; i < 10001; ++i) objects += "{\"a\":";
  EXPECT_EQ(parseError(objects), "invalid character '{' exceeded max depth");
  // Deep values are copied, compared and destroyed without recursion.
  Document other;
  other.setRoot(other.copy(doc.root()));
  EXPECT_TRUE(other.root() == doc.root());
}

TEST(JsonReader, ValidatesEverythingBeforeStoring) {
  Document doc;
  ASSERT_FALSE(parse("[1]", doc));
  // Both elements are bad, but the number is only out of range while x breaks the grammar.
  // Reporting x shows that the whole text is checked before any number is converted.
  EXPECT_EQ(parse("[1e400, x]", doc).text(), "invalid character 'x' looking for beginning of value");
  EXPECT_EQ(doc.root().element(0).number(), 1);  // untouched by the failed read
}

struct NumberCase {
  const char* text;
  double value;
};

// 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one, ...992.
// Numbers too small, such as 1e-400, become zero without an error; only those too large are
// refused.
TEST(JsonReader, NumbersAreCorrectlyRoundedDoubles) {
  const NumberCase cases[] = {
      {"0", 0},
      {"-0", -0.0},
      {"1e3", 1000},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0.000000000000000000000000000001", 1e-30},
      {"1e-400", 0},
      {"0e99999", 0},
      {"-1.5E+2", -150},
  };
  for (const NumberCase& c : cases) {
    Document doc;
    ASSERT_FALSE(parse(c.text, doc)) << c.text;
    EXPECT_EQ(doc.root().number(), c.value) << c.text;
    // -0.0 equals 0 under ==, so a lost minus sign would slip past the comparison above.
    EXPECT_EQ(std::signbit(doc.root().number()), std::signbit(c.value)) << c.text;
  }
  // The message quotes the number as it was spelt, sign, capital E and plus included, and not a
  // normalised form.
  EXPECT_EQ(parseError("[1e400]"), "json: cannot unmarshal number 1e400 into a double");
  EXPECT_EQ(parseError("-1E+999"), "json: cannot unmarshal number -1E+999 into a double");
}

// The reference reader is held to the same table, so the two cannot drift apart on it.
TEST(JsonReader, StringsAreDecoded) {
  struct {
    const char* text;
    std::string value;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u65e5")", "A\xc3\xa9\xe6\x97\xa5"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d")", "\xef\xbf\xbd"},
      {R"("\ude00\ud83d")", "\xef\xbf\xbd\xef\xbf\xbd"},
      {R"("\ud83dx")", "\xef\xbf\xbdx"},
      {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},
      // The edges of the surrogate ranges: D800-DBFF pairs with DC00-DFFF, and only so.
      {R"("\ud7ff")", "\xed\x9f\xbf"},
      {R"("\ue000")", "\xee\x80\x80"},
      {R"("\udfff")", "\xef\xbf\xbd"},
      {R"("\ud800\udc00")", "\xf0\x90\x80\x80"},
      {R"("\udbff\udfff")", "\xf4\x8f\xbf\xbf"},
      {R"("\ud83d\ue000")", "\xef\xbf\xbd\xee\x80\x80"},
      {R"("\ud83d\udbff")", "\xef\xbf\xbd\xef\xbf\xbd"},
      {R"("\ud7ff\udc00")", "\xed\x9f\xbf\xef\xbf\xbd"},
      {R"("\udc00\udc00")", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"a\xff" "b\"", "a\xef\xbf\xbd" "b"},
      {"\"\xc3\xa9\xe2\x82\"", "\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"long plain ascii text that spans several words\"", "long plain ascii text that spans several words"},
  };
  for (const auto& c : cases) {
    Document doc;
    ASSERT_FALSE(parse(c.text, doc)) << c.text;
    EXPECT_EQ(doc.root().string(), c.value) << c.text;
    reference_json::Value reference;
    // Must succeed before `text` is looked at, as a failed read would leave nothing worth
    // comparing.
    ASSERT_EQ(reference_json::read(c.text, reference), "") << c.text;
    EXPECT_EQ(reference.text, c.value) << c.text << ", by the reference reader";
  }
}

// Keys are ordered by their bytes, so "" comes first and "B" (0x42) stands before "a" (0x61). The
// five members written become four, because the second "a" replaces the first and its 4 is kept.
TEST(JsonReader, ObjectsAreSortedAndLaterDuplicatesWin) {
  Document doc;
  ASSERT_FALSE(parse(R"({"b":1,"a":2,"B":3,"a":4,"":5})", doc));
  Document expected;
  ASSERT_FALSE(parse(R"({"":5,"B":3,"a":4,"b":1})", expected));
  // The expected text lists the members already sorted and without the duplicate, so equality
  // means that neither the written order nor the dropped value leaves a trace.
  EXPECT_TRUE(doc.root() == expected.root());
  ASSERT_EQ(doc.root().size(), 4u);
  EXPECT_EQ(doc.root().member(1).key, "B");
  bool found = false;
  EXPECT_EQ(doc.root().find("a", &found).number(), 4);
  EXPECT_TRUE(found);
  // `found` is still true from the lookup before, so this also shows that a miss sets it to false
  // and does not just leave it alone.
  doc.root().find("c", &found);
  EXPECT_FALSE(found);
}

TEST(JsonReader, ParseObjectTakesObjectsAndNull) {
  Document doc;
  // null is accepted in place of an object and stays null; it is not turned into an empty object.
  // The spaces around it are allowed as in any other text.
  EXPECT_FALSE(parseObject(" null ", "params", doc));
  EXPECT_TRUE(doc.root().isNull());
  EXPECT_FALSE(parseObject("{\"a\":[]}", "params", doc));
  EXPECT_EQ(doc.root().kind(), Kind::Object);
  const std::pair<const char*, const char*> wrong[] = {
      {"[1]", "array"}, {"\"x\"", "string"}, {"true", "bool"}, {"1", "number"}};
  for (auto [text, kind] : wrong) {
    EXPECT_EQ(parseObject(text, "params", doc).text(), std::string("json: cannot unmarshal ") + kind + " into params");
  }
  // A grammar fault is reported as such, without the name "params", even though the text starts
  // out as an object.
  EXPECT_EQ(parseObject("{", "params", doc).text(), "unexpected end of JSON input");
}

// The tool reads --params where its argument lies, without a copy: same values, same
// failures, as read from one.
TEST(JsonReader, ParseObjectInPlaceReadsAsFromACopy) {
  const std::string texts[] = {
      R"({"b":[1,2.50,{"y":null,"x":"\u00e9\n"}],"a":{"k":true}})",
      " {\"z\":1, \"a\":2, \"z\":3} ",
      R"({"deep":[[[[{"n":-0.0}]]]],"big":18446744073709551616})",
      "null",
      "{}",
      R"({"a":1e400})",
      "[1]",
      R"({"a":)",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Document copied, inPlace;
    std::string copiedError = parseObject(text, "params", copied).text();
    EXPECT_EQ(parseObject(text, nullptr, "params", inPlace).text(), copiedError);
    std::string fromCopy, fromPlace;
    ASSERT_FALSE(runnerclient::json::write(copied.root(), runnerclient::json::wireStyle, fromCopy));
    ASSERT_FALSE(runnerclient::json::write(inPlace.root(), runnerclient::json::wireStyle, fromPlace));
    EXPECT_EQ(fromPlace, fromCopy);
  }
}

// The keeper is all that holds the text once the caller lets go of it.
TEST(JsonReader, ParseObjectInPlaceHoldsTheKeeper) {
  auto text = std::make_shared<std::string>(R"({"b":[1,2],"a":"x"})");
  Document doc;
  ASSERT_FALSE(parseObject(*text, text, "params", doc));
  std::weak_ptr<std::string> watched = text;
  text.reset();
  EXPECT_FALSE(watched.expired());
  std::string written;
  ASSERT_FALSE(runnerclient::json::write(doc.root(), runnerclient::json::wireStyle, written));
  EXPECT_EQ(written, R"({"a":"x","b":[1,2]})");
  doc = Document();
  EXPECT_TRUE(watched.expired());
}

// Opened in binary mode so that the bytes reach the reader unchanged. A file that cannot be opened
// gives an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parsing corpus of the public JSONTestSuite (MIT licence, beside it): y_ files must
// be accepted, n_ files rejected, and i_ files, which the reader decides, must not crash.
TEST(JsonReader, ThirdPartyCorpus) {
  std::filesystem::path dir = TESSARINE_SOURCE_DIR "/tests/jsontestsuite/test_parsing";
  // Stops here with a clear message; going on would make the directory iterator throw.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no corpus at " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    Document doc;
    runnerclient::Error error = parse(readFile(entry.path()), doc);
    if (name.starts_with("y_")) {
      EXPECT_FALSE(error) << name << ": " << error.text();
    } else if (name.starts_with("n_")) {
      EXPECT_TRUE(error) << name;
    } else if (!error) {
      // Either outcome is fine for the remaining files. If one is accepted, its value is also
      // written out, so that the writer too is run on these odd inputs; the result is ignored.
      std::string out;
      (void)write(doc.root(), {}, out);
    }
    ++files;
  }
  // An empty directory would otherwise pass without a single text having been read.
  EXPECT_GT(files, 0);
}

}  // namespace
