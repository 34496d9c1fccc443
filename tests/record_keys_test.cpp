// Every record key matches under each case fold that can reach it: ASCII case in every
// letter, U+017F (long s) for every s and U+212A (Kelvin sign) for every k, written as
// raw UTF-8 and as a \u escape; near misses match nothing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runnerclient/internal/messages.h"

namespace {

using namespace runnerclient;
using namespace runnerclient::detail;

// The record decoded from `payload` and written back, or the failure.
template <typename Record>
std::string decodedAs(std::string_view payload) {
  Record record;
  if (Error e = decode(payload, record)) return "failed: " + e.text();
  std::string out;
  if (Error e = encode(record, out)) return "failed: " + e.text();
  return out;
}

// The error object inside a response.
std::string errorDecodedAs(std::string_view payload) {
  return decodedAs<Response>("{\"error\":" + std::string(payload) + "}");
}

struct RecordKey {
  const char* record;
  const char* key;
  const char* value;  // JSON text that sets the field away from its zero value
  std::string (*decodedAs)(std::string_view payload);
};

const RecordKey recordKeys[] = {
    {"handshakeHello", "challenge", "\"x\"", decodedAs<handshakeHello>},
    {"handshakeHello", "protocol_version", "7", decodedAs<handshakeHello>},
    {"handshakeAck", "challenge_response", "\"x\"", decodedAs<handshakeAck>},
    {"handshakeAck", "client_version", "\"x\"", decodedAs<handshakeAck>},
    {"handshakeAck", "protocol_version", "7", decodedAs<handshakeAck>},
    {"request", "protocol_version", "7", decodedAs<request>},
    {"request", "request_id", "\"x\"", decodedAs<request>},
    {"request", "method", "\"x\"", decodedAs<request>},
    {"request", "params", "{\"a\":1}", decodedAs<request>},
    {"Response", "protocol_version", "7", decodedAs<Response>},
    {"Response", "request_id", "\"x\"", decodedAs<Response>},
    {"Response", "ok", "true", decodedAs<Response>},
    {"Response", "result", "{\"a\":1}", decodedAs<Response>},
    {"Response", "error", "{\"code\":\"c\"}", decodedAs<Response>},
    {"ResponseError", "code", "\"x\"", errorDecodedAs},
    {"ResponseError", "message", "\"x\"", errorDecodedAs},
    {"ResponseError", "retryable", "true", errorDecodedAs},
};

// A key as it is spelt in JSON text: each non-ASCII letter either as its UTF-8 bytes
// or as a \u escape.
struct Spelling {
  const char* name;
  const char* longS;
  const char* kelvin;
  const char* dotlessI;
};
constexpr Spelling spellings[] = {
    {"raw UTF-8", "\xc5\xbf", "\xe2\x84\xaa", "\xc4\xb1"},
    {"escaped", "\\u017f", "\\u212A", "\\u0131"},
};

struct Variant {
  std::string description;
  std::string key;  // as spelt in JSON text
};

// Every way of writing `key` that must still match it.
std::vector<Variant> matchingVariants(std::string_view key, const Spelling& spelling) {
  std::vector<Variant> variants;
  std::string upper(key);
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  variants.push_back({"all upper case", upper});
  std::string longS, kelvin;
  for (std::size_t i = 0; i < key.size(); ++i) {
    std::string before(key.substr(0, i)), after(key.substr(i + 1));
    if (key[i] >= 'a' && key[i] <= 'z') variants.push_back({"upper case at " + std::to_string(i), before + upper[i] + after});
    if (key[i] == 's') variants.push_back({"long s at " + std::to_string(i), before + spelling.longS + after});
    if (key[i] == 'k') variants.push_back({"Kelvin sign at " + std::to_string(i), before + spelling.kelvin + after});
    longS += key[i] == 's' ? spelling.longS : upper.substr(i, 1);
    kelvin += key[i] == 'k' ? spelling.kelvin : upper.substr(i, 1);
  }
  if (key.find('s') != std::string_view::npos) variants.push_back({"every s long, the rest upper case", longS});
  if (key.find('k') != std::string_view::npos) variants.push_back({"every k a Kelvin sign, the rest upper case", kelvin});
  return variants;
}

// Ways of writing `key` that are close but must match nothing.
std::vector<Variant> missingVariants(std::string_view key, const Spelling& spelling) {
  std::vector<Variant> variants = {
      {"one letter short", std::string(key.substr(0, key.size() - 1))},
      {"one letter more", std::string(key) + std::string(key.substr(key.size() - 1))},
      {"trailing space", std::string(key) + " "},
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    std::string before(key.substr(0, i)), after(key.substr(i + 1));
    if (key[i] != 's') variants.push_back({"long s for another letter at " + std::to_string(i), before + spelling.longS + after});
    if (key[i] != 'k') variants.push_back({"Kelvin sign for another letter at " + std::to_string(i), before + spelling.kelvin + after});
    if (key[i] == 'i') variants.push_back({"dotless i at " + std::to_string(i), before + spelling.dotlessI + after});
  }
  return variants;
}

// Failures name the field instead of dumping its bytes.
void PrintTo(const RecordKey& field, std::ostream* os) { *os << field.record << "." << field.key; }

class RecordKeyFolds : public testing::TestWithParam<RecordKey> {};

TEST_P(RecordKeyFolds, FoldedKeysFillTheField) {
  const RecordKey& field = GetParam();
  auto payload = [&](const std::string& key) { return "{\"" + key + "\":" + field.value + "}"; };
  std::string exact = field.decodedAs(payload(field.key));
  ASSERT_NE(exact, field.decodedAs("{}")) << "the value does not set the field";
  for (const Spelling& spelling : spellings) {
    for (const Variant& v : matchingVariants(field.key, spelling)) {
      EXPECT_EQ(field.decodedAs(payload(v.key)), exact) << v.description << ", " << spelling.name << ": " << v.key;
    }
  }
}

TEST_P(RecordKeyFolds, NearMissesAreSkipped) {
  const RecordKey& field = GetParam();
  std::string empty = field.decodedAs("{}");
  for (const Spelling& spelling : spellings) {
    for (const Variant& v : missingVariants(field.key, spelling)) {
      std::string payload = "{\"" + v.key + "\":" + field.value + "}";
      EXPECT_EQ(field.decodedAs(payload), empty) << v.description << ", " << spelling.name << ": " << v.key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, RecordKeyFolds, testing::ValuesIn(recordKeys),
                         [](const testing::TestParamInfo<RecordKey>& info) {
                           return std::string(info.param.record) + "_" + info.param.key;
                         });

}  // namespace
