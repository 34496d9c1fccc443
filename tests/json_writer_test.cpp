/*
 * Checks JSON writing on hand-picked cases: numbers, string escapes, layout, key order, round
 * trips through the parser, and output streamed in pieces. Most cases build or parse a Document,
 * write its root into a string and compare the exact text. The streaming cases share one document
 * of several MiB and a recording writer, and hold the joined pieces against what the string form
 * gives for the same value and style. An Error tests true when something failed, so success is
 * asserted with the FALSE macros.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runnerclient/json.h"
#include "support/writers.h"

namespace {

using runnerclient::Error;
using runnerclient::json::Document;
using runnerclient::json::Style;
using runnerclient::json::Value;

// Sizes the large document and bounds the streamed pieces: 1048576 bytes, so the longest piece
// accepted, one and a half of these, is 1572864.
constexpr std::size_t piece = std::size_t{1} << 20;

// Uses EXPECT because gtest's ASSERT macros return without a value and so don't compile in a
// function that returns one.
std::string written(double x) {
  std::string out;
  EXPECT_FALSE(write(Document::number(x), {}, out));
  return out;
}

// Plain digits run from 0.000001 up to below 1e21; outside that range an exponent is used. The
// literal 9007199254740993.0 is 2^53 + 1, which no double holds, so it is already 9007199254740992
// before the writer sees it.
TEST(JsonWriter, NumbersTakeTheShortestForm) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {1e3, "1000"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {123456789012345680000.0, "123456789012345680000"},
      {9007199254740993.0, "9007199254740992"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
  };
  for (auto [x, text] : cases) {
    EXPECT_EQ(written(x), text);
    Document back;
    ASSERT_FALSE(parse(text, back));
    // Zero equals negative zero here, so only the text comparison above checks the sign of -0.
    EXPECT_EQ(back.root().number(), x) << text;
  }
}

TEST(JsonWriter, NonFiniteNumbersFail) {
  const std::pair<double, const char*> cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (auto [x, message] : cases) {
    Document doc;
    std::string out;
    // The bad number comes second, after a valid element, so the error has to surface from inside
    // a container already begun.
    doc.setRoot(doc.array(std::initializer_list<runnerclient::json::Value>{Document::number(1), Document::number(x)}));
    EXPECT_EQ(write(doc.root(), {}, out).text(), message);
    testing_support::StringWriter printed;
    EXPECT_EQ(write(doc.root(), {true, false}, printed, "\n").text(), message);
  }
}

TEST(JsonWriter, StringsAreEscaped) {
  const struct {
    std::string text;
    bool escapeHTML;
    std::string json;
  } cases[] = {
      {"a\"b\\c", true, R"("a\"b\\c")"},
      {"\b\f\n\r\t", true, R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), true, "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a>&", true, R"("\u003ca\u003e\u0026")"},
      {"<a>&", false, R"("<a>&")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", false, R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", true, "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      {"x\xffy\xc3", true, R"("x\ufffdy\ufffd")"},
      {"a plain run of text longer than one word <", true, R"("a plain run of text longer than one word \u003c")"},
  };
  for (const auto& c : cases) {
    Document doc;
    // Text already in the string must survive: write appends.
    std::string out = "prefix:";
    ASSERT_FALSE(write(doc.string(c.text), {false, c.escapeHTML}, out));
    EXPECT_EQ(out, "prefix:" + c.json);
  }
}

TEST(JsonWriter, LaysOutIndentedAndCompact) {
  Document doc;
  ASSERT_FALSE(parse(R"({"zeta": 1.0, "alpha": [1e2, "x<y"], "Beta": {}, "e": []})", doc));
  std::string indented, compact;
  ASSERT_FALSE(write(doc.root(), {true, false}, indented));
  ASSERT_FALSE(write(doc.root(), {false, false}, compact));
  // Members come out in byte order, whatever order they were parsed in: 'B' is 0x42 and 'a' is
  // 0x61, so "Beta" leads. Empty containers stay on one line even when indented.
  EXPECT_EQ(indented, "{\n  \"Beta\": {},\n  \"alpha\": [\n    100,\n    \"x<y\"\n  ],\n  \"e\": [],\n  \"zeta\": 1\n}");
  EXPECT_EQ(compact, R"({"Beta":{},"alpha":[100,"x<y"],"e":[],"zeta":1})");
  std::string scalar;
  ASSERT_FALSE(write(Document::boolean(true), {true, false}, scalar));
  EXPECT_EQ(scalar, "true");
}

TEST(JsonWriter, RoundTripsThroughTheReader) {
  const char* text = R"({"a":[null,true,false,-1.25,"\u00e9\n",{"k":[[],{}]}],"b":{"c":{"d":"e"}}})";
  Document doc;
  ASSERT_FALSE(parse(text, doc));
  std::string out;
  ASSERT_FALSE(write(doc.root(), runnerclient::json::wireStyle, out));
  EXPECT_EQ(out, "{\"a\":[null,true,false,-1.25,\"\xc3\xa9\\n\",{\"k\":[[],{}]}],\"b\":{\"c\":{\"d\":\"e\"}}}");
  Document copy;
  copy.setRoot(copy.copy(doc.root()));
  EXPECT_TRUE(copy.root() == doc.root());
}

// Digits far from where the exponent puts them: an exponent cut short on the way would
// print another number.
TEST(JsonWriter, NumbersWithLongRunsOfZerosPrintTheirValue) {
  // In the first case the 1 stands at 10^-100001, and the exponent 100010 lifts it to 10^9, which
  // is 1000000000.
  const std::pair<std::string, std::string> cases[] = {
      {"0." + std::string(100000, '0') + "1e100010", "1000000000"},
      {"1" + std::string(100000, '0') + "e-100000", "1"},
      {"-0." + std::string(200000, '0') + "5e200001", "-5"},
  };
  for (const auto& [number, printed] : cases) {
    // A number on its own is built; one in an array is printed from its text.
    for (bool inArray : {false, true}) {
      Document doc;
      ASSERT_FALSE(parse(inArray ? "[" + number + "]" : number, doc));
      std::string out;
      ASSERT_FALSE(write(doc.root(), runnerclient::json::wireStyle, out));
      EXPECT_EQ(out, inArray ? "[" + printed + "]" : printed) << printed;
    }
  }
}

TEST(JsonWriter, StringObjectIsSortedByBytes) {
  Document params = Document::stringObject({{"b", "1"}, {"a", "2"}, {"B", "3"}});
  std::string out;
  ASSERT_FALSE(write(params.root(), {}, out));
  EXPECT_EQ(out, R"({"B":"3","a":"2","b":"1"})");
}

// What a writer received, piece by piece; call number `failAt` fails (0: none does).
struct Pieces final : runnerclient::Writer {
  explicit Pieces(std::size_t failAt = 0) : failAt(failAt) {}
  std::size_t failAt;
  std::size_t calls = 0;
  std::vector<std::string> got;
  Error write(std::string_view text) override {
    // Counts before comparing, so the first call is number 1 and a failAt of 0 never matches. The
    // failing piece is counted but not kept.
    if (++calls == failAt) return Error("write stdout: broken pipe");
    got.emplace_back(text);
    return Error();
  }
  Error write(Value value, Style style, std::string_view trailer) {
    // The qualified name is needed: a plain write would find only this struct's own members.
    return runnerclient::json::write(value, style, *this, trailer);
  }
  std::string joined() const {
    std::string all;
    for (const std::string& p : got) all += p;
    return all;
  }
};

// Several MiB: plain and escaped strings longer than a piece, many small members whose
// numbers, keys and indents straddle piece boundaries, and nesting 200 deep.
Document large() {
  std::string text = R"({"plain":")" + std::string(piece + piece / 2, 'a') + R"(","escaped":")";
  // An escape at every 997th step keeps plain runs short, so this string can't go out as one long
  // run.
  for (std::size_t i = 0; i < piece + 1000; ++i) text += i % 997 == 0 ? "\\n<\u00e9" : "b";
  text += R"(","many":[)";
  for (int i = 0; i < 60000; ++i) {
    std::string n = std::to_string(i);
    text.append(i ? "," : "").append(R"({"id":)").append(n).append(R"(,"name":"component-)").append(n);
    text.append(R"(","ratio":)").append(std::to_string(i / 7.0)).append("}");
  }
  text += R"(],"deep":)";
  // Each round opens an object and an array, so 400 containers are open at the bottom, and each
  // "]}" closes one pair.
  for (int i = 0; i < 200; ++i) text += R"({"n":[1,)";
  text += R"("bottom")";
  for (int i = 0; i < 200; ++i) text += "]}";
  text += "}";
  Document doc;
  EXPECT_FALSE(parse(text, doc));
  return doc;
}

TEST(JsonWriter, StreamingWritesWhatTheStringFormWrites) {
  Document big = large();
  Document small, empty;
  ASSERT_FALSE(parse(R"({"zeta": 1.5, "alpha": [1e2, "x<y"], "e": {}})", small));
  ASSERT_FALSE(parse("{}", empty));
  const Value values[] = {empty.root(), Document::number(-0.25), small.root(), big.root()};
  // Between them the two styles cover both settings of both flags.
  const Style styles[] = {{true, false}, {false, true}};
  for (Value value : values) {
    for (Style style : styles) {
      std::string whole;
      ASSERT_FALSE(write(value, style, whole));
      Pieces pieces;
      ASSERT_FALSE(pieces.write(value, style, "\n"));
      // Compared by hand: a diff of several MiB of lines is no use to read.
      std::string joined = pieces.joined(), expected = whole + "\n";
      // On a mismatch where one text is merely cut short, the offset reported is the shorter one's
      // length.
      ASSERT_TRUE(joined == expected) << "first difference at byte "
                                      << std::mismatch(joined.begin(), joined.end(), expected.begin(), expected.end()).first - joined.begin();
      // Bounded: a piece is at most a buffer full, or one plain run sent as it is.
      for (const std::string& p : pieces.got) EXPECT_LE(p.size(), piece + piece / 2);
      // Below one piece, the text plus its one-byte trailer is at most 1048576 bytes and must
      // arrive in a single call.
      if (whole.size() < piece) {
        EXPECT_EQ(pieces.got.size(), 1u);
      }
    }
  }
}

TEST(JsonWriter, StreamingStopsAtTheFirstWriteFailure) {
  Document big = large();
  // A second call is certain to come, since the document is larger than the longest piece allowed.
  for (std::size_t failAt : {1, 2}) {
    Pieces pieces(failAt);
    EXPECT_EQ(pieces.write(big.root(), {true, false}, "\n").text(), "write stdout: broken pipe");
    // The count stopping at failAt shows that neither further pieces nor the trailer are sent
    // after the error.
    EXPECT_EQ(pieces.calls, failAt);
  }
  // Here the single write is also the last one, and its error must still reach the caller.
  Pieces small(1);
  EXPECT_EQ(small.write(Document::boolean(true), {}, "\n").text(), "write stdout: broken pipe");
  EXPECT_EQ(small.calls, 1u);
}

}  // namespace
