// A value kept in the text it arrived in. Printing reads it straight from there, in
// the order the index gives; only a look inside builds it, once, as the reader would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "runnerclient/json.h"
#include "runnerclient/json/internal/text_index.h"
#include "runnerclient/json/internal/value_layout.h"

namespace runnerclient::detail {

class TextSource : public std::enable_shared_from_this<TextSource> {
 public:
  // `text` holds a valid non-empty object or array at `start`, every number in it fits
  // a double, `owner` keeps the text alive and unchanged, and `index` was recorded as the
  // text was validated, `reference` being the value's own.
  TextSource(std::shared_ptr<const char> owner, std::string_view text, std::size_t start,
             std::shared_ptr<const TextIndex> index, std::uint32_t reference)
      : owner_(std::move(owner)), text_(text), start_(start), index_(std::move(index)), reference_(reference) {}

  std::string_view text() const { return text_; }
  std::size_t start() const { return start_; }
  json::Kind kind() const { return text_[start_] == '{' ? json::Kind::Object : json::Kind::Array; }
  const TextIndex& index() const { return *index_; }
  std::uint32_t reference() const { return reference_; }

  // Made on first use, once, whichever thread asks first; running out of memory throws
  // std::bad_alloc, as the builders do, and the next use tries again.
  std::uint64_t built() const;

 private:
  std::shared_ptr<const char> owner_;
  std::string_view text_;
  std::size_t start_;
  std::shared_ptr<const TextIndex> index_;
  std::uint32_t reference_;
  mutable std::once_flag built_;
  // Strings are copied into it, never rewritten in place: the text may be printed on
  // another thread meanwhile.
  mutable json::Document document_;
};

// Whether the container starting at text[start] holds nothing.
bool isEmptyContainer(std::string_view text, std::size_t start);

// A new TextSource's value, owned by `doc`, which keeps the source alive.
json::Value keepText(json::Document& doc, std::shared_ptr<const TextSource> source);

// The source of a value made by keepText; nullptr for every other value.
inline const TextSource* textSourceOf(std::uint64_t bits) {
  return tagOf(bits) == tagText ? reinterpret_cast<const TextSource*>(pointerOf(bits)) : nullptr;
}

}  // namespace runnerclient::detail
