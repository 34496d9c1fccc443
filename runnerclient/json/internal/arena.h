// Where a document's values live: the arena and the assembler that builds containers
// into it, in the layouts value_layout.h describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "runnerclient/json.h"
#include "runnerclient/json/internal/value_layout.h"

namespace runnerclient::detail {

class TextSource;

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
  // Keeps a value still in its text alive, for the values that stand for it.
  void keep(std::shared_ptr<const TextSource> source) { sources_.push_back(std::move(source)); }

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
  std::vector<std::shared_ptr<const TextSource>> sources_;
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

// Bytes held by a document's storage, for memory accounting in tests and benchmarks.
inline std::size_t bytesAllocated(const json::Document& d) { return Access::arena(d).bytesAllocated(); }

// Hands a large block to transparent huge pages where the system has them: first
// touches of fresh memory are the dominant cost of big documents and outputs.
void adviseHugePages(void* begin, std::size_t size);

}  // namespace runnerclient::detail
