// The reader's cursor over validated text, which the record decoders drive too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runnerclient/json.h"
#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/validator.h"

namespace runnerclient::detail {

// Reads validated text. Nothing here fails on grammar; only numbers beyond the double
// range do, described as "json: cannot unmarshal number X into a double" + `where`.
//
// Given the text's owner, built documents share it and their strings stay in it: each
// string is rewritten in place, over its own quotes, as an arena string (length
// prefix, then bytes). Only text the cursor has passed is rewritten, and it never
// looks back.
class Cursor {
 public:
  Cursor(std::string_view text, const TextStats& stats)
      : text_(text), arenaBound_(stats.arenaBound(false)), stats_(stats) {}
  Cursor(const std::shared_ptr<char>& text, std::size_t size, const TextStats& stats)
      : text_(text.get(), size), owner_(text), arenaBound_(stats.arenaBound(true)), stats_(stats) {}
  std::size_t position() const { return pos_; }
  char peek() {
    skipSpace();
    return text_[pos_];
  }
  void advance() { ++pos_; }
  // Decodes the string starting here; the view may point into `scratch`.
  std::string_view string(std::string& scratch);
  std::string_view numberText();
  // Moves past the '{' or '[' here, which the caller reads itself.
  void enterContainer() {
    opened_ += text_[pos_] == '[';
    ++pos_;
  }
  void skipValue();
  // Builds the value starting here into `doc`'s arena.
  Error build(json::Document& doc, json::Value& out, std::string_view where);
  // Whether the value starting here can stay in the text: a non-empty container, the
  // top-level value or a member of a top-level object, in a text this cursor's owner
  // keeps and whose validation recorded an index.
  bool canKeep();
  // Makes the value starting here `doc`'s root, still in the text, and moves past it.
  // Fails like build when a number in it lies beyond a double.
  Error keep(json::Document& doc, std::string_view where);

 private:
  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }
  // The string value starting here, stored in place when the text is owned.
  const char* stringValue(Arena& arena, std::string& scratch);
  std::string_view text_;
  std::shared_ptr<char> owner_;
  std::size_t arenaBound_;
  const TextStats& stats_;
  std::size_t opened_ = 0;  // arrays passed so far: the index of the next one's size
  std::size_t nextLong_ = 0;  // the first of stats_.longValues not passed yet
  std::size_t pos_ = 0;
};

// The kind word of the value starting with `c`, as wrong-kind descriptions name it.
std::string_view kindWord(char c);

}  // namespace runnerclient::detail
