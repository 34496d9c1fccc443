/*
 * Checks that JSON kept as text prints like the same JSON once built, and makes JSON text to try
 * this on. textPathDifference parses the text, gets a built twin from its text source and compares
 * the two in each style and way of printing; for an object it goes on to compare whole responses
 * that carry it. The first difference comes back as a readable report, and an empty string means
 * none. TextMaker works apart from this: it turns bytes into choices, so the same input can be
 * replayed.
 */
#include "support/text_path.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "runnerclient/internal/messages.h"
#include "runnerclient/json.h"
#include "runnerclient/json/internal/encoder.h"
#include "runnerclient/json/internal/text_source.h"
#include "runnerclient/json/internal/value_layout.h"
#include "runnerclient/response.h"
#include "support/json_from_bytes.h"
#include "support/writers.h"

namespace testing_support {
namespace {

using namespace runnerclient;

// Both settings in all four combinations, since indentation and HTML escaping can each change the
// bytes.
constexpr json::Style styles[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// A failure becomes text as well, so a side that fails differs from one that prints, while two
// equal failures count as alike.
std::string outcome(const Error& e, const std::string& text) { return e ? "failed: " + e.text() : text; }

std::string styleName(json::Style style) {
  return std::string(style.indent ? "indented" : "compact") + (style.escapeHTML ? ", HTML escaped" : "");
}

std::string differs(const char* how, json::Style style, const std::string& fromText, const std::string& built) {
  if (fromText == built) return {};
  return std::string(how) + ", " + styleName(style) + "\n  from text: " + fromText + "\n  built:     " + built;
}

// The ways a value is printed: whole, streamed with a trailer, and inside a record.
std::string printed(json::Value value, json::Style style, int way) {
  std::string out;
  if (way == 0) return outcome(json::write(value, style, out), out);
  if (way == 1) {
    StringWriter streamed;
    Error e = json::write(value, style, streamed, "\n");
    return outcome(e, streamed.text());
  }
  // The record is written by hand around the value, so the value is printed one level deep, as a
  // member after its key.
  detail::Encoder w(out, style);
  w.beginObject();
  w.key("record key");
  (void)w.value(value);
  w.endObject();
  return outcome(w.finish(), out);
}

std::string printedResponse(const Response& response, json::Style style, bool streamed) {
  std::string out;
  if (!streamed) return outcome(writeResponse(response, style, out), out);
  StringWriter writer;
  Error e = writeResponse(response, style, writer, "\n");
  return outcome(e, writer.text());
}

// The payload decoded from a frame this side owns (its result kept as text) and from a
// view of it (built), printed every way.
std::string responseDifference(std::string_view result) {
  std::string payload = R"({"protocol_version":1,"request_id":"r","ok":true,"result":)" + std::string(result) + "}";
  // The array deleter is needed because the buffer comes from new[].
  std::shared_ptr<char> owned(new char[payload.size()], std::default_delete<char[]>());
  std::memcpy(owned.get(), payload.data(), payload.size());
  Response fromText, built;
  // The owned buffer is handed over here, while the next call gets a mere view of the same bytes.
  Error e = detail::decode(owned, payload.size(), fromText);
  Error b = detail::decode(payload, built);
  // Both decoders have to agree on errors too; past this check, an error means both failed with
  // the same text.
  if (e.text() != b.text()) return "decoding\n  from text: " + e.text() + "\n  built:     " + b.text();
  if (e) return {};
  for (json::Style style : styles) {
    for (bool streamed : {false, true}) {
      if (auto d = differs("response", style, printedResponse(fromText, style, streamed), printedResponse(built, style, streamed));
          !d.empty()) {
        return d;
      }
    }
    if (auto d = differs("result", style, printed(fromText.Result.root(), style, 1), printed(built.Result.root(), style, 1));
        !d.empty()) {
      return d;
    }
  }
  return {};
}

// Valid JSON text from bytes, the choices taken from them until they run out.
class TextMaker {
 public:
  // Holds a view, so the bytes must outlive the maker.
  explicit TextMaker(std::string_view bytes) : bytes_(bytes) {}

  std::string make() {
    value(0);
    space();
    // Moves the text out, so a maker is good for one call.
    return std::move(out_);
  }

 private:
  // Spent input reads as zeros. A zero picks null for a value and an empty list of members or
  // pieces, so the text soon closes and generation ends.
  unsigned next() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : 0; }

  void space() {
    static constexpr std::string_view spaces[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
    out_ += spaces[next() % std::size(spaces)];
  }

  void digits(unsigned count, bool leadingZero) {
    for (unsigned k = 0; k < count; ++k) {
      unsigned d = next() % 10;
      // JSON allows no leading zero in a longer number, so a first 0 becomes 1; fraction digits
      // pass `leadingZero` and keep theirs.
      if (k == 0 && !leadingZero && d == 0) d = 1;
      out_ += static_cast<char>('0' + d);
    }
  }

  void number() {
    // One byte sets the form, a bit for each part. The bytes 15, 0, 5, 2 give a minus, a lone 0,
    // one fraction digit 5 and the exponent 2: -0.5e2.
    unsigned shape = next();
    if (shape & 1) out_ += '-';
    if (shape & 2) {
      out_ += '0';
    } else {
      digits(1 + next() % 22, false);
    }
    if (shape & 4) {
      out_ += '.';
      digits(1 + next() % 20, true);
    }
    if (shape & 8) {
      out_ += (shape & 16) ? 'E' : 'e';
      if (shape & 32) out_ += (shape & 64) ? '-' : '+';
      // The wide range reaches 329, past the largest and smallest magnitudes a double can hold.
      out_ += std::to_string(next() % ((shape & 128) ? 330 : 30));
    }
  }

  void string() {
    // Among these are halves of surrogate pairs standing alone, and several escapes for characters
    // that need none.
    static constexpr std::string_view escapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u00e9",
                                                   "\\u0001", "\\u001F", "\\u2028", "\\ud83d\\ude00", "\\ud83d", "\\ude00x",
                                                   "\\u003c", "\\uFFFD", "\\u0000"};
    out_ += '"';
    for (unsigned pieces = next() % 6; pieces > 0; --pieces) {
      unsigned choice = next();
      if (choice % 3 == 0) {
        out_ += escapes[next() % std::size(escapes)];
      } else if (choice % 3 == 1) {
        const Fragment& f = specialFragments[next() % specialFragments.size()];
        // Raw control characters and quotes are not JSON; the rest goes in as it is.
        bool raw = f.bytes.find_first_of(std::string_view("\"\\\0\x01\x1f\b\f\n\r\t", 10)) == std::string_view::npos;
        out_ += raw ? f.bytes : "x";
      } else {
        // The offset stays below 40 in a text of 41 characters, so substr cannot throw; at offset
        // 39 at most two characters are left.
        out_ += std::string_view("abcdefghijklmnopqrstuvwxyz0123456789 <>&'").substr(next() % 40, 1 + next() % 3);
      }
    }
    out_ += '"';
  }

  void value(std::size_t depth) {
    space();
    unsigned choice = next() % 8;
    // Bounds the recursion: from depth 40 on, a would-be array or object becomes a string.
    if (choice >= 6 && depth >= 40) choice = 4;
    switch (choice) {
      case 0: out_ += (next() & 1) ? "true" : "null"; break;
      case 1: out_ += "false"; break;
      case 2:
      case 3: number(); break;
      case 4:
      case 5: string(); break;
      default: {
        bool object = choice == 7;
        out_ += object ? '{' : '[';
        unsigned count = next() % 7;
        for (unsigned k = 0; k < count; ++k) {
          if (k > 0) space(), out_ += ',';
          if (object) {
            space();
            static constexpr std::string_view keys[] = {R"("a")", R"("b")", R"("B")", R"("a\u0000")", R"("\u0061")", R"("é")",
                                                        R"("\u00e9")", R"("")", R"("z\/")", "\"\xff\"", R"("\ufffd")"};
            if (next() & 1) {
              out_ += keys[next() % std::size(keys)];
            } else {
              string();
            }
            space();
            out_ += ':';
          }
          value(depth + 1);
        }
        space();
        out_ += object ? '}' : ']';
      }
    }
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::string out_;
};

}  // namespace

std::string textPathDifference(std::string_view text) {
  json::Document doc;
  // Text that does not parse has nothing to compare, so it counts as alike.
  if (json::parse(text, doc)) return {};
  json::Value fromText = doc.root();
  const detail::TextSource* source = detail::textSourceOf(detail::raw(fromText));
  if (source == nullptr) return {};
  // Made from the same source as the text value, so a difference found below comes from printing
  // and not from a second parse of the input.
  json::Value built = detail::fromRaw(source->built());
  for (json::Style style : styles) {
    for (int way = 0; way < 3; ++way) {
      static constexpr const char* ways[] = {"written whole", "streamed", "inside a record"};
      if (auto d = differs(ways[way], style, printed(fromText, style, way), printed(built, style, way)); !d.empty()) return d;
    }
  }
  // Only an object is tried as a response's result; an array is done after the comparisons above.
  return source->kind() == json::Kind::Object ? responseDifference(text) : std::string();
}

std::string textFromBytes(std::string_view bytes) { return TextMaker(bytes).make(); }

}  // namespace testing_support
