/*
 * Puts an object's members in their written order and compares value trees. The comparison walks
 * both trees together and stops at the first difference; objects go through the ordering first, so
 * neither member order nor overridden duplicates count.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "support/reference_json.h"

namespace reference_json {

std::vector<const Member*> orderedMembers(const Value& object) {
  // Plain char may be signed, which would sort 0xFF before 'a'.
  auto byBytes = [](const Member* a, const Member* b) {
    return std::lexicographical_compare(a->key.begin(), a->key.end(), b->key.begin(), b->key.end(),
                                        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
  };
  // Latest first, so that the stable sort puts the winner of each key in front.
  std::vector<const Member*> members;
  // The pointers lead into `object`, which must outlive the result unchanged.
  for (auto m = object.members.rbegin(); m != object.members.rend(); ++m) members.push_back(&*m);
  std::stable_sort(members.begin(), members.end(), byBytes);
  auto sameKey = [](const Member* a, const Member* b) { return a->key == b->key; };
  // Keeps the first of each run: a:1, b:2, a:3 is reversed and sorted to a:3, a:1, b:2, leaving
  // a:3, b:2.
  members.erase(std::unique(members.begin(), members.end(), sameKey), members.end());
  return members;
}

namespace {

bool identicalObjects(const Value& a, const Value& b) {
  std::vector<const Member*> left = orderedMembers(a), right = orderedMembers(b);
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i]->key != right[i]->key || !identical(left[i]->value, right[i]->value)) return false;
  }
  return true;
}

}  // namespace

bool identical(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::Null: return true;
    case Kind::Boolean: return a.boolean == b.boolean;
    case Kind::Number:
      // Comparing bits tells 0.0 from -0.0, which == would call equal.
      return (std::isnan(a.number) && std::isnan(b.number)) ||
             std::bit_cast<std::uint64_t>(a.number) == std::bit_cast<std::uint64_t>(b.number);
    case Kind::String: return a.text == b.text;
    case Kind::Array:
      if (a.elements.size() != b.elements.size()) return false;
      for (std::size_t i = 0; i < a.elements.size(); ++i) {
        if (!identical(a.elements[i], b.elements[i])) return false;
      }
      return true;
    case Kind::Object: return identicalObjects(a, b);
  }
  return false;
}

}  // namespace reference_json
