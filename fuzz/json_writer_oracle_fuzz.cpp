// The writer lays out any document, in every style, byte for byte as the plain
// reference writer does: as a whole, streamed to a sink, and inside a record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runnerclient/json/internal/encoder.h"
#include "runnerclient/json.h"
#include "support/json_conversion.h"
#include "support/json_from_bytes.h"
#include "support/reference_json.h"
#include "support/writers.h"

using namespace runnerclient;

namespace {

// Prints both texts with the style that produced them, then aborts so that the fuzzer keeps the
// input.
void differ(const char* what, json::Style style, std::string_view expected, std::string_view got) {
  std::fprintf(stderr, "%s differs (indent %d, escapeHTML %d)\nreference: %.*s\nproduct:   %.*s\n", what, style.indent,
               style.escapeHTML, static_cast<int>(expected.size()), expected.data(), static_cast<int>(got.size()), got.data());
  std::abort();
}

// Failure text, or the text written.
std::string outcome(const std::string& error, const std::string& text) { return error.empty() ? text : "failed: " + error; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  reference_json::Value value = testing_support::documentFromBytes(bytes);
  json::Document doc;
  // The tree is converted back and compared before anything is written, so a later difference
  // comes from the writing and not from the conversion.
  doc.setRoot(testing_support::toDocument(value, doc));
  if (!reference_json::identical(testing_support::fromDocument(doc.root()), value)) differ("document", {}, "", "");

  // The same value as the only member of a record, under a key taken from the input.
  reference_json::Value record;
  record.kind = reference_json::Kind::Object;
  // `substr` takes fewer than 12 bytes when the input is shorter, so empty input gives an empty
  // key.
  record.members.push_back({std::string(bytes.substr(0, 12)), value});

  for (bool indent : {false, true}) {
    for (bool escapeHTML : {false, true}) {
      json::Style style{indent, escapeHTML};
      std::string expected;
      std::string expectedError = reference_json::write(value, style, expected);
      // Folding failure and text into one string lets a single comparison check both whether
      // writing failed and with what words.
      std::string want = outcome(expectedError, expected);

      // Starting from a filled string checks that `write` appends and leaves earlier text in
      // place: the 6 bytes of "prefix" are skipped before comparing. On failure `outcome` ignores
      // the text, so partial output does not matter.
      std::string whole = "prefix";
      Error e = json::write(doc.root(), style, whole);
      std::string got = outcome(e.text(), whole.substr(6));
      if (got != want) differ("write", style, want, got);

      testing_support::StringWriter streamed;
      e = json::write(doc.root(), style, streamed, "\n");
      got = outcome(e.text(), streamed.text());
      // The "\n" passed as the last argument is expected only after a successful write. A failure
      // is compared by its message alone, without the newline.
      if (expectedError.empty() ? got != expected + "\n" : got != want) differ("streamed write", style, want, got);

      std::string expectedRecord;
      expectedError = reference_json::write(record, style, expectedRecord);
      std::string written;
      // The encoder is driven by hand here, as code that writes a record field by field would do.
      // The result of `value` is dropped because the error from `finish` is the one compared with
      // the reference.
      detail::Encoder w(written, style);
      w.beginObject();
      w.key(record.members[0].key);
      (void)w.value(doc.root());
      w.endObject();
      e = w.finish();
      if (outcome(e.text(), written) != outcome(expectedError, expectedRecord)) {
        differ("record", style, outcome(expectedError, expectedRecord), outcome(e.text(), written));
      }
    }
  }
  return 0;
}
