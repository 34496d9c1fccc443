// The value encoding shared by the reader, the writer and the builders.
//
// A Value is 8 bytes: a finite or infinite double as its own bits, or a tag in the top
// 16 bits (patterns no double takes once NaNs are made canonical) with a 48-bit pointer
// into the document's arena below it. The stored bits are XOR-ed with the null pattern
// so that an all-zero Value is null.
//
// Arena layouts, all reached through that pointer:
//   string: LEB128 byte count, then the bytes
//   array:  8-byte count, then count Values
//   object: 8-byte count, count Values, then count int32 offsets, each from the offset's
//           own address to the member's key (a string); members sorted by key bytes.
//           When a key lies beyond int32 reach (documents over 2 GiB, or keys in a
//           distant chunk), the object is a far one: 8-byte key pointers instead
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runnerclient/json.h"
#include "runnerclient/internal/utf8.h"

namespace runnerclient::json::detail {

inline constexpr std::uint64_t nullPattern = 0xFFF8'0000'0000'0000;
inline constexpr std::uint64_t canonicalNaN = 0x7FF8'0000'0000'0000;
enum Tag : std::uint16_t { tagNull = 0xFFF8, tagFalse, tagTrue, tagString, tagArray, tagObject, tagFarObject };
inline constexpr std::uint64_t pointerMask = (std::uint64_t{1} << 48) - 1;

inline std::uint64_t raw(Value v);
inline Value fromRaw(std::uint64_t bits);

inline std::uint64_t tagged(Tag tag, const void* pointer) {
  return (std::uint64_t{tag} << 48) | (reinterpret_cast<std::uintptr_t>(pointer) & pointerMask);
}
inline std::uint16_t tagOf(std::uint64_t bits) { return static_cast<std::uint16_t>(bits >> 48); }
inline const char* pointerOf(std::uint64_t bits) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(bits & pointerMask));
}
inline std::uint64_t numberBits(double x) {
  return x != x ? canonicalNaN : std::bit_cast<std::uint64_t>(x);
}

// LEB128 length prefixes keep the common short string to one byte of overhead.
inline std::size_t lengthPrefixSize(std::size_t n) {
  std::size_t size = 1;
  while (n >= 0x80) n >>= 7, ++size;
  return size;
}
inline char* putLength(char* p, std::size_t n) {
  while (n >= 0x80) *p++ = static_cast<char>((n & 0x7F) | 0x80), n >>= 7;
  *p++ = static_cast<char>(n);
  return p;
}
inline std::string_view stringAt(const char* p) {
  std::size_t n = 0;
  int shift = 0;
  unsigned char byte;
  do {
    byte = static_cast<unsigned char>(*p++);
    n |= std::size_t{byte & 0x7Fu} << shift;
    shift += 7;
  } while (byte & 0x80);
  return {p, n};
}

inline std::size_t countAt(const char* p) {
  std::uint64_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}
inline const std::uint64_t* valuesAt(const char* p) { return reinterpret_cast<const std::uint64_t*>(p + 8); }
inline bool isObject(std::uint16_t tag) { return tag == tagObject || tag == tagFarObject; }
// The key of member `index` of the object `bits`.
inline std::string_view keyAt(std::uint64_t bits, std::size_t index) {
  const char* p = pointerOf(bits);
  const char* keys = p + 8 + 8 * countAt(p);
  if (tagOf(bits) == tagFarObject) {
    const char* key;
    std::memcpy(&key, keys + sizeof key * index, sizeof key);
    return stringAt(key);
  }
  std::int32_t offset;
  std::memcpy(&offset, keys + sizeof offset * index, sizeof offset);
  return stringAt(keys + sizeof offset * index + offset);
}

// A member while its object is being assembled: the key is an arena string.
struct PendingMember {
  const char* key;
  std::uint64_t value;
};

// Bump allocation in chunks owned by a Document, plus the table that interns keys so
// that records repeating the same keys store each key once.
class Arena {
 public:
  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  char* allocate(std::size_t size, std::size_t align) {
    std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(next_) + align - 1) & ~(align - 1);
    if (next_ == nullptr || at + size > reinterpret_cast<std::uintptr_t>(end_)) return allocateSlow(size, align);
    next_ = reinterpret_cast<char*>(at + size);
    return reinterpret_cast<char*>(at);
  }
  // Makes at least `size` bytes available in one piece, so a build that knows its
  // bound takes one chunk; `trim` gives back what it did not use.
  void reserve(std::size_t size);
  void trim();
  // Room for writing up to `size` bytes in place; `commit` then keeps what was written.
  char* scratch(std::size_t size) {
    if (next_ == nullptr || size > static_cast<std::size_t>(end_ - next_)) reserve(size);
    return next_;
  }
  void commit(char* end) { next_ = end; }

  const char* string(std::string_view text);
  const char* internKey(std::string_view key);
  std::uint64_t array(const std::uint64_t* values, std::size_t count);
  // Sorts, drops earlier duplicates, and stores. `members` is reordered.
  std::uint64_t object(PendingMember* members, std::size_t count);

  std::size_t bytesAllocated() const;

  // Keeps a received text alive, for strings left where they were received.
  void keep(const std::shared_ptr<char>& text) {
    if (texts_.empty() || texts_.back() != text) texts_.push_back(text);
  }

 private:
  struct Chunk {
    char* base;
    std::size_t size;
    bool mapped;
  };
  struct InternSlot {
    std::uint64_t hash;
    const char* key;
  };
  char* allocateSlow(std::size_t size, std::size_t align);
  void addChunk(std::size_t size);

  std::vector<Chunk> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t chunkBytes_ = 0;
  std::vector<InternSlot> interned_;
  std::size_t internedCount_ = 0;
  std::vector<std::shared_ptr<char>> texts_;
};

// Builds nested containers bottom-up, so nesting depth costs heap, never call stack.
// An array whose size is known ahead is stored in place as its elements come; other
// arrays' elements, and members of objects (which are sorted when they close), wait on
// shared stacks until their container closes.
class Assembler {
 public:
  explicit Assembler(Arena& arena) : arena_(arena) {}
  void open(bool object) { open_.push_back({object, object ? members_.size() : values_.size(), nullptr}); }
  // Opens an array of exactly `size` > 0 elements.
  void openArray(std::size_t size) {
    char* p = arena_.allocate(8 + 8 * size, 8);
    std::uint64_t n = size;
    std::memcpy(p, &n, 8);
    open_.push_back({false, 0, reinterpret_cast<std::uint64_t*>(p + 8)});
  }
  bool inObject() const { return open_.back().object; }
  // The key of the next value in the innermost object.
  void setKey(const char* key) { members_.push_back({key, 0}); }
  // Adds a finished value to the innermost container; false when none is open.
  bool add(std::uint64_t value) {
    if (open_.empty()) return false;
    Open& top = open_.back();
    if (top.object) {
      members_.back().value = value;
    } else if (top.slots) {
      top.slots[top.start++] = value;
    } else {
      values_.push_back(value);
    }
    return true;
  }
  std::uint64_t close() {
    Open top = open_.back();
    open_.pop_back();
    if (top.object) {
      std::uint64_t v = arena_.object(members_.data() + top.start, members_.size() - top.start);
      members_.resize(top.start);
      return v;
    }
    if (top.slots) return tagged(tagArray, reinterpret_cast<const char*>(top.slots) - 8);
    std::uint64_t v = arena_.array(values_.data() + top.start, values_.size() - top.start);
    values_.resize(top.start);
    return v;
  }

 private:
  struct Open {
    bool object;
    std::size_t start;        // on the shared stack; for an array stored in place, elements so far
    std::uint64_t* slots;     // an array stored in place
  };
  Arena& arena_;
  std::vector<Open> open_;
  std::vector<std::uint64_t> values_;
  std::vector<PendingMember> members_;
};

// Eight bytes at a time: which bytes equal `c`, or are below `c` (c <= 0x80). Only the
// lowest flagged byte is exact, which is all the scanners ask for.
static_assert(std::endian::native == std::endian::little);
inline constexpr std::uint64_t byteOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t byteHighs = 0x8080808080808080ull;
inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline std::uint64_t bytesEqual(std::uint64_t w, unsigned char c) {
  std::uint64_t x = w ^ (byteOnes * c);
  return (x - byteOnes) & ~x & byteHighs;
}
inline std::uint64_t bytesBelow(std::uint64_t w, unsigned char c) { return (w - byteOnes * c) & ~w & byteHighs; }
inline std::size_t firstFlagged(std::uint64_t mask) { return static_cast<std::size_t>(std::countr_zero(mask)) / 8; }

// Lets the reader and the writer reach private parts of Value and Document.
struct Access {
  static std::uint64_t bits(Value v) { return v.bits_; }
  static Value value(std::uint64_t bits) {
    Value v;
    v.bits_ = bits;
    return v;
  }
  static Arena& arena(Document& d) { return *d.arena_; }
  static const Arena& arena(const Document& d) { return *d.arena_; }
};

// Bytes held by a document's storage, for memory accounting in tests and benchmarks.
inline std::size_t bytesAllocated(const Document& d) { return Access::arena(d).bytesAllocated(); }

inline std::uint64_t raw(Value v) { return Access::bits(v) ^ nullPattern; }
inline Value fromRaw(std::uint64_t bits) { return Access::value(bits ^ nullPattern); }

// Hands a large block to transparent huge pages where the system has them: first
// touches of fresh memory are the dominant cost of big documents and outputs.
void adviseHugePages(void* begin, std::size_t size);

// Strings this long (in the text) may need more room for their length prefix than
// their quotes leave, so they are copied rather than stored in place.
inline constexpr std::size_t longString = 16382;

// What the validator learnt, for sizing the arena before building.
struct TextStats {
  std::size_t containers = 0;
  std::size_t members = 0;
  std::size_t elements = 0;
  std::size_t strings = 0;
  std::size_t stringBytes = 0;
  std::size_t keyBytes = 0;  // the part of stringBytes in keys (one key per member)
  std::size_t longStringBytes = 0;  // the part in strings too long to stay in place
  // Elements of every array, in the order the arrays open, so that arrays are built in
  // place instead of being gathered first (which would double their memory). Kept for
  // texts up to 4 GiB, where a size fits in 32 bits.
  std::vector<std::uint32_t> sizes;
  // With `inPlace`, string values stay in the text and only keys need room.
  std::size_t arenaBound(bool inPlace) const;
};

inline constexpr std::size_t maxDepth = 10000;

// Checks the grammar of the whole text: one value, whitespace around it, nesting at
// most `depthLimit` deep. Fills `stats` on success.
Error validate(std::string_view text, TextStats& stats, std::size_t depthLimit = maxDepth);

// Reads validated text. Nothing here fails on grammar; only numbers beyond the double
// range do, described as "json: cannot unmarshal number X into a double" + `where`.
//
// Given the text's owner, built documents share it and their strings stay in it: each
// string is rewritten in place, over its own quotes, as an arena string (length
// prefix, then bytes). Only text the cursor has passed is rewritten, and it never
// looks back.
class Cursor {
 public:
  Cursor(std::string_view text, const TextStats& stats)
      : text_(text), arenaBound_(stats.arenaBound(false)), sizes_(stats.sizes) {}
  Cursor(const std::shared_ptr<char>& text, std::size_t size, const TextStats& stats)
      : text_(text.get(), size), owner_(text), arenaBound_(stats.arenaBound(true)), sizes_(stats.sizes) {}
  std::size_t position() const { return pos_; }
  char peek() {
    skipSpace();
    return text_[pos_];
  }
  void advance() { ++pos_; }
  // Decodes the string starting here; the view may point into `scratch`.
  std::string_view string(std::string& scratch);
  std::string_view numberText();
  // Moves past the '{' or '[' here, which the caller reads itself.
  void enterContainer() {
    opened_ += text_[pos_] == '[';
    ++pos_;
  }
  void skipValue();
  // Builds the value starting here into `doc`'s arena.
  Error build(Document& doc, Value& out, std::string_view where);

 private:
  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) ++pos_;
  }
  // The string value starting here, stored in place when the text is owned.
  const char* stringValue(Arena& arena, std::string& scratch);
  std::string_view text_;
  std::shared_ptr<char> owner_;
  std::size_t arenaBound_;
  const std::vector<std::uint32_t>& sizes_;
  std::size_t opened_ = 0;  // arrays passed so far: the index of the next one's size
  std::size_t pos_ = 0;
};

// Writes `value` as if it stood `depth` levels deep (for values inside records).
Error writeAt(Value value, Style style, std::size_t depth, std::string& out);

// The kind word of the value starting with `c`, as wrong-kind descriptions name it.
std::string_view kindWord(char c);

// "json: cannot unmarshal number 1e400 into a double" + where, or empty when `text`
// reads as a finite double into `out`.
Error readNumber(std::string_view text, double& out, std::string_view where);

}  // namespace runnerclient::json::detail
