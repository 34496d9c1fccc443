#include "runnerclient/internal/messages.h"

#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "runnerclient/errors/internal/allocation.h"
#include "runnerclient/json/internal/encoder.h"
#include "runnerclient/json/internal/reader.h"
#include "runnerclient/json/internal/text_source.h"
#include "runnerclient/json/internal/validator.h"

namespace runnerclient::detail {
namespace {

// Whether a member is written when it holds nothing: the format leaves some keys out
// then instead of sending them empty.
enum class Written { always, unlessEmpty };

// The word a wrong-kind failure names for a member of type T.
template <typename T>
constexpr std::string_view wordFor() {
  if constexpr (std::is_same_v<T, std::string>) return "text";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "integer";
  else if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_same_v<T, json::Document>) return "object";
  else {
    static_assert(std::is_same_v<T, std::optional<ResponseError>>);
    return "record";
  }
}

// A record field: its JSON key, where its value lives, and whether it is written when
// empty. Decoding and encoding both walk these rows; the member type decides which
// JSON kinds the field takes and how it is written.
template <typename Record>
struct Field {
  template <typename T>
  constexpr Field(std::string_view key, T Record::*member, Written written = Written::always)
      : key(key), member(member), typeWord(wordFor<T>()), written(written) {}

  std::string_view key;
  std::variant<std::string Record::*, std::int64_t Record::*, bool Record::*, json::Document Record::*,
               std::optional<ResponseError> Record::*>
      member;
  std::string_view typeWord;
  Written written;
};

template <typename Record>
struct Schema;

template <>
struct Schema<handshakeHello> {
  static constexpr std::string_view name = "handshakeHello";
  static constexpr Field<handshakeHello> fields[] = {
      {"challenge", &handshakeHello::Challenge},
      {"protocol_version", &handshakeHello::ProtocolVersion},
  };
};

template <>
struct Schema<handshakeAck> {
  static constexpr std::string_view name = "handshakeAck";
  static constexpr Field<handshakeAck> fields[] = {
      {"challenge_response", &handshakeAck::ChallengeResponse},
      {"client_version", &handshakeAck::ClientVersion},
      {"protocol_version", &handshakeAck::ProtocolVersion},
  };
};

template <>
struct Schema<request> {
  static constexpr std::string_view name = "request";
  static constexpr Field<request> fields[] = {
      {"protocol_version", &request::ProtocolVersion},
      {"request_id", &request::RequestID},
      {"method", &request::Method},
      {"params", &request::Params, Written::unlessEmpty},
  };
};

template <>
struct Schema<Response> {
  static constexpr std::string_view name = "Response";
  static constexpr Field<Response> fields[] = {
      {"protocol_version", &Response::ProtocolVersion},
      {"request_id", &Response::RequestID},
      {"ok", &Response::OK},
      {"result", &Response::Result, Written::unlessEmpty},
      {"error", &Response::Error, Written::unlessEmpty},
  };
};

template <>
struct Schema<ResponseError> {
  static constexpr std::string_view name = "ResponseError";
  static constexpr Field<ResponseError> fields[] = {
      {"code", &ResponseError::Code},
      {"message", &ResponseError::Message},
      {"retryable", &ResponseError::Retryable, Written::unlessEmpty},
  };
};

// Whether `key` equals the ASCII `recordKey` under simple case folding: ASCII letters
// fold, and so do the two non-ASCII letters that fold into ASCII ones, U+017F (s) and
// U+212A (k).
bool keyMatches(std::string_view key, std::string_view recordKey) {
  std::size_t i = 0;
  for (char want : recordKey) {
    if (i >= key.size()) return false;
    char c = key[i];
    if (key.substr(i, 2) == "\xC5\xBF") {
      c = 's', i += 2;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      c = 'k', i += 3;
    } else {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      ++i;
    }
    if (c != want) return false;
  }
  return i == key.size();
}

class Decoder {
 public:
  explicit Decoder(Cursor cursor) : cursor_(std::move(cursor)) {}

  template <typename Record>
  Error top(Record& out) {
    char first = cursor_.peek();
    if (first == 'n') return {};
    if (first != '{') return Error("json: cannot unmarshal " + std::string(kindWord(first)) + " into record " + std::string(Schema<Record>::name));
    if (Error e = record(out)) return e;
    finishMerge();
    return {};
  }

 private:
  template <typename Record>
  Error record(Record& out) {
    cursor_.enterContainer();
    if (cursor_.peek() == '}') {
      cursor_.advance();
      return {};
    }
    for (;;) {
      cursor_.peek();  // whitespace may follow the comma
      std::string_view key = cursor_.string(scratch_);
      cursor_.peek();
      cursor_.advance();  // ':'
      const Field<Record>* field = nullptr;
      for (const Field<Record>& f : Schema<Record>::fields) {
        if (key == f.key || keyMatches(key, f.key)) field = &f;
      }
      if (field == nullptr) {
        cursor_.skipValue();
      } else if (Error e = member(out, *field)) {
        return e;
      }
      char next = cursor_.peek();
      cursor_.advance();
      if (next == '}') return {};
    }
  }

  template <typename Record>
  Error member(Record& out, const Field<Record>& field) {
    char first = cursor_.peek();
    if (first == 'n') {
      cursor_.skipValue();
      if (auto* m = std::get_if<json::Document Record::*>(&field.member)) {
        if (merging_ == &(out.*(*m))) merging_ = nullptr, merged_.clear();
        out.*(*m) = json::Document();
      }
      if (auto* m = std::get_if<std::optional<ResponseError> Record::*>(&field.member)) (out.*(*m)).reset();
      return {};
    }
    auto wrongKind = [&](std::string_view kind) {
      return Error("json: cannot unmarshal " + std::string(kind) + " into " + std::string(field.typeWord) +
                   " field " + std::string(field.key) + " of " + std::string(Schema<Record>::name));
    };
    return std::visit(
        [&](auto m) -> Error {
          using T = std::remove_reference_t<decltype(out.*m)>;
          if constexpr (std::is_same_v<T, std::string>) {
            if (first != '"') return wrongKind(kindWord(first));
            out.*m = cursor_.string(scratch_);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            if (kindWord(first) != "number") return wrongKind(kindWord(first));
            std::string_view text = cursor_.numberText();
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out.*m);
            if (ec != std::errc() || end != text.data() + text.size()) return wrongKind("number " + std::string(text));
          } else if constexpr (std::is_same_v<T, bool>) {
            if (first != 't' && first != 'f') return wrongKind(kindWord(first));
            out.*m = first == 't';
            cursor_.skipValue();
          } else if constexpr (std::is_same_v<T, json::Document>) {
            if (first != '{') return wrongKind(kindWord(first));
            return object(out.*m, " in field " + std::string(field.key) + " of " + std::string(Schema<Record>::name));
          } else {
            if (first != '{') return wrongKind(kindWord(first));
            if (!(out.*m)) (out.*m).emplace();
            return record(*(out.*m));
          }
          return {};
        },
        field.member);
  }

  // A repeated object adds its members to the earlier one, a repeated key replacing.
  // The members wait in `merged_` and the merged object is built once, at the end, so
  // that many repeats cost what their members cost, not repeats times members.
  Error object(json::Document& doc, const std::string& where) {
    json::Value earlier = doc.root();
    // The first object of a field stays where it arrived, for printing; a repeat builds it.
    if (earlier.isNull() && cursor_.canKeep()) return cursor_.keep(doc, where);
    json::Value later;
    if (Error e = cursor_.build(doc, later, where)) return e;
    if (earlier.kind() != json::Kind::Object) {
      doc.setRoot(later);
      return {};
    }
    if (merging_ != &doc) {
      finishMerge();
      merging_ = &doc;
      appendMembers(earlier);
    }
    appendMembers(later);
    return {};
  }

  void appendMembers(json::Value object) {
    for (std::size_t i = 0; i < object.size(); ++i) merged_.push_back(object.member(i));
  }

  void finishMerge() {
    if (merging_) merging_->setRoot(merging_->object(merged_));
    merging_ = nullptr;
    merged_.clear();
  }

  Cursor cursor_;
  std::string scratch_;
  json::Document* merging_ = nullptr;  // the document whose repeated objects are in merged_
  std::vector<json::Member> merged_;
};

// Whether a record has a document among its fields: only those keep text to print from,
// and so only their payloads are worth indexing for printing.
template <typename Record>
constexpr bool holdsDocument() {
  for (const Field<Record>& field : Schema<Record>::fields) {
    if (std::holds_alternative<json::Document Record::*>(field.member)) return true;
  }
  return false;
}

// Building values and merging repeated objects allocate in proportion to the payload.
// `cursorOver` makes the cursor once the text is known to be valid.
template <typename Record, typename CursorOver>
Error decodeText(std::string_view text, Record& out, Indexing indexing, CursorOver cursorOver) {
  return catchingOutOfMemory([&] {
    TextStats stats;
    if (Error e = validate(text, stats, payloadDepthLimit<Record>, indexing)) return e;
    return Decoder(cursorOver(stats)).top(out);
  });
}

// Holding nothing to write, for rows that leave the key out then.
bool isEmpty(const std::string& value) { return value.empty(); }
bool isEmpty(std::int64_t value) { return value == 0; }
bool isEmpty(bool value) { return !value; }
// A value kept in its text is never empty, and asking its size would build it.
bool isEmpty(const json::Document& value) {
  json::Value root = value.root();
  return !textSourceOf(raw(root)) && (root.kind() != json::Kind::Object || root.size() == 0);
}
bool isEmpty(const std::optional<ResponseError>& value) { return !value; }

template <typename Record>
void encodeRecord(const Record& record, Encoder& w);

void encodeValue(const std::string& value, Encoder& w) { w.text(value); }
void encodeValue(std::int64_t value, Encoder& w) { w.integer(value); }
void encodeValue(bool value, Encoder& w) { w.boolean(value); }
// A value that cannot be written stays the encoder's error, reported when it finishes.
void encodeValue(const json::Document& value, Encoder& w) { (void)w.value(value.root()); }
void encodeValue(const std::optional<ResponseError>& value, Encoder& w) {
  if (value) {
    encodeRecord(*value, w);
  } else {
    (void)w.value(json::Value());  // null, which reads back as absent
  }
}

// The record's keys in schema order, each row left out where it says so.
template <typename Record>
void encodeRecord(const Record& record, Encoder& w) {
  w.beginObject();
  for (const Field<Record>& field : Schema<Record>::fields) {
    std::visit(
        [&](auto member) {
          const auto& value = record.*member;
          if (field.written == Written::unlessEmpty && isEmpty(value)) return;
          w.key(field.key);
          encodeValue(value, w);
        },
        field.member);
  }
  w.endObject();
}

}  // namespace

// Running out of memory throws, for the frame writer to report.
template <typename Record>
Error encode(const Record& message, std::string& out) {
  Encoder w(out, json::wireStyle);
  encodeRecord(message, w);
  return w.error();
}

template <typename Record>
Error decode(std::string_view payload, Record& out) {
  return decodeText(payload, out, Indexing::none, [&](const TextStats& stats) { return Cursor(payload, stats); });
}

template <typename Record>
Error decode(const std::shared_ptr<char>& payload, std::size_t size, Record& out) {
  constexpr Indexing indexing = holdsDocument<Record>() ? Indexing::forPrinting : Indexing::none;
  return decodeText({payload.get(), size}, out, indexing,
                    [&](const TextStats& stats) { return Cursor(payload, size, stats); });
}

template <typename Record>
Error decode(const std::shared_ptr<char>& payload, std::size_t size, const TextStats& validated, Record& out) {
  return catchingOutOfMemory([&] { return Decoder(Cursor(payload, size, validated)).top(out); });
}

// The records that travel in frames.
template Error encode(const handshakeHello&, std::string&);
template Error encode(const handshakeAck&, std::string&);
template Error encode(const request&, std::string&);
template Error encode(const Response&, std::string&);
template Error decode(std::string_view, handshakeHello&);
template Error decode(std::string_view, handshakeAck&);
template Error decode(std::string_view, request&);
template Error decode(std::string_view, Response&);
template Error decode(const std::shared_ptr<char>&, std::size_t, handshakeHello&);
template Error decode(const std::shared_ptr<char>&, std::size_t, handshakeAck&);
template Error decode(const std::shared_ptr<char>&, std::size_t, request&);
template Error decode(const std::shared_ptr<char>&, std::size_t, Response&);
template Error decode(const std::shared_ptr<char>&, std::size_t, const TextStats&, handshakeHello&);
template Error decode(const std::shared_ptr<char>&, std::size_t, const TextStats&, handshakeAck&);
template Error decode(const std::shared_ptr<char>&, std::size_t, const TextStats&, request&);
template Error decode(const std::shared_ptr<char>&, std::size_t, const TextStats&, Response&);

}  // namespace runnerclient::detail

namespace runnerclient {

Error writeResponse(const Response& response, json::Style style, std::string& out) {
  return detail::catchingOutOfMemory([&] {
    detail::Encoder w(out, style);
    detail::encodeRecord(response, w);
    return w.finish();
  });
}

Error writeResponse(const Response& response, json::Style style, Writer& out, std::string_view trailer) {
  return detail::catchingOutOfMemory([&] {
    std::string buffer;
    detail::Encoder w(buffer, style, &out);
    detail::encodeRecord(response, w);
    return w.finish(trailer);
  });
}

}  // namespace runnerclient
