/*
 * Lets a container stay as JSON text until its contents are asked for, then builds its values once
 * and returns that same root on later calls, even from several threads.
 */
#include "runnerclient/json/internal/text_source.h"

#include "runnerclient/json/internal/arena.h"
#include "runnerclient/json/internal/reader.h"
#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/validator.h"

namespace runnerclient::detail {

std::uint64_t TextSource::built() const {
  std::call_once(built_, [this] {
    static const TextStats nothingCounted;  // no sizes: arrays are gathered, then stored
    // With no owner passed, strings are copied to the arena and the shared text stays unchanged.
    Cursor cursor(text_.substr(start_), nothingCounted);
    json::Value root;
    (void)cursor.build(document_, root, "");  // only a number beyond a double could fail
    document_.setRoot(root);
  });
  return raw(document_.root());
}

bool isEmptyContainer(std::string_view text, std::size_t start) {
  std::size_t i = start + 1;
  while (isSpace(text[i])) ++i;
  return text[i] == '}' || text[i] == ']';
}

json::Value keepText(json::Document& doc, std::shared_ptr<const TextSource> source) {
  // The value holds a bare pointer, taken before the move empties `source`; the arena's share
  // keeps it alive.
  std::uint64_t bits = tagged(tagText, source.get());
  Access::arena(doc).keep(std::move(source));
  return fromRaw(bits);
}

}  // namespace runnerclient::detail
