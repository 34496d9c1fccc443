/*
 * Converts JSON values between the runner client's document form and the reference form, in both
 * directions, so that the two can be compared or fed from each other. Both directions recurse once
 * per level of nesting and keep the order of elements and members.
 */
#include "support/json_conversion.h"

#include <vector>

namespace testing_support {

using runnerclient::json::Document;
using runnerclient::json::Kind;

runnerclient::json::Value toDocument(const reference_json::Value& value, Document& doc) {
  switch (value.kind) {
    case reference_json::Kind::Null: return Document::null();
    case reference_json::Kind::Boolean: return Document::boolean(value.boolean);
    case reference_json::Kind::Number: return Document::number(value.number);
    case reference_json::Kind::String: return doc.string(value.text);
    case reference_json::Kind::Array: {
      std::vector<runnerclient::json::Value> elements;
      // Children are built first, in the same document, and then gathered into their parent.
      for (const reference_json::Value& e : value.elements) elements.push_back(toDocument(e, doc));
      return doc.array(elements);
    }
    case reference_json::Kind::Object: {
      std::vector<runnerclient::json::Member> members;
      for (const reference_json::Member& m : value.members) members.push_back({m.key, toDocument(m.value, doc)});
      return doc.object(members);
    }
  }
  // Reached only if `kind` holds none of the six values above.
  return Document::null();
}

namespace {

// Fills `out` in place, so that each level of nesting costs a small frame.
void fill(runnerclient::json::Value value, reference_json::Value& out) {
  switch (value.kind()) {
    // Writes nothing, and so relies on a new reference value being null already.
    case Kind::Null: break;
    case Kind::Boolean:
      out.kind = reference_json::Kind::Boolean;
      out.boolean = value.boolean();
      break;
    case Kind::Number:
      out.kind = reference_json::Kind::Number;
      out.number = value.number();
      break;
    case Kind::String:
      out.kind = reference_json::Kind::String;
      out.text = value.string();
      break;
    case Kind::Array:
      out.kind = reference_json::Kind::Array;
      for (std::size_t i = 0; i < value.size(); ++i) fill(value.element(i), out.elements.emplace_back());
      break;
    case Kind::Object:
      out.kind = reference_json::Kind::Object;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // The reference stays good through the recursive call, which adds only to the member's own
        // value; the next emplace_back may move the members, but by then it is no longer used.
        reference_json::Member& m = out.members.emplace_back();
        m.key = value.member(i).key;
        fill(value.member(i).value, m.value);
      }
      break;
  }
}

}  // namespace

reference_json::Value fromDocument(runnerclient::json::Value value) {
  reference_json::Value out;
  fill(value, out);
  return out;
}

}  // namespace testing_support
