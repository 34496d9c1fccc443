// The validator: the one pass over received text that checks its grammar and counts
// what building it will take, before anything is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "runnerclient/error.h"

namespace runnerclient::detail {

class ArrivingText;
class SplitValidation;
class TextIndex;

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
  // Where the numbers start that may lie beyond the range of a double, in text order:
  // building finds out as it reads them, keeping the text must ask beforehand.
  std::vector<std::size_t> wideNumbers;
  // Containers directly inside the top-level value, at least `longValue` bytes long, in
  // text order, with the arrays they open (themselves included): a record's decoder
  // skips such a value at once instead of reading it again.
  struct Span {
    std::size_t start;
    std::size_t end;
    std::size_t arrays;
  };
  std::vector<Span> longValues;
  // When asked for: what printing straight from the text needs.
  std::shared_ptr<const TextIndex> index;
};

inline constexpr std::size_t longValue = 4 * 1024;

inline constexpr std::size_t maxDepth = 10000;

// Texts up to this size are indexed for printing; the index counts in 32 bits.
inline constexpr std::size_t largestIndexedText = UINT32_MAX;
enum class Indexing { none, forPrinting };

// Checks the grammar of the whole text: one value, whitespace around it, nesting at
// most `depthLimit` deep. Fills `stats` on success, its index too when asked for and
// the text is no larger than largestIndexedText.
Error validate(std::string_view text, TextStats& stats, std::size_t depthLimit = maxDepth, Indexing indexing = Indexing::none);
// The same for text of `length` bytes that is still arriving, indexed for printing: the
// validation goes as far as the bytes have come, waiting for more where they end, so that
// little is left to do when the last one is in. With `split`, the part of the text from
// where it starts may be validated meanwhile on the thread that receives it.
Error validate(ArrivingText& text, std::size_t length, TextStats& stats, std::size_t depthLimit,
               SplitValidation* split = nullptr);

}  // namespace runnerclient::detail
