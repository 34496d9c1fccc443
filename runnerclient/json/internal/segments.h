// A large array printed in segments: the elements between two of its marks are printed
// into a buffer of their own while earlier ones are being handed to the writer, on a
// second thread, and handed on in order on the calling thread. The bytes are those of
// one pass; only where the writer's pieces end differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runnerclient/json.h"
#include "runnerclient/json/internal/output.h"
#include "runnerclient/json/internal/text_index.h"
#include "runnerclient/json/internal/text_source.h"

namespace runnerclient::detail {

// Elements of one array printed on their own, standing `depth` deep (their own depth).
struct ElementRun {
  std::size_t from;            // where the first starts in the text
  std::size_t to;              // where the one to stop before starts; npos: the array's end
  const std::uint32_t* next;   // the array's reference for the first container among them
  std::size_t depth;
  bool first;                  // the first of them is the array's first: no comma before it
};

// Writes the elements; returns where it stopped: `to`, or the array's closing bracket.
// Throws std::bad_alloc when memory runs out.
std::size_t writeElements(const TextSource& source, json::Style style, const ElementRun& elements, Stream& out);

// The elements of an array from its first mark on.
struct MarkedElements {
  std::span<const ElementMark> marks;
  const std::uint32_t* block;  // the array's, nullptr when it has none
  std::size_t depth;           // of its elements
  bool first;                  // the first mark is at its first element
};

// Buffers of segments printed ahead of the writer, at most, of up to a piece each: what
// printing in segments takes on top of the stream's own.
inline constexpr std::size_t segmentsAhead = 3;

// Writes the elements in segments from one mark to the next, into `out` in order, on a
// second thread as well when one can be had. Every segment's end is also the end of a
// piece handed to the writer. Returns where the array closes; after the writer's first
// failure, nothing more is handed on and the text position returned means nothing.
// Throws std::bad_alloc when memory runs out, on either thread, once the second thread
// has ended.
std::size_t writeInSegments(const TextSource& source, json::Style style, const MarkedElements& elements, Stream& out);

}  // namespace runnerclient::detail
