// What printing straight from received text needs to know that the text does not say
// at once: the order an object's members are printed in, and where to find that order
// for each object inside another value. The validator records it as it checks the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace runnerclient::detail {

// Blocks of 32-bit words, one per container that needs one, each written when its
// container closes (so the outermost comes last); a reference is a block's first word.
//   object: member count, the offset just past its '}', then per member in printing
//           order (key bytes ascending, a repeated key keeping its last value) the
//           offset of its key, followed by a reference when its value is a non-empty
//           container.
//   array:  a reference for each non-empty container among its elements, in order.
// Every non-empty object has a block; an array has one only when some element needs
// one, and is `none` otherwise. Offsets are into the whole text, so it stays below 4 GiB.
// The index's words: a small index on the heap; a large one in a window of its own that
// grows without copies where the system can move pages (see payload_window.h), or, when
// no window can be had, on the heap still.
class IndexWords {
 public:
  IndexWords() = default;
  ~IndexWords();
  IndexWords(const IndexWords&) = delete;
  IndexWords& operator=(const IndexWords&) = delete;

  void push_back(std::uint32_t word) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = word;
  }
  // Room for up to `n` more words, written from the returned pointer on; `keep` then
  // says where they end.
  std::uint32_t* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(size_ + n);
    return data_ + size_;
  }
  void keep(const std::uint32_t* end) { size_ = static_cast<std::size_t>(end - data_); }
  std::uint32_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  void swap(IndexWords& other) noexcept;

 private:
  void grow(std::size_t needed);  // throws std::bad_alloc when memory runs out
  std::uint32_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool windowed_ = false;
  // Left unset as it grows: every word is written before it is read.
  std::unique_ptr<std::uint32_t[]> heap_;
};

// Text between the marked starts of one array's elements: where printing a large array
// can be split. Tests lower it so that small texts are split too.
inline std::size_t elementMarkSpacing = std::size_t{128} << 10;

// Where an element of a large array starts, and how many of the array's references come
// before it: enough to print the array from there on.
struct ElementMark {
  std::uint32_t at;
  std::uint32_t referencesBefore;
};

class TextIndex {
 public:
  static constexpr std::uint32_t none = UINT32_MAX;
  // Marks a reference into the second words, those of the part of a large text validated
  // on another thread: spliced in, they need no shifting. Texts that split stay below
  // 2 GiB, so offsets never reach this bit and a flagged reference is never `none`.
  static constexpr std::uint32_t inSecondWords = std::uint32_t{1} << 31;

  const std::uint32_t* block(std::uint32_t reference) const {
    return reference & inSecondWords ? secondWords_.data() + (reference & ~inSecondWords) : words_.data() + reference;
  }
  // The reference of the top-level value, or of a container that is a member of a
  // top-level object, by where it starts; `none` for any other value.
  std::uint32_t referenceAt(std::size_t start) const;
  std::size_t rootStart() const { return rootStart_; }
  bool hasMarks() const { return !markedArrays_.empty(); }
  // The marks of the array that starts at text[start], in text order and at least
  // elementMarkSpacing apart; none for most arrays.
  std::span<const ElementMark> marksOf(std::size_t start) const;

 private:
  friend class TextIndexBuilder;
  struct MarkedArray {
    std::uint32_t start;
    std::uint32_t first;  // of its marks on marks_
    std::uint32_t count;
  };
  IndexWords words_;
  IndexWords secondWords_;
  std::size_t rootStart_ = 0;
  std::uint32_t root_ = none;
  // (start, reference) of the containers that are members of a top-level object.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> members_;
  std::vector<ElementMark> marks_;
  std::vector<MarkedArray> markedArrays_;  // by start
};

// Fills a TextIndex from what a pass over valid text meets: a non-empty container
// opening, an object's key, and that container closing. Scalars and empty containers
// need nothing. Inside an array, a container's start is marked every elementMarkSpacing
// bytes of the array's text.
//
// A builder may also start inside an array it never saw open, at one of its elements,
// and record the elements from there on: the later part of a large text, validated on
// another thread. It writes the second words, its references flagged, and its elements'
// references and marks wait to be spliced into the array's where the first part's
// builder meets that element.
class TextIndexBuilder {
 public:
  TextIndexBuilder(std::string_view text, TextIndex& index);
  struct InsideArray {
    std::size_t element;  // where the first element recorded starts
  };
  TextIndexBuilder(std::string_view text, TextIndex& index, InsideArray from);

  void open(std::size_t at, bool object) {
    if (!open_.empty() && !open_.back().object && at - open_.back().lastMark >= elementMarkSpacing) mark(open_.back(), at);
    open_.push_back({object, at, members_.size(), references_.size(), marks_.size(), at});
  }
  // The key from its opening quote at `at` to its closing one at `end`; `plain` when its
  // bytes are the ones it decodes to.
  void key(std::size_t at, std::size_t end, bool plain) {
    members_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end - at - 1), plain, false, TextIndex::none});
  }
  // The innermost container closes just before `end`.
  void close(std::size_t end);
  // More of the text has arrived: it is now `text`.
  void grown(std::string_view text) { text_ = text; }
  // The innermost container is an array, at the element where `tail` (built inside an
  // array, back at that level, into `tailIndex`) started: takes over what it recorded.
  void splice(TextIndexBuilder& tail, TextIndex& tailIndex);

 private:
  // A member of an object still open.
  struct PendingMember {
    std::uint32_t key;     // its opening quote
    std::uint32_t length;  // of its bytes between the quotes
    bool plain;            // the key's bytes are its decoded bytes
    bool container;        // the value is a non-empty container, whose reference follows
    std::uint32_t reference;
  };
  struct Open {
    bool object;
    std::size_t start;       // its opening bracket
    std::size_t members;     // where its members start on members_
    std::size_t references;  // where its elements' references start on references_
    std::size_t marks;       // where its elements' marks start on marks_
    std::size_t lastMark;    // the array's start or its last marked element's
  };
  // A key as objects are ordered: its first eight bytes as a big-endian number settle
  // most comparisons; the member's place in the text breaks ties, so equal keys end up
  // in text order with the one that counts last.
  struct SortKey {
    std::uint64_t prefix;
    std::string_view bytes;
    std::uint32_t member;
  };
  // A key of an object whose order is cached.
  struct CachedKey {
    std::uint32_t key;     // its opening quote in the text
    std::uint32_t length;  // of its bytes between the quotes
    std::uint64_t head;    // its first eight bytes, zeros after its end
    std::uint64_t mask;    // the bits of head that the key fills
  };
  // The printing order last worked out for objects of one shape: records in a listing
  // repeat the keys of an earlier one byte for byte, and then their order is the same
  // without sorting again.
  struct CachedOrder {
    std::vector<CachedKey> keys;       // the cached object's
    std::vector<std::uint32_t> order;  // the members printed, in printing order
  };
  static constexpr std::size_t cachedShapes = 64;  // a power of two
  // Objects with more members than this are sorted every time: few such repeat.
  static constexpr std::size_t largestCached = 64;

  std::uint32_t writeObject(const Open& top, std::size_t end);
  // The slot of the cache an object with these members would be kept in.
  std::size_t shapeOf(const PendingMember* members, std::size_t count) const;
  bool sameKeys(const CachedOrder& cached, const PendingMember* members, std::size_t count) const;
  void sortKeys(const PendingMember* members, std::size_t count, std::vector<std::uint32_t>& order);
  std::uint32_t writeArray(const Open& top);
  void mark(Open& array, std::size_t at);
  void keepMarks(const Open& array);
  std::string_view keyText(const PendingMember& m) const { return text_.substr(m.key + 1, m.length); }

  std::string_view text_;
  TextIndex& index_;
  IndexWords& words_;            // where blocks go
  std::uint32_t flag_ = 0;       // on every reference to them
  std::vector<Open> open_;
  std::vector<PendingMember> members_;
  std::vector<std::uint32_t> references_;
  std::vector<ElementMark> marks_;
  std::vector<SortKey> keys_;
  CachedOrder cache_[cachedShapes];
  std::vector<std::uint32_t> order_;
  std::string decoded_;
  std::vector<std::size_t> decodedStarts_;
};

}  // namespace runnerclient::detail
