// Where written JSON goes, for the writer over built values and the one over received
// text alike: targets that measure, fill sized memory or stream in pieces, and texts
// quoted and escaped into any of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runnerclient/json/internal/numbers.h"
#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/utf8.h"
#include "runnerclient/writer.h"

namespace runnerclient::detail {

inline constexpr char hexDigits[] = "0123456789abcdef";

inline constexpr std::size_t pieceSize = std::size_t{1} << 20;
// Room lent reaches this far beyond what was asked, so that short texts are copied in
// whole words; only what is kept counts.
inline constexpr std::size_t slack = 32;

// Output targets: Measure counts what writeString puts, Emit writes it into space that
// Measure sized, Stream hands the text to a writer in pieces or, without a writer, keeps it all
// in its buffer. A Stream also lends room for up to a piece, to be written in place and
// then kept up to `advance`'s end.
struct Measure {
  std::size_t size = 0;
  void put(char) { ++size; }
  void put(const char*, std::size_t n) { size += n; }
};

struct Emit {
  char* p;
  void put(char c) { *p++ = c; }
  void put(const char* s, std::size_t n) {
    std::memcpy(p, s, n);
    p += n;
  }
};

// Fills `buffer` and hands it to the writer whenever a piece is full; text longer than a
// piece goes straight through. The buffer grows only as far as the text needs, so a
// small value costs no large allocation. After the writer's first failure nothing more
// is handed on. Without a writer the buffer grows to hold the whole text: one pass
// where measuring first would take two.
class Stream {
 public:
  // Continues after what `buffer` already holds.
  Stream(std::string& buffer, Writer* writer) : Stream(buffer, buffer.size(), writer) {}
  // Continues after the first `kept` bytes of `buffer`, the rest of it being room: a
  // buffer used again takes no clearing. A writer is handed pieces of about `piece`
  // bytes (at most pieceSize).
  Stream(std::string& buffer, std::size_t kept, Writer* writer, std::size_t piece = pieceSize)
      : buffer_(buffer), writer_(writer), begin_(buffer.data()), p_(begin_ + kept), end_(begin_ + buffer.size()),
        piece_(piece) {}

  bool failed() const { return static_cast<bool>(error_); }
  bool streaming() const { return writer_ != nullptr; }
  // What is held and not handed on yet.
  std::string_view held() const { return {begin_, used()}; }
  // Hands on what is held, then `text` after it.
  void handOn(std::string_view text = {}) {
    if (flush() && !text.empty()) error_ = writer_->write(text);
  }
  void put(char c) {
    if (fits(1)) *p_++ = c;
  }
  void put(const char* s, std::size_t n) {
    if (n > pieceSize && writer_) {
      if (flush()) error_ = writer_->write(std::string_view(s, n));
    } else if (fits(n)) {
      std::memcpy(p_, s, n);
      p_ += n;
    }
  }
  void indent(std::size_t width) {
    for (std::size_t n = 0; width > 0 && fits(n = std::min(width, pieceSize)); width -= n) {
      std::memset(p_, ' ', n);
      p_ += n;
    }
  }
  void number(double x) {
    if (fits(maxNumberLength)) p_ += formatNumber(x, p_);
  }
  // Room for `n` bytes and `slack` more, nullptr once the writer has failed; `limit` is
  // where the room already there ends, less `slack`: up to it, none needs asking for.
  char* room(std::size_t n, char*& limit) {
    if (!fits(n + slack)) return nullptr;
    limit = end_ - slack;
    return p_;
  }
  void advance(char* end) { p_ = end; }
  // Leaves in `buffer` what was not handed on yet; returns the writer's first failure.
  Error release() {
    buffer_.resize(used());
    return error_;
  }

 private:
  std::size_t used() const { return static_cast<std::size_t>(p_ - begin_); }
  bool fits(std::size_t n) { return n <= static_cast<std::size_t>(end_ - p_) || makeRoom(n); }
  bool makeRoom(std::size_t n);
  bool flush() {
    if (!error_ && p_ != begin_) error_ = writer_->write(std::string_view(begin_, used()));
    p_ = begin_;
    return !error_;
  }

  std::string& buffer_;
  Writer* writer_;
  char* begin_;
  char* p_;
  char* end_;
  std::size_t piece_;
  Error error_;
};

// How a string is written with an ASCII character in it: its escape, or empty when it
// stands as it is. A \u00XX escape is laid out in `u`.
inline std::string_view asciiEscape(unsigned char c, bool escapeHTML, char (&u)[6]) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  if (c >= 0x20 && !(escapeHTML && (c == '<' || c == '>' || c == '&'))) return {};
  u[0] = '\\', u[1] = 'u', u[2] = '0', u[3] = '0', u[4] = hexDigits[c >> 4], u[5] = hexDigits[c & 15];
  return {u, 6};
}

// Writes `s` quoted and escaped. Plain ASCII runs are found eight bytes at a time.
template <typename Out>
void writeString(std::string_view s, bool escapeHTML, Out& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0, run = 0;
  out.put('"');
  for (;;) {
    if (i + 8 <= n) {
      std::uint64_t w = load8(s.data() + i);
      std::uint64_t special = bytesEqual(w, '"') | bytesEqual(w, '\\') | bytesBelow(w, 0x20) | (w & byteHighs);
      std::size_t plain = bytesBeforeFlagged(escapeHTML ? special | bytesHTML(w) : special);
      i += plain;
      if (plain == 8) continue;
    }
    if (i >= n) break;
    unsigned char c = bytes[i];
    std::string_view escape;
    std::size_t skip = 1;
    char u[6];
    if (c < 0x80) {
      escape = asciiEscape(c, escapeHTML, u);
    } else if ((skip = utf8Length(bytes + i, n - i)) == 0) {
      escape = "\\ufffd", skip = 1;
    } else if (isLineSeparator(bytes + i)) {
      escape = bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
    }
    if (escape.empty()) {
      i += skip;
      continue;
    }
    out.put(s.data() + run, i - run);
    out.put(escape.data(), escape.size());
    i += skip;
    run = i;
  }
  out.put(s.data() + run, n - run);
  out.put('"');
}

void newline(bool indent, std::size_t depth, auto& out) {
  if (!indent) return;
  out.put('\n');
  out.indent(2 * depth);
}

}  // namespace runnerclient::detail
