// Writing a value kept in its received text straight from that text: members in the
// order the index gives, texts and numbers that are already in their printed form
// copied as they are, only the rest decoded and written anew. Byte for byte what
// writing the value once read would give.
#pragma once

#include <cstddef>

#include "runnerclient/json.h"
#include "runnerclient/json/internal/output.h"
#include "runnerclient/json/internal/text_source.h"

namespace runnerclient::detail {

// Writes the value of `source` as if it stood `depth` levels deep; throws std::bad_alloc
// when memory runs out. Into a stream with a
// writer, a large array is printed in segments on two threads (segments.h).
void writeText(const TextSource& source, json::Style style, std::size_t depth, Stream& out);

}  // namespace runnerclient::detail
