// A plain twin of the JSON reader and writer, to check the fast ones against. It reads
// by recursive descent and writes one character at a time, straight from the rules:
// slow, short and easy to check by eye. Failures are their texts ("" for none).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runnerclient/json.h"

namespace reference_json {

enum class Kind { Null, Boolean, Number, String, Array, Object };

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> elements;
  std::vector<Member> members;  // as given: any order, keys may repeat
};

struct Member {
  std::string key;
  Value value;
};

// An object's members as they are written: ascending by the unsigned values of the
// keys' bytes, a repeated key keeping its last value.
std::vector<const Member*> orderedMembers(const Value& object);

// Same kind and content, objects compared as ordered above, numbers bit for bit (any
// NaN equals any other).
bool identical(const Value& a, const Value& b);

// Appends `value` laid out in `style`; fails on NaN and the infinities.
std::string write(const Value& value, runnerclient::json::Style style, std::string& out);

// Exactly one value, whitespace around it; nesting at most 10000 deep.
std::string read(std::string_view text, Value& out);

// Like read, but the value must be an object or null.
std::string readObject(std::string_view text, std::string_view target, Value& out);

}  // namespace reference_json
