// The reader accepts and rejects what the recursive reference reader does, with the
// same description, and reads the same value; what it reads writes and reads back.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runnerclient/json.h"
#include "support/json_conversion.h"
#include "support/reference_json.h"

using namespace runnerclient;

namespace {

void differ(const char* what, std::string_view expected, std::string_view got) {
  std::fprintf(stderr, "%s differs\nreference: %.*s\nproduct:   %.*s\n", what, static_cast<int>(expected.size()), expected.data(),
               static_cast<int>(got.size()), got.data());
  std::abort();
}

// Both readers agree on `text`; returns whether it read.
bool readAlike(std::string_view text, reference_json::Value& value, json::Document& doc) {
  std::string expected = reference_json::read(text, value);
  std::string got = parse(text, doc).text();
  if (got != expected) differ("read outcome", expected, got);
  if (!expected.empty()) return false;
  if (!reference_json::identical(testing_support::fromDocument(doc.root()), value)) differ("value read", text, "");
  return true;
}

// Indented text grows with the square of the nesting: deep inputs take the compact
// round trip only, so that every input stays quick.
std::size_t nesting(const reference_json::Value& v) {
  std::size_t deepest = 0;
  for (const reference_json::Value& e : v.elements) deepest = std::max(deepest, nesting(e));
  for (const reference_json::Member& m : v.members) deepest = std::max(deepest, nesting(m.value));
  return v.kind == reference_json::Kind::Array || v.kind == reference_json::Kind::Object ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  reference_json::Value object;
  std::string expected = reference_json::readObject(text, "target", object);
  json::Document doc;
  std::string got = parseObject(text, "target", doc).text();
  if (got != expected) differ("object read outcome", expected, got);

  reference_json::Value value;
  json::Document read;
  if (!readAlike(text, value, read)) return 0;
  for (json::Style style : {json::wireStyle, json::Style{true, false}}) {
    if (style.indent && nesting(value) > 256) continue;
    std::string expectedText, written;
    if (std::string e = reference_json::write(value, style, expectedText); !e.empty()) differ("writing what was read", "", e);
    if (Error e = json::write(read.root(), style, written); e || written != expectedText) differ("writing what was read", expectedText, written);
    reference_json::Value again;
    json::Document readAgain;
    if (!readAlike(written, again, readAgain)) differ("reading what was written", written, "");
    if (!reference_json::identical(again, value)) differ("round trip", text, written);
  }
  return 0;
}
