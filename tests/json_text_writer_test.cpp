// Printing a value straight from the text it arrived in against printing it once built,
// byte for byte in every style and way: texts made from seeded bytes (numbers in every
// form, every escape, invalid UTF-8, repeated keys, whitespace), each special character
// at every offset of a 32-byte stretch as key and value, escapes and the characters
// printed anew beside them at every offset near the end, numbers at the edges of their
// written form, objects whose keys differ from the ones before them in a byte, and the
// benchmark's listing at two sizes. Large arrays streamed to a writer are printed in
// segments: shapes split at marks close together, and a writer failing at each of the
// pieces.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../bench/payload.h"
#include "runnerclient/json.h"
#include "runnerclient/json/internal/text_index.h"
#include "support/json_from_bytes.h"
#include "support/text_path.h"
#include "support/writers.h"

namespace {

using testing_support::textPathDifference;
using namespace runnerclient;

// Marks this many bytes apart or more, for texts indexed while it lives.
class MarksApart {
 public:
  explicit MarksApart(std::size_t spacing) : saved_(detail::elementMarkSpacing) { detail::elementMarkSpacing = spacing; }
  ~MarksApart() { detail::elementMarkSpacing = saved_; }

 private:
  std::size_t saved_;
};

std::string repeated(int n, const std::string& item) {
  std::string out;
  for (int k = 0; k < n; ++k) out += (k ? "," : "") + item;
  return out;
}

// Refuses its `failAt`-th piece and counts what it is still handed after that.
class FailingAt final : public Writer {
 public:
  explicit FailingAt(int failAt) : failAt_(failAt) {}
  Error write(std::string_view text) override {
    if (++writes_ < failAt_) {
      text_.append(text);
      return {};
    }
    return Error("write stdout: broken pipe");
  }
  const std::string& text() const { return text_; }
  int writes() const { return writes_; }

 private:
  int failAt_;
  int writes_ = 0;
  std::string text_;
};

struct Shape {
  const char* name;
  std::string text;
  bool splits;  // holds an array with containers far enough apart to be marked
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> table = {
      {"array of objects", "[" + repeated(40, R"({"b":1,"a":[1,"x"],"c":{"d":null}})") + "]", true},
      {"array of arrays", "[" + repeated(40, R"([1,[2,{"k":3}],"s",[]])") + "]", true},
      // An array with no containers that need the index is kept only inside another value.
      {"array of scalar arrays", R"({"rows":[)" + repeated(40, R"([1,2.50,"\u00e9<>&\n"])") + "]}", true},
      {"array of scalars", R"({"values":[)" + repeated(200, R"(1E2,"a\/b",true,null)") + "]}", false},
      {"empty containers among elements", "[" + repeated(30, R"({},[],{"a":{}},[[]],"")") + "]", true},
      {"object around a large array",
       R"({"generated_at":"now","components":[)" + repeated(30, R"({"id":"c","n":[1,2],"m":{"x":1}})") +
           R"(],"zz":[1,{"k":[2]}],"aa":{"b":[3]}})",
       true},
      {"nested large arrays", "[" + repeated(6, "[" + repeated(12, R"({"a":[1,[2]]})") + "]") + "," +
                                  repeated(12, R"({"b":2})") + "]",
       true},
      {"a large array first in another",
       "[[" + repeated(30, R"({"a":1})") + "]," + repeated(30, R"([{"b":[2]}])") + "]", true},
      {"two large arrays side by side",
       R"({"a":[)" + repeated(20, R"({"x":[1]})") + R"(],"b":[)" + repeated(20, "[[2]]") + "]}", true},
      // Indented, each prints to more than a piece, more than a segment's buffer holds.
      {"deeply nested elements", R"({"deep":[)" + repeated(3, std::string(800, '[') + "1" + std::string(800, ']')) + "]}", true},
      {"whitespace between elements",
       "[ \n\t" + repeated(30, "  {\"a\" : [ 1 ] }\r\n ") + " ]", true},
  };
  return table;
}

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

// Numbers are told from the 16 bytes where they start when they end within them, else
// scanned: integers and decimals of every length to past 16 bytes, with the point at
// every place, leading zeros of a fraction up to and past where the shortest form takes
// an exponent, trailing zeros, exponents; each ended by every byte that can end one, with
// 16 bytes of text after its start or fewer.
TEST(JsonTextWriter, NumbersEndingWithinSixteenBytesOrPastThemPrintAsBuilt) {
  std::vector<std::string> numbers;
  auto add = [&numbers](std::initializer_list<std::string_view> parts) {
    std::string number;
    for (std::string_view part : parts) number += part;
    numbers.push_back(number);
  };
  for (std::size_t length = 1; length <= 17; ++length) {
    std::string digits;
    for (std::size_t k = 0; k < length; ++k) digits += static_cast<char>('1' + k % 9);
    std::string_view d = digits;
    add({d});
    add({"-", d});
    for (std::size_t point = 1; point < length; ++point) {
      add({d.substr(0, point), ".", d.substr(point)});
      add({"-", d.substr(0, point), ".", d.substr(point), "00"});
    }
    add({"0.", std::string(length % 8, '0'), d.substr(0, length / 2 + 1)});
    add({"-0.", std::string(length % 8, '0'), "1", std::string(length % 3, '0')});
    add({d, ".", std::string(length % 5 + 1, '0')});
    add({"0.", std::string(length, '0')});
    add({d.substr(0, length % 4 + 1), length % 2 ? "e" : "E", length % 3 ? "-" : "+", "7"});
    if (length > 1) add({d.substr(0, 1), ".", d.substr(1), "e2"});
  }
  for (const std::string& number : numbers) {
    for (const char* space : {"", " ", "\n", "\t", "\r"}) {
      std::string ended = number + space;
      for (const std::string& text : {"[" + ended + "]", "[" + ended + R"(,"sixteen bytes more"])",
                                      R"({"a":)" + ended + "}", R"({"a":)" + ended + R"(,"b":"sixteen bytes more"})"}) {
        json::Document doc;
        ASSERT_FALSE(json::parse(text, doc)) << text;
        ASSERT_EQ(textPathDifference(text), "") << text;
      }
    }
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

// Strings too long to copy or rewrite in place go to the stream itself, between tokens
// written in place: each lands where it stands, plain or with escapes, as a key or a
// value, first or after others.
TEST(JsonTextWriter, StringsTooLongToPrintInPlacePrintWhereTheyStand) {
  const std::string plain(std::size_t{600} << 10, 'p');
  std::string escaped;
  for (int k = 0; k < 30000; ++k) escaped += R"(ab\n<\u00e9)";
  for (const std::string& s : {plain, escaped}) {
    for (const std::string& text : {R"({"a":1,"m":")" + s + R"(","z":[2,")" + s + R"(",3]})",
                                     "{\"" + s + R"(":{"b":true},"c":"d"})"}) {
      ASSERT_EQ(textPathDifference(text), "") << text.substr(0, 40);
    }
  }
}

}  // namespace

namespace {

// Streamed to a writer, a large array is printed in segments that end pieces of their
// own; the bytes are those of one pass and of the built value, at depth 0 and inside a
// response, in every style.
TEST(JsonTextWriter, ArraysPrintedInSegmentsOnTwoThreadsPrintAsTheirDocuments) {
  for (std::size_t spacing : {1, 9, 60}) {
    MarksApart marks(spacing);
    for (const Shape& shape : shapes()) {
      const std::string& text = shape.text;
      ASSERT_EQ(textPathDifference(text), "") << shape.name << ", marks " << spacing << " apart";
      json::Document doc;
      ASSERT_FALSE(json::parse(text, doc)) << shape.name;
      testing_support::StringWriter streamed;
      ASSERT_FALSE(json::write(doc.root(), json::Style{true, false}, streamed, "\n"));
      EXPECT_EQ(streamed.writes() > 1, shape.splits) << shape.name << ", marks " << spacing << " apart";
    }
  }
}

// A writer that fails at any piece, the segments' own included, gets nothing more after
// it, and its failure is the one returned.
// Deeply nested elements indent to pieces of their own, and to more than a piece.
// Prints each text, indented and compact, to a writer that fails at each of the pieces
// it is handed in turn: the failure is what comes back, nothing more is handed on, and
// what went out is the start of the whole.
void expectEachFailedPieceEndsThePrinting(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    json::Document doc;
    ASSERT_FALSE(json::parse(text, doc));
    for (json::Style style : {json::Style{true, false}, json::Style{false, true}}) {
      testing_support::StringWriter whole;
      ASSERT_FALSE(json::write(doc.root(), style, whole, "\n"));
      ASSERT_GT(whole.writes(), 3);
      for (int failAt = 1; failAt <= whole.writes(); ++failAt) {
        FailingAt writer(failAt);
        Error e = json::write(doc.root(), style, writer, "\n");
        ASSERT_EQ(e.text(), "write stdout: broken pipe") << "piece " << failAt;
        ASSERT_EQ(writer.writes(), failAt) << "piece " << failAt;
        ASSERT_EQ(writer.text(), whole.text().substr(0, writer.text().size())) << "piece " << failAt;
      }
    }
  }
}

TEST(JsonTextWriter, AWriterFailingAtAnyPieceOfSegmentsFromTwoThreadsGetsNothingMore) {
  MarksApart marks(64);
  const std::string deep = std::string(700, '[') + R"({"a":1})" + std::string(700, ']');
  expectEachFailedPieceEndsThePrinting({bench::componentRecords(std::size_t{64} << 10), R"({"deep":[)" + repeated(4, deep) + "]}"});
}

// A result shorter than a piece, printed on one thread, still goes out in small pieces.
TEST(JsonTextWriter, AWriterFailingAtAnyPieceOfASmallResultGetsNothingMore) {
  expectEachFailedPieceEndsThePrinting({bench::componentRecords(std::size_t{64} << 10)});
}

}  // namespace
