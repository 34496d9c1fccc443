// String content of validated text, for the reader's cursor and for printing straight
// from text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runnerclient::detail {

// Index of the closing quote of the content starting at `i`; `plain` turns false when
// the content needs decoding (escapes or non-ASCII bytes).
std::size_t scanString(std::string_view text, std::size_t i, bool& plain);
// Appends the decoded content: escapes, surrogate pairs, and U+FFFD for every invalid
// UTF-8 byte and unpaired surrogate.
void decodeString(std::string_view content, std::string& out);

}  // namespace runnerclient::detail
