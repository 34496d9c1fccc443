#include "runnerclient/json/internal/reader.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "runnerclient/errors/internal/allocation.h"
#include "runnerclient/json/internal/arena.h"
#include "runnerclient/json/internal/numbers.h"
#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/string_content.h"
#include "runnerclient/json/internal/text_index.h"
#include "runnerclient/json/internal/text_source.h"
#include "runnerclient/json/internal/validator.h"
#include "runnerclient/json/internal/value_layout.h"

namespace runnerclient::detail {
namespace {

bool isDelimiter(char c) { return c == ',' || c == '}' || c == ']' || c == ':' || isSpace(c); }

}  // namespace

std::string_view kindWord(char c) {
  switch (c) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

std::string_view Cursor::string(std::string& scratch) {
  std::size_t start = pos_ + 1;
  bool plain = true;
  std::size_t end = scanString(text_, start, plain);
  pos_ = end + 1;
  std::string_view content = text_.substr(start, end - start);
  if (plain) return content;
  scratch.clear();
  decodeString(content, scratch);
  return scratch;
}

const char* Cursor::stringValue(Arena& arena, std::string& scratch) {
  std::size_t quote = pos_;
  std::string_view s = string(scratch);
  // The quotes leave room for a length prefix of two bytes. A long string is copied,
  // and so is one that grew as invalid UTF-8 was repaired.
  std::size_t room = pos_ - quote;
  std::size_t prefix = lengthPrefixSize(s.size());
  if (!owner_ || room - 2 >= longString || prefix + s.size() > room) return arena.string(s);
  char* at = owner_.get() + quote;
  std::memmove(at + prefix, s.data(), s.size());
  putLength(at, s.size());
  return at;
}

std::string_view Cursor::numberText() {
  std::size_t start = pos_;
  while (pos_ < text_.size() && !isDelimiter(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

void Cursor::skipValue() {
  skipSpace();
  const std::vector<TextStats::Span>& spans = stats_.longValues;
  while (nextLong_ < spans.size() && spans[nextLong_].start < pos_) ++nextLong_;
  if (nextLong_ < spans.size() && spans[nextLong_].start == pos_) {
    opened_ += spans[nextLong_].arrays;
    pos_ = spans[nextLong_++].end;
    return;
  }
  std::size_t depth = 0;
  do {
    switch (text_[pos_]) {
      case '"': {
        bool plain;
        pos_ = scanString(text_, pos_ + 1, plain) + 1;
        break;
      }
      case '{':
      case '[': ++depth, enterContainer(); break;
      case '}':
      case ']': --depth, ++pos_; break;
      case ',':
      case ':':
      case ' ':
      case '\t':
      case '\r':
      case '\n': ++pos_; break;
      default: numberText();  // also skips true, false and null
    }
  } while (depth > 0);
}

Error Cursor::build(json::Document& doc, json::Value& out, std::string_view where) {
  Arena& arena = Access::arena(doc);
  // The bound covers every value in the text, so only the first build reserves it (and
  // gives back what it left unused). Later builds from the same text, for a repeated
  // key, grow the arena as they go: reserving the whole bound again for each would cost
  // memory in proportion to repeats times text.
  std::size_t reserved = std::exchange(arenaBound_, 0);
  if (reserved > 0) arena.reserve(reserved);
  if (owner_) arena.keep(owner_);
  Assembler assembler(arena);
  std::string scratch;
  auto key = [&] {
    skipSpace();
    assembler.setKey(arena.internKey(string(scratch)));
    skipSpace();
    ++pos_;  // ':'
  };
  for (;;) {
    std::uint64_t v;
    switch (peek()) {
      case '{':
      case '[': {
        bool object = text_[pos_] == '{';
        std::size_t size = !object && opened_ < stats_.sizes.size() ? stats_.sizes[opened_] : 0;
        enterContainer();
        if (peek() == (object ? '}' : ']')) {
          ++pos_;
          v = object ? arena.object(nullptr, 0) : arena.array(nullptr, 0);
          break;
        }
        if (object) {
          assembler.open(true);
          key();
        } else if (size > 0) {
          assembler.openArray(size);
        } else {
          assembler.open(false);
        }
        continue;
      }
      case '"': v = tagged(tagString, stringValue(arena, scratch)); break;
      case 't': v = std::uint64_t{tagTrue} << 48, pos_ += 4; break;
      case 'f': v = std::uint64_t{tagFalse} << 48, pos_ += 5; break;
      case 'n': v = std::uint64_t{tagNull} << 48, pos_ += 4; break;
      default: {
        double d;
        if (Error e = readNumber(numberText(), d, where)) return e;
        v = numberBits(d);
      }
    }
    for (;;) {
      if (!assembler.add(v)) {
        if (reserved > 0) arena.trim();
        out = fromRaw(v);
        return {};
      }
      if (peek() == ',') {
        ++pos_;
        if (assembler.inObject()) key();
        break;
      }
      ++pos_;  // '}' or ']'
      v = assembler.close();
    }
  }
}

bool Cursor::canKeep() {
  char first = peek();
  return owner_ && stats_.index && (first == '{' || first == '[') && !isEmptyContainer(text_, pos_) &&
         stats_.index->referenceAt(pos_) != TextIndex::none;
}

Error Cursor::keep(json::Document& doc, std::string_view where) {
  std::size_t start = pos_;
  // The top-level value runs to the end of the text; anything else is skipped to its end.
  if (start == stats_.index->rootStart()) {
    pos_ = text_.size();
  } else {
    skipValue();
  }
  const std::vector<std::size_t>& wide = stats_.wideNumbers;
  for (auto at = std::lower_bound(wide.begin(), wide.end(), start); at != wide.end() && *at < pos_; ++at) {
    std::size_t end = *at;
    while (end < text_.size() && !isDelimiter(text_[end])) ++end;
    double unused;
    if (Error e = readNumber(text_.substr(*at, end - *at), unused, where)) return e;
  }
  doc.setRoot(keepText(doc, std::make_shared<const TextSource>(owner_, text_, start, stats_.index, stats_.index->referenceAt(start))));
  return {};
}

}  // namespace runnerclient::detail

namespace runnerclient::json {

using namespace detail;

namespace {

// The bytes of `text` in memory of their own, for a container to stay in.
std::shared_ptr<char> copied(std::string_view text) {
  std::shared_ptr<char> copy(new char[text.size()], std::default_delete<char[]>());
  std::memcpy(copy.get(), text.data(), text.size());
  return copy;
}

// Validates, then reads into a fresh document that replaces `out` only on success. A
// container stays in the text `keep` gives (the same bytes), built only if something
// looks inside it.
template <typename Keep, typename CheckTop>
Error read(std::string_view text, Document& out, Keep keep, CheckTop checkTop) {
  TextStats stats;
  if (Error e = validate(text, stats, maxDepth, Indexing::forPrinting)) return e;
  Cursor cursor(text, stats);
  char first = cursor.peek();
  if (Error e = checkTop(first)) return e;
  Document doc;
  if ((first == '{' || first == '[') && stats.index) {
    Cursor owned(keep(), text.size(), stats);
    if (owned.canKeep()) {
      if (Error e = owned.keep(doc, "")) return e;
      out = std::move(doc);
      return {};
    }
  }
  Value root;
  if (Error e = cursor.build(doc, root, "")) return e;
  doc.setRoot(root);
  out = std::move(doc);
  return {};
}

// Object or null, as parseObject takes.
auto objectOrNull(std::string_view target) {
  return [target](char first) {
    if (first == '{' || first == 'n') return Error();
    return Error("json: cannot unmarshal " + std::string(kindWord(first)) + " into " + std::string(target));
  };
}

}  // namespace

Error parse(std::string_view text, Document& out) {
  return catchingOutOfMemory(
      [&] { return read(text, out, [&] { return copied(text); }, [](char) { return Error(); }); });
}

Error parseObject(std::string_view text, std::string_view target, Document& out) {
  return catchingOutOfMemory([&] { return read(text, out, [&] { return copied(text); }, objectOrNull(target)); });
}

// A kept container is only ever read from its text, never rewritten in place, so the
// caller's bytes may stay const.
Error parseObject(std::string_view text, std::shared_ptr<const void> keeper, std::string_view target,
                  Document& out) {
  auto keep = [&] { return std::shared_ptr<char>(std::move(keeper), const_cast<char*>(text.data())); };
  return catchingOutOfMemory([&] { return read(text, out, keep, objectOrNull(target)); });
}

}  // namespace runnerclient::json
