#include "runnerclient/json/internal/text_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "runnerclient/json/internal/payload_window.h"
#include "runnerclient/json/internal/string_content.h"
#include "runnerclient/json/internal/scan.h"

namespace runnerclient::detail {
namespace {

// The first eight bytes of `bytes`, zeros after its end, as they lie in memory. A key
// in the text is followed by at least its closing quote, so a word that starts in it
// may be read whole while it ends within `readable`.
std::uint64_t headOf(std::string_view bytes, const char* readable) {
  std::uint64_t word = 0;
  if (bytes.data() + 8 <= readable) {
    word = load8(bytes.data());
  } else {
    std::memcpy(&word, bytes.data(), std::min<std::size_t>(bytes.size(), 8));
  }
  if (bytes.size() < 8) word &= (std::uint64_t{1} << (8 * bytes.size())) - 1;
  return word;
}

// The same as a big-endian number, which orders as the bytes do.
std::uint64_t prefixOf(std::string_view bytes, const char* readable) {
  std::uint64_t word = headOf(bytes, readable);
  std::uint64_t prefix = 0;
  for (int k = 0; k < 8; ++k, word >>= 8) prefix = prefix << 8 | (word & 0xFF);
  return prefix;
}

// Whether a[0, n) and b[0, n) hold the same bytes, a word at a time: keys are short,
// and a word that starts in one may be read whole while it ends within `readable`.
bool sameBytes(const char* a, const char* b, std::size_t n, const char* readable) {
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    if (load8(a) != load8(b)) return false;
  }
  if (n == 0) return true;
  if (a + 8 <= readable && b + 8 <= readable) return ((load8(a) ^ load8(b)) << (64 - 8 * n)) == 0;
  return std::memcmp(a, b, n) == 0;
}

template <typename Key>
int compareKeys(const Key& a, const Key& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  return a.bytes.compare(b.bytes);
}

template <typename Key>
bool before(const Key& a, const Key& b) {
  int order = compareKeys(a, b);
  return order != 0 ? order < 0 : a.member < b.member;
}

// Records are small: an insertion sort beats the general one there.
constexpr std::size_t smallObject = 32;

// Indexes from this size on get a window of their own.
constexpr std::size_t windowFrom = std::size_t{256} << 10;

}  // namespace

IndexWords::~IndexWords() {
  if (windowed_) unmapWindow(reinterpret_cast<char*>(data_), capacity_ * sizeof(std::uint32_t));
}

void IndexWords::grow(std::size_t needed) {
  std::size_t capacity = std::max({needed, 2 * capacity_, std::size_t{1} << 10});
  char* grown = nullptr;
  if (!windowed_ && capacity * sizeof(std::uint32_t) >= windowFrom) {
    // Off the heap into a window of its own: small texts, a frame's envelope say, cost
    // no mapping.
    grown = mapWindow(capacity * sizeof(std::uint32_t));
    windowed_ = grown != nullptr;  // without a window, the heap goes on
    if (windowed_) {
      if (size_ > 0) std::memcpy(grown, data_, size_ * sizeof(std::uint32_t));
      heap_.reset();
    }
  } else if (windowed_) {
    grown = growWindow(reinterpret_cast<char*>(data_), capacity_ * sizeof(std::uint32_t), capacity * sizeof(std::uint32_t),
                       hostWindowGrowth);
  }
  if (!windowed_) {
    std::unique_ptr<std::uint32_t[]> heap(new std::uint32_t[capacity]);
    if (size_ > 0) std::memcpy(heap.get(), data_, size_ * sizeof(std::uint32_t));
    heap_ = std::move(heap);
    grown = reinterpret_cast<char*>(heap_.get());
  }
  if (grown == nullptr) throw std::bad_alloc();
  data_ = reinterpret_cast<std::uint32_t*>(grown);
  capacity_ = capacity;
}

std::uint32_t TextIndex::referenceAt(std::size_t start) const {
  if (start == rootStart_) return root_;
  auto at = std::lower_bound(members_.begin(), members_.end(), std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(start), 0));
  return at != members_.end() && at->first == start ? at->second : none;
}

std::span<const ElementMark> TextIndex::marksOf(std::size_t start) const {
  auto at = std::lower_bound(markedArrays_.begin(), markedArrays_.end(), start,
                             [](const MarkedArray& a, std::size_t s) { return a.start < s; });
  if (at == markedArrays_.end() || at->start != start) return {};
  return std::span<const ElementMark>(marks_).subspan(at->first, at->count);
}

void IndexWords::swap(IndexWords& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(windowed_, other.windowed_);
  heap_.swap(other.heap_);  // its buffer, which data_ may point into, stays where it is
}

TextIndexBuilder::TextIndexBuilder(std::string_view text, TextIndex& index)
    : text_(text), index_(index), words_(index.words_) {
  // A word takes at least a byte of text (records take some sixteen), so a small text's
  // words get their room at once, without copies as they grow; a large one's window
  // grows as they come.
  words_.room(std::min(text.size() / 8, windowFrom / sizeof(std::uint32_t) - 1));
}

TextIndexBuilder::TextIndexBuilder(std::string_view text, TextIndex& index, InsideArray from)
    : text_(text), index_(index), words_(index.secondWords_), flag_(TextIndex::inSecondWords) {
  // The array itself: it never closes here.
  open_.push_back({false, from.element, 0, 0, 0, from.element});
}

void TextIndexBuilder::splice(TextIndexBuilder& tail, TextIndex& tailIndex) {
  Open& array = open_.back();
  auto referencesBefore = static_cast<std::uint32_t>(references_.size() - array.references);
  for (const ElementMark& m : tail.marks_) marks_.push_back({m.at, m.referencesBefore + referencesBefore});
  if (!tail.marks_.empty()) array.lastMark = tail.open_.front().lastMark;
  references_.insert(references_.end(), tail.references_.begin(), tail.references_.end());
  // Arrays kept so far all start before the splice, the tail's after it and before any
  // this builder closes from there on that does not hold it.
  auto first = static_cast<std::uint32_t>(index_.marks_.size());
  index_.marks_.insert(index_.marks_.end(), tailIndex.marks_.begin(), tailIndex.marks_.end());
  for (TextIndex::MarkedArray a : tailIndex.markedArrays_) index_.markedArrays_.push_back({a.start, a.first + first, a.count});
  index_.secondWords_.swap(tailIndex.secondWords_);
}

void TextIndexBuilder::mark(Open& array, std::size_t at) {
  array.lastMark = at;
  marks_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(references_.size() - array.references)});
}

// An inner array closes before the one around it, which starts earlier: each goes in
// where its start belongs.
void TextIndexBuilder::keepMarks(const Open& array) {
  std::vector<ElementMark>& kept = index_.marks_;
  auto first = static_cast<std::uint32_t>(kept.size());
  kept.insert(kept.end(), marks_.begin() + static_cast<std::ptrdiff_t>(array.marks), marks_.end());
  marks_.resize(array.marks);
  auto& arrays = index_.markedArrays_;
  auto start = static_cast<std::uint32_t>(array.start);
  auto at = std::lower_bound(arrays.begin(), arrays.end(), start,
                             [](const TextIndex::MarkedArray& a, std::uint32_t s) { return a.start < s; });
  arrays.insert(at, {start, first, static_cast<std::uint32_t>(kept.size()) - first});
}

void TextIndexBuilder::close(std::size_t end) {
  const Open& top = open_.back();
  std::uint32_t reference;
  // What a container inside it kept, it gave back as it closed: only its own is left.
  if (top.object) {
    reference = writeObject(top, end);
    members_.resize(top.members);
  } else {
    reference = writeArray(top);
    references_.resize(top.references);
  }
  if (marks_.size() > top.marks) keepMarks(top);
  std::size_t start = top.start;
  open_.pop_back();
  if (open_.empty()) {
    index_.rootStart_ = start;
    index_.root_ = reference;
  } else if (open_.back().object) {
    members_.back().container = true;
    members_.back().reference = reference;
    if (open_.size() == 1) index_.members_.emplace_back(static_cast<std::uint32_t>(start), reference);
  } else {
    references_.push_back(reference);
  }
}

std::uint32_t TextIndexBuilder::writeArray(const Open& top) {
  IndexWords& words = words_;
  auto first = references_.begin() + static_cast<std::ptrdiff_t>(top.references);
  // Most arrays of a listing hold scalars alone and have no references at all.
  if (std::all_of(first, references_.end(), [](std::uint32_t r) { return r == TextIndex::none; })) return TextIndex::none;
  auto at = static_cast<std::uint32_t>(words.size());
  for (auto reference = first; reference != references_.end(); ++reference) words.push_back(*reference);
  return at | flag_;
}

std::size_t TextIndexBuilder::shapeOf(const PendingMember* members, std::size_t count) const {
  // The member count and the first and last keys' lengths and first bytes tell the
  // objects of a listing apart; a collision only costs a sort.
  const PendingMember& first = members[0];
  const PendingMember& last = members[count - 1];
  auto byteAfter = [&](std::uint32_t quote) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text_[quote + 1])); };
  std::uint32_t h = static_cast<std::uint32_t>(count) * 0x9E3779B1u;
  h ^= first.length * 0x85EBCA6Bu ^ byteAfter(first.key) << 8;
  h ^= last.length * 0xC2B2AE35u ^ byteAfter(last.key) << 16;
  // Every input bit stirred into the top ones.
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  return h >> (32 - std::countr_zero(cachedShapes));  // the best mixed bits
}

bool TextIndexBuilder::sameKeys(const CachedOrder& cached, const PendingMember* members, std::size_t count) const {
  if (cached.keys.size() != count) return false;
  const char* text = text_.data();
  const char* readable = text + text_.size();
  const CachedKey* other = cached.keys.data();
  for (std::size_t k = 0; k < count; ++k) {
    const PendingMember& m = members[k];
    const CachedKey& o = other[k];
    if (m.length != o.length) return false;
    const char* key = text + m.key + 1;
    std::uint64_t head = key + 8 <= readable ? load8(key) : headOf({key, m.length}, readable);
    if (((head ^ o.head) & o.mask) != 0) return false;
    if (m.length > 8 && !sameBytes(key + 8, text + o.key + 9, m.length - 8, readable)) return false;
  }
  return true;
}

void TextIndexBuilder::sortKeys(const PendingMember* members, std::size_t count, std::vector<std::uint32_t>& order) {
  // Keys with escapes or non-ASCII bytes are ordered by what they decode to.
  decoded_.clear();
  decodedStarts_.clear();
  for (std::size_t k = 0; k < count; ++k) {
    decodedStarts_.push_back(decoded_.size());
    if (!members[k].plain) decodeString(keyText(members[k]), decoded_);
  }
  decodedStarts_.push_back(decoded_.size());
  keys_.clear();
  for (std::size_t k = 0; k < count; ++k) {
    std::string_view bytes = members[k].plain
                                 ? keyText(members[k])
                                 : std::string_view(decoded_).substr(decodedStarts_[k], decodedStarts_[k + 1] - decodedStarts_[k]);
    keys_.push_back({prefixOf(bytes, members[k].plain ? text_.data() + text_.size() : decoded_.data() + decoded_.size()), bytes,
                     static_cast<std::uint32_t>(k)});
  }
  if (count <= smallObject) {
    for (std::size_t k = 1; k < count; ++k) {
      SortKey moving = keys_[k];
      std::size_t at = k;
      for (; at > 0 && before(moving, keys_[at - 1]); --at) keys_[at] = keys_[at - 1];
      keys_[at] = moving;
    }
  } else {
    std::sort(keys_.begin(), keys_.end(), before<SortKey>);
  }
  order.clear();
  for (std::size_t k = 0; k < count; ++k) {
    if (k + 1 < count && compareKeys(keys_[k], keys_[k + 1]) == 0) continue;  // a later one counts
    order.push_back(keys_[k].member);
  }
}

std::uint32_t TextIndexBuilder::writeObject(const Open& top, std::size_t end) {
  std::size_t count = members_.size() - top.members;
  const PendingMember* members = members_.data() + top.members;
  const std::vector<std::uint32_t>* order = &order_;
  if (count <= largestCached) {
    CachedOrder& cached = cache_[shapeOf(members, count)];
    if (!sameKeys(cached, members, count)) {
      // Emptied first and filled whole, so that running out of memory on the way leaves
      // nothing to match.
      cached.keys.clear();
      sortKeys(members, count, cached.order);
      cached.keys.reserve(count);
      for (std::size_t k = 0; k < count; ++k) {
        std::string_view key = keyText(members[k]);
        std::uint64_t mask = key.size() >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * key.size())) - 1;
        cached.keys.push_back(
            {members[k].key, static_cast<std::uint32_t>(key.size()), headOf(key, text_.data() + text_.size()), mask});
      }
    }
    order = &cached.order;
  } else {
    sortKeys(members, count, order_);
  }
  IndexWords& words = words_;
  auto at = static_cast<std::uint32_t>(words.size());
  std::uint32_t* word = words.room(2 + 2 * order->size());
  *word++ = static_cast<std::uint32_t>(order->size());
  *word++ = static_cast<std::uint32_t>(end);
  for (std::uint32_t k : *order) {
    const PendingMember& m = members[k];
    *word++ = m.key;
    *word = m.reference;
    word += m.container;
  }
  words.keep(word);
  return at | flag_;
}

}  // namespace runnerclient::detail
