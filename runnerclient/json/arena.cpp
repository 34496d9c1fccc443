/*
 * Stores a document's strings, arrays and objects in chunks filled front to back and released
 * together by the destructor. Requests go through the inline `allocate`; when the newest chunk
 * cannot hold one, `allocateSlow` adds a chunk and asks again, and earlier chunks stay where they
 * are, so pointers into them remain good. Containers are built from the inside out: `array` and
 * `object` store finished value words and key pointers, so what those refer to must exist first.
 * `internKey` lets repeated keys share an address, which `object` uses to compare keys without
 * reading their text.
 */
#include "runnerclient/json/internal/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace runnerclient::detail {
namespace {

constexpr std::size_t smallChunk = 4096;
constexpr std::size_t largeChunk = std::size_t{1} << 20;  // from here on: mmap, huge pages
constexpr std::size_t maxGrowth = std::size_t{64} << 20;
constexpr std::size_t pageSize = 4096;
constexpr std::size_t maxInternedKey = 64;
constexpr std::size_t smallObject = 32;
// Records repeat a small set of keys. Past this many table slots (1 MiB), a new key is
// stored where it is used, so a document of many distinct keys does not pay a table
// entry, and its doubling, for each of them.
constexpr std::size_t maxInternSlots = std::size_t{1} << 16;
// A count of zero, shared by empty arrays and objects, so they take no arena memory.
const std::uint64_t emptyContainer[1] = {0};

std::uint64_t hashKey(std::string_view key) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, key.data() + i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  for (; i < key.size(); ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 0x100000001B3ull;
  return h ^ (h >> 29);
}

// Compares addresses as integers, since the two pointers may lie in different chunks, where
// subtracting them directly is undefined.
bool fitsOffset(const void* from, const void* to) {
  auto delta = reinterpret_cast<std::intptr_t>(to) - reinterpret_cast<std::intptr_t>(from);
  return delta >= INT32_MIN && delta <= INT32_MAX;
}

}  // namespace

void adviseHugePages(void* begin, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Rounds the start up and the end down, so only pages wholly inside the block are advised: 10000
  // bytes at address 4100 give 8192 to 12288, one page.
  auto from = (reinterpret_cast<std::uintptr_t>(begin) + pageSize - 1) & ~(pageSize - 1);
  auto to = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(pageSize - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)size;
#endif
}

Arena::~Arena() {
  for (const Chunk& chunk : chunks_) {
    if (chunk.mapped) {
      munmap(chunk.base, chunk.size);
    } else {
      std::free(chunk.base);
    }
  }
}

void Arena::addChunk(std::size_t size) {
  Chunk chunk{nullptr, size, size >= largeChunk};
  if (chunk.mapped) {
    chunk.size = (size + pageSize - 1) & ~(pageSize - 1);
    void* p = mmap(nullptr, chunk.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    chunk.base = static_cast<char*>(p);
    adviseHugePages(chunk.base, chunk.size);
  } else {
    chunk.base = static_cast<char*>(std::malloc(size));
    if (chunk.base == nullptr) throw std::bad_alloc();
  }
  chunks_.push_back(chunk);
  chunkBytes_ += chunk.size;
  next_ = chunk.base;
  end_ = chunk.base + chunk.size;
}

char* Arena::allocateSlow(std::size_t size, std::size_t align) {
  // A new chunk is as large as all earlier ones together, within the limits: small requests get
  // 4096, 4096, then 8192 bytes.
  std::size_t growth = std::clamp(chunkBytes_, smallChunk, maxGrowth);
  // Adding `align` covers the worst padding, so the retry below fits and cannot come back here.
  addChunk(std::max(size + align, growth));
  return allocate(size, align);
}

void Arena::reserve(std::size_t size) {
  if (next_ != nullptr && size <= static_cast<std::size_t>(end_ - next_)) return;
  addChunk(std::max(size + 8, std::clamp(chunkBytes_, smallChunk, maxGrowth)));
}

void Arena::trim() {
  if (chunks_.empty() || !chunks_.back().mapped) return;
  Chunk& chunk = chunks_.back();
  // Only the newest chunk can shrink, because `next_` marks its used end. With 5000 bytes used,
  // 8192 stay mapped.
  std::size_t keep = (static_cast<std::size_t>(next_ - chunk.base) + pageSize - 1) & ~(pageSize - 1);
  if (keep == 0) keep = pageSize;
  if (keep >= chunk.size) return;
  munmap(chunk.base + keep, chunk.size - keep);
  chunkBytes_ -= chunk.size - keep;
  // The destructor unmaps by this size, so it must match what is left.
  chunk.size = keep;
  end_ = chunk.base + keep;
}

std::size_t Arena::bytesAllocated() const {
  return chunkBytes_ + interned_.capacity() * sizeof(InternSlot);
}

const char* Arena::string(std::string_view text) {
  char* p = allocate(lengthPrefixSize(text.size()) + text.size(), 1);
  char* body = putLength(p, text.size());
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(body, text.data(), text.size());
  return p;
}

const char* Arena::internKey(std::string_view key) {
  if (key.size() > maxInternedKey) return string(key);
  // At most half the slots are filled, so a probe always meets an empty one and ends. With 64
  // slots, the 33rd key doubles the table; an empty table counts as full and starts at 64.
  bool full = 2 * (internedCount_ + 1) > interned_.size();
  if (full && interned_.size() < maxInternSlots) {
    full = false;
    std::vector<InternSlot> bigger(std::max<std::size_t>(64, 2 * interned_.size()), InternSlot{0, nullptr});
    for (const InternSlot& slot : interned_) {
      if (slot.key == nullptr) continue;
      // The size is a power of two, so the mask replaces a modulo; the stored hash spares reading
      // the key again.
      std::size_t i = slot.hash & (bigger.size() - 1);
      while (bigger[i].key != nullptr) i = (i + 1) & (bigger.size() - 1);
      bigger[i] = slot;
    }
    interned_.swap(bigger);
  }
  std::uint64_t hash = hashKey(key);
  std::size_t mask = interned_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    InternSlot& slot = interned_[i];
    if (slot.key == nullptr) {
      // Tested only after the search misses, so keys already in a full table are still shared.
      if (full) return string(key);
      slot = {hash, string(key)};
      ++internedCount_;
      return slot.key;
    }
    if (slot.hash == hash && stringAt(slot.key) == key) {
      // A key far from where objects are now built is copied once more, nearby.
      if (!fitsOffset(next_, slot.key) || !fitsOffset(end_, slot.key)) slot.key = string(key);
      // Objects built earlier keep pointing at the old copy. Equal keys can thus have two
      // addresses, which is why `object` also compares text.
      return slot.key;
    }
  }
}

std::uint64_t Arena::array(const std::uint64_t* values, std::size_t count) {
  if (count == 0) return tagged(tagArray, emptyContainer);
  char* p = allocate(8 + 8 * count, 8);
  std::uint64_t n = count;
  std::memcpy(p, &n, 8);
  std::memcpy(p + 8, values, 8 * count);
  return tagged(tagArray, p);
}

std::uint64_t Arena::object(PendingMember* members, std::size_t count) {
  if (count == 0) return tagged(tagObject, emptyContainer);
  auto less = [](const PendingMember& a, const PendingMember& b) {
    return a.key != b.key && stringAt(a.key) < stringAt(b.key);
  };
  PendingMember* end = members + count;
  if (count <= smallObject) {
    // Records are small: an insertion sort, stable like the general one, spares the
    // temporary buffer that one allocates for every object.
    for (PendingMember* m = members + 1; m < end; ++m) {
      PendingMember moving = *m;
      PendingMember* at = m;
      for (; at != members && less(moving, at[-1]); --at) *at = at[-1];
      *at = moving;
    }
  } else if (!std::is_sorted(members, end, less)) {
    std::stable_sort(members, end, less);
  }
  // Equal keys are now adjacent in document order: keep the last of each run.
  PendingMember* out = members;
  for (PendingMember* m = members; m != end; ++m) {
    // For b:1, a:2, b:3 the stable sort gives a:2, b:1, b:3, and this skips b:1.
    if (m + 1 != end && (m[1].key == m->key || stringAt(m[1].key) == stringAt(m->key))) continue;
    *out++ = *m;
  }
  count = static_cast<std::size_t>(out - members);

  // Layout: the count, the values, then one 4-byte key offset each. Two members take 32 bytes,
  // with offsets at 24 and 28.
  char* p = allocate(8 + 12 * count, 8);
  // Every slot lies between the two addresses tested, so a key in reach of both is in reach of its
  // slot.
  bool near = std::all_of(members, out, [&](const PendingMember& m) {
    return fitsOffset(p, m.key) && fitsOffset(p + 8 + 12 * count, m.key);
  });
  // A key out of offset reach (documents over 2 GiB, or keys left in a distant chunk):
  // this object points at its keys in full instead.
  if (!near) p = allocate(8 + 16 * count, 8);
  std::uint64_t n = count;
  std::memcpy(p, &n, 8);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(p + 8 + 8 * i, &members[i].value, 8);
    char* slot = p + 8 + 8 * count + (near ? 4 : 8) * i;
    if (near) {
      // The offset counts from its own slot, not from the start of the object, so a reader must
      // add it to the slot's address.
      auto offset = static_cast<std::int32_t>(members[i].key - slot);
      std::memcpy(slot, &offset, 4);
    } else {
      std::memcpy(slot, &members[i].key, 8);
    }
  }
  return tagged(near ? tagObject : tagFarObject, p);
}

}  // namespace runnerclient::detail
