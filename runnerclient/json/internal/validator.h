// The validator: the one pass over received text that checks its grammar and counts
// what building it will take, before anything is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runnerclient/error.h"

namespace runnerclient::detail {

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

}  // namespace runnerclient::detail
