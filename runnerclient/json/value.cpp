/*
 * Reads, compares and builds JSON values held as 64-bit words: a number is its double's own bits,
 * and other kinds carry a tag in the top 16 bits. A word can also stand for a value still in its
 * source text, which the container accessors turn into a built one through built(). A Document
 * supplies the arena where new strings, arrays and objects are stored, so a value stays usable
 * while the memory behind its word lives.
 */
#include <bit>
#include <utility>
#include <vector>

#include "runnerclient/json/internal/arena.h"
#include "runnerclient/json/internal/text_source.h"
#include "runnerclient/json/internal/value_layout.h"

namespace runnerclient::json {

using namespace detail;

namespace {

// The bits of `v` as built: a value still in its text is built on this first look.
std::uint64_t built(Value v) {
  std::uint64_t bits = raw(v);
  const TextSource* source = textSourceOf(bits);
  return source ? source->built() : bits;
}

}  // namespace

// Text still to be built reports its kind without being built. A word with none of the listed tags
// is a double.
Kind Value::kind() const {
  switch (tagOf(raw(*this))) {
    case tagNull: return Kind::Null;
    case tagFalse:
    case tagTrue: return Kind::Boolean;
    case tagString: return Kind::String;
    case tagArray: return Kind::Array;
    case tagObject:
    case tagFarObject: return Kind::Object;
    case tagText: return textSourceOf(raw(*this))->kind();
    default: return Kind::Number;
  }
}

bool Value::boolean() const { return tagOf(raw(*this)) == tagTrue; }

// Reinterprets the word without looking at its tag, so the caller has to know that kind() is
// Number.
double Value::number() const { return std::bit_cast<double>(raw(*this)); }

std::string_view Value::string() const { return stringAt(pointerOf(raw(*this))); }

// Scalars give 0 here, which lets loops over size() run on them without a check of the kind.
std::size_t Value::size() const {
  std::uint64_t bits = built(*this);
  std::uint16_t tag = tagOf(bits);
  return tag == tagArray || isObject(tag) ? countAt(pointerOf(bits)) : 0;
}

// Neither the kind nor the index is checked: the caller keeps `index` below size().
Value Value::element(std::size_t index) const { return fromRaw(valuesAt(pointerOf(built(*this)))[index]); }

Member Value::member(std::size_t index) const {
  std::uint64_t bits = built(*this);
  return {keyAt(bits, index), fromRaw(valuesAt(pointerOf(bits))[index])};
}

// Binary search, which works because an object's keys are stored in sorted order. With keys a, c,
// e and the key "e", mid is 1, then lo becomes 2 and mid 2 matches. A value that is no object
// starts with hi at 0, so it counts as not found. `found` tells a missing key from a stored value
// that equals the default one.
Value Value::find(std::string_view key, bool* found) const {
  std::size_t lo = 0, hi = kind() == Kind::Object ? size() : 0;
  std::uint64_t bits = built(*this);
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    std::string_view k = keyAt(bits, mid);
    if (k == key) {
      if (found) *found = true;
      return fromRaw(valuesAt(pointerOf(bits))[mid]);
    }
    (k < key ? lo = mid + 1 : hi = mid);
  }
  if (found) *found = false;
  return Value();
}

// Pairs still to be compared wait on a heap stack, so deep nesting does not use up the call stack.
// Numbers compare as doubles: 0 equals -0, and NaN differs even from itself.
bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<Value, Value>> pending{{a, b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x.kind() != y.kind()) return false;
    switch (x.kind()) {
      case Kind::Null: break;
      case Kind::Boolean:
        if (x.boolean() != y.boolean()) return false;
        break;
      case Kind::Number:
        if (x.number() != y.number()) return false;
        break;
      case Kind::String:
        if (x.string() != y.string()) return false;
        break;
      case Kind::Array:
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) pending.emplace_back(x.element(i), y.element(i));
        break;
      case Kind::Object:
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
          // Sorted keys let members be matched by index, whatever order they were given in.
          Member mx = x.member(i), my = y.member(i);
          if (mx.key != my.key) return false;
          pending.emplace_back(mx.value, my.value);
        }
        break;
    }
  }
  return true;
}

Document::Document() : arena_(std::make_unique<Arena>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Value Document::boolean(bool value) { return fromRaw(std::uint64_t{value ? tagTrue : tagFalse} << 48); }

Value Document::number(double value) { return fromRaw(numberBits(value)); }

Value Document::string(std::string_view text) { return fromRaw(tagged(tagString, arena_->string(text))); }

// Copies just the words of the elements. Strings and containers they point to stay where they are,
// so values from another document need copy() first, or that document must outlive this one.
Value Document::array(std::span<const Value> elements) {
  std::vector<std::uint64_t> values;
  values.reserve(elements.size());
  for (Value v : elements) values.push_back(raw(v));
  return fromRaw(arena_->array(values.data(), values.size()));
}

Value Document::object(std::span<const Member> members) {
  std::vector<PendingMember> pending;
  pending.reserve(members.size());
  for (const Member& m : members) pending.push_back({arena_->internKey(m.key), raw(m.value)});
  return fromRaw(arena_->object(pending.data(), pending.size()));
}

Value Document::copy(Value from) {
  // Walks the source depth-first with an explicit stack, so deep values cost heap, not stack.
  struct Frame {
    Value container;
    std::size_t next;
  };
  Assembler assembler(*arena_);
  std::vector<Frame> frames;
  Value v = from;
  for (;;) {
    std::uint64_t done;
    Kind kind = v.kind();
    // A value still in its text is shared, text and all, rather than built and copied.
    const TextSource* source = textSourceOf(raw(v));
    // Empty containers take the other branch: a frame on the stack must have a first child to
    // visit.
    if (!source && (kind == Kind::Array || kind == Kind::Object) && v.size() > 0) {
      kind == Kind::Array ? assembler.openArray(v.size()) : assembler.open(true);
      frames.push_back({v, 0});
    } else {
      // The copied word still points at the source, so the arena takes shared ownership of it.
      if (source) arena_->keep(source->shared_from_this());
      done = source                 ? raw(v)
             : kind == Kind::String ? raw(string(v.string()))
             : kind == Kind::Array  ? arena_->array(nullptr, 0)
             : kind == Kind::Object ? arena_->object(nullptr, 0)
                                    : raw(v);
      // Hands the finished value to its parent and closes each parent that has no children left.
      // For [[1],2], adding 1 closes the inner array, which is added to the outer one; then 2
      // closes that, and add() returns false because nothing is open, so `done` is the whole copy.
      for (;;) {
        if (!assembler.add(done)) return fromRaw(done);
        if (frames.back().next < frames.back().container.size()) break;
        frames.pop_back();
        done = assembler.close();
      }
    }
    Frame& top = frames.back();
    if (top.container.kind() == Kind::Object) {
      Member m = top.container.member(top.next++);
      // The key has to be set before its value is visited, since the value may open containers of
      // its own.
      assembler.setKey(arena_->internKey(m.key));
      v = m.value;
    } else {
      v = top.container.element(top.next++);
    }
  }
}

Document Document::stringObject(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  Document doc;
  std::vector<Member> built;
  built.reserve(members.size());
  for (const auto& [key, text] : members) built.push_back({key, doc.string(text)});
  doc.setRoot(doc.object(built));
  return doc;
}

}  // namespace runnerclient::json
