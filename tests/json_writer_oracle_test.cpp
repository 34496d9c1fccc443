// The writer against the plain reference writer, in every style: each special character
// at every offset of a 32-byte stretch (so that any word-at-a-time path meets it in every
// lane), as a value and as a key, alone and twice in one word; numbers around every
// boundary of their layout; and seeded random documents.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "runnerclient/json/internal/encoder.h"
#include "runnerclient/json.h"
#include "support/json_conversion.h"
#include "support/json_from_bytes.h"
#include "support/reference_json.h"
#include "support/writers.h"

namespace {

using namespace runnerclient;
using testing_support::Fragment;

constexpr json::Style styles[] = {{false, false}, {false, true}, {true, false}, {true, true}};
constexpr std::size_t widestWord = 32;

std::string styleName(json::Style style) {
  return std::string(style.indent ? "indented" : "compact") + (style.escapeHTML ? ", HTML escaped" : "");
}

// How the product's writing of `value` differs from the reference's, in the first style
// where it does: written whole, streamed to a sink, or inside a record. Empty if alike.
std::string writtenDifference(const reference_json::Value& value) {
  json::Document doc;
  doc.setRoot(testing_support::toDocument(value, doc));
  reference_json::Value record;
  record.kind = reference_json::Kind::Object;
  record.members.push_back({"record key", value});
  for (json::Style style : styles) {
    std::string expected;
    std::string expectedError = reference_json::write(value, style, expected);
    auto differs = [&](const char* how, const Error& e, const std::string& got, const std::string& want) {
      std::string gotText = e ? "failed: " + e.text() : got;
      std::string wantText = expectedError.empty() ? want : "failed: " + expectedError;
      if (gotText == wantText) return std::string();
      return std::string(how) + ", " + styleName(style) + "\n  reference: " + wantText + "\n  product:   " + gotText;
    };
    std::string whole = "before";
    Error e = json::write(doc.root(), style, whole);
    if (auto d = differs("written whole", e, whole.substr(6), expected); !d.empty()) return d;

    testing_support::StringWriter streamed;
    e = json::write(doc.root(), style, streamed, "\n");
    if (auto d = differs("streamed", e, streamed.text(), expected + "\n"); !d.empty()) return d;

    std::string expectedRecord, inRecord;
    expectedError = reference_json::write(record, style, expectedRecord);
    detail::Encoder w(inRecord, style);
    w.beginObject();
    w.key("record key");
    (void)w.value(doc.root());
    w.endObject();
    if (auto d = differs("inside a record", w.finish(), inRecord, expectedRecord); !d.empty()) return d;
  }
  return {};
}

// The record writer's own text path, for a key and a text value.
std::string recordTextDifference(const std::string& text) {
  reference_json::Value record;
  record.kind = reference_json::Kind::Object;
  reference_json::Value value;
  value.kind = reference_json::Kind::String;
  value.text = text;
  record.members.push_back({text, value});
  for (json::Style style : styles) {
    std::string expected, got;
    (void)reference_json::write(record, style, expected);
    detail::Encoder w(got, style);
    w.beginObject();
    w.key(text);
    w.text(text);
    w.endObject();
    if (w.finish() || got != expected) return styleName(style) + "\n  reference: " + expected + "\n  product:   " + got;
  }
  return {};
}

reference_json::Value text(std::string s) {
  reference_json::Value v;
  v.kind = reference_json::Kind::String;
  v.text = std::move(s);
  return v;
}

reference_json::Value number(double x) {
  reference_json::Value v;
  v.kind = reference_json::Kind::Number;
  v.number = x;
  return v;
}

// A text as both the key and the value of an object's one member.
reference_json::Value keyAndValue(const std::string& s) {
  reference_json::Value object;
  object.kind = reference_json::Kind::Object;
  object.members.push_back({s, text(s)});
  return object;
}

std::string plain(std::size_t n) {
  static const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  return letters.substr(0, n);
}

class SpecialCharacter : public testing::TestWithParam<Fragment> {};

}  // namespace

namespace testing_support {
// Failures name the fragment instead of dumping its bytes.
void PrintTo(const Fragment& fragment, std::ostream* os) { *os << fragment.name; }
}  // namespace testing_support

namespace {

TEST_P(SpecialCharacter, WrittenAlikeAtEveryOffset) {
  const std::string special(GetParam().bytes);
  for (std::size_t offset = 0; offset < widestWord; ++offset) {
    for (std::size_t after = 0; after <= 9; ++after) {
      std::string once = plain(offset) + special + plain(after);
      std::string twice = plain(offset) + special + plain(after) + special + "xyz";
      for (const std::string& s : {once, twice}) {
        ASSERT_EQ(writtenDifference(keyAndValue(s)), "") << "offset " << offset << ", " << after << " after";
        ASSERT_EQ(recordTextDifference(s), "") << "offset " << offset << ", " << after << " after";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(JsonWriterOracle, SpecialCharacter, testing::ValuesIn(testing_support::specialFragments),
                         [](const testing::TestParamInfo<Fragment>& info) { return std::string(info.param.name); });

// Layout does not touch numbers, so one style will do; the many numbers would make
// every style and path slow.
TEST(JsonWriterOracle, NumbersAroundEveryBoundaryWriteAlike) {
  std::vector<double> xs = {0.0, 1e-6, 1e21, 1e15, 9007199254740992.0};
  for (int e = -1074; e <= 1023; ++e) xs.push_back(std::ldexp(1.0, e));
  for (int k = -324; k <= 308; ++k) xs.push_back(std::pow(10.0, k));
  for (double x : xs) {
    for (double y : {x, -x, std::nextafter(x, 0.0), std::nextafter(x, INFINITY), x * 3, x / 3}) {
      std::string expected, got;
      if (!reference_json::write(number(y), json::wireStyle, expected).empty()) continue;  // x * 3 beyond the range
      ASSERT_FALSE(json::write(json::Document::number(y), json::wireStyle, got));
      ASSERT_EQ(got, expected);
    }
  }
}

TEST(JsonWriterOracle, SeededDocumentsWriteAlike) {
  std::mt19937_64 random(17);
  for (int n = 0; n < 2000; ++n) {
    std::string bytes(1 + random() % 600, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    ASSERT_EQ(writtenDifference(testing_support::documentFromBytes(bytes)), "") << "document " << n;
  }
}

}  // namespace
