// JSON values, the reader and the writer.
//
// A Document owns every value in it; a Value is a small handle that stays valid while
// its Document lives. Objects hold their members sorted by the bytes of their keys,
// each key once (a later duplicate replaces the earlier one), so writing them in order
// needs no further sorting. Once read, every number is a double.
//
// A non-empty object or array that is read (by parse, parseObject, or the client from a
// response) stays in the text it came in until something looks inside it: writing it
// reads that text directly, byte for byte as writing the value would, without building
// it. The first look inside (size, element, member, find, ==) builds it, once,
// whichever thread comes first; Document::copy shares the text instead.
//
// Whatever here returns an Error returns running out of memory as one too ("cannot
// allocate memory"); the builders throw std::bad_alloc, as the standard containers do,
// and so does that first look inside a value read from text.
#pragma once

#include "runnerclient/cxx20.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "runnerclient/error.h"
#include "runnerclient/writer.h"

namespace runnerclient::detail {
struct Access;
class Arena;
}  // namespace runnerclient::detail

namespace runnerclient::json {

enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

struct Member;

class Value {
 public:
  Value() = default;  // null

  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }

  bool boolean() const;          // requires Kind::Boolean
  double number() const;         // requires Kind::Number
  std::string_view string() const;  // requires Kind::String

  // Elements of an array or members of an object; 0 for every other kind.
  std::size_t size() const;
  Value element(std::size_t index) const;   // requires Kind::Array
  Member member(std::size_t index) const;   // requires Kind::Object; ascending key order
  // The member value with this key, or a null Value with `found` false.
  Value find(std::string_view key, bool* found = nullptr) const;

  // Deep equality; numbers compare as doubles (so -0 == 0, as JSON readers see it).
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend struct detail::Access;
  std::uint64_t bits_ = 0;
};
bool operator==(const Value& a, const Value& b);

struct Member {
  std::string_view key;
  Value value;
};

// Owns values. Movable, not copyable; moving keeps every Value handle valid.
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  Value root() const { return root_; }
  void setRoot(Value value) { root_ = value; }

  // Builders copy what they are given into this document. Values passed in must
  // belong to this document (use `copy` for values of another one).
  static Value null() { return Value(); }
  static Value boolean(bool value);
  static Value number(double value);  // NaN and infinities are kept; writing them fails
  Value string(std::string_view text);  // bytes as given; the writer repairs invalid UTF-8
  Value array(std::span<const Value> elements);
  Value object(std::span<const Member> members);  // sorted here; a later duplicate key wins
  Value copy(Value fromAnyDocument);

  // An object with text values, e.g. {{"id", "api"}, {"reason", "manual"}}.
  static Document stringObject(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

 private:
  friend struct detail::Access;
  std::unique_ptr<detail::Arena> arena_;
  Value root_;
};

// Reads `text` as exactly one JSON value, optionally surrounded by whitespace. The
// whole text is checked before anything is stored. Failures carry the reader's exact
// descriptions ("invalid character 'x' looking for beginning of value", "unexpected end
// of JSON input", "json: cannot unmarshal number 1e400 into ...").
Error parse(std::string_view text, Document& out);

// Like parse, but the value must be an object or null (null leaves a null root).
// Any other kind fails with "json: cannot unmarshal KIND into " followed by `target`.
Error parseObject(std::string_view text, std::string_view target, Document& out);
// Like that, but a container read stays in `text` itself instead of a copy of it:
// `keeper` keeps those bytes alive and unchanged while any value read from them lives,
// or is empty when they outlive every such value anyway (a program's arguments).
Error parseObject(std::string_view text, std::shared_ptr<const void> keeper, std::string_view target,
                  Document& out);

// How text is laid out. The wire form is compact and escapes "<", ">" and "&";
// the form printed for people may indent and leaves them as they are.
struct Style {
  bool indent = false;
  bool escapeHTML = true;
};
inline constexpr Style wireStyle{false, true};

// Appends `value` to `out`. Fails with "json: unsupported value: NaN" (or +Inf, -Inf)
// when a number cannot be written; `out` then holds an unspecified prefix.
Error write(Value value, Style style, std::string& out);

// Hands `value` and then `trailer` to `out` in pieces of about a MiB, the trailer
// ending the last one: a small value arrives in a single call, a large one needs only
// a bounded buffer. A NaN or infinity fails as above, possibly after earlier pieces
// went out (values read from JSON never hold them).
Error write(Value value, Style style, Writer& out, std::string_view trailer = {});

}  // namespace runnerclient::json
