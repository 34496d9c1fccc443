// Records whose keys come in a fixed order: the wire messages, the envelope and the
// development runner's journal lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runnerclient/json.h"

namespace runnerclient::detail {

// Objects opened here are laid out like any other value in the chosen style. Without a
// writer the record builds up in `out`; with one, `out` is the buffer in front of it,
// so a large value goes out in pieces as it is encoded. Members that return nothing
// throw std::bad_alloc, as the standard containers do.
class Encoder {
 public:
  Encoder(std::string& out, json::Style style, Writer* writer = nullptr);
  void beginObject();
  void endObject();
  void key(std::string_view name);
  void text(std::string_view value);
  void integer(std::int64_t value);
  void boolean(bool value);
  Error value(json::Value value);
  // The first failure of `value`, if any.
  Error error() const { return error_; }
  // Appends `trailer` and hands what `out` still holds to the writer, if there is one.
  // Returns the first failure of the whole record.
  Error finish(std::string_view trailer = {});

 private:
  void separate();
  std::string& out_;
  json::Style style_;
  Writer* writer_;
  int depth_ = 0;
  bool first_ = true;
  bool afterKey_ = false;
  Error error_;
};

}  // namespace runnerclient::detail
