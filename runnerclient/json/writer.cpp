#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <vector>

#include "runnerclient/json/internal/encoder.h"
#include "runnerclient/errors/internal/allocation.h"
#include "runnerclient/json/internal/arena.h"
#include "runnerclient/json/internal/numbers.h"
#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/value_layout.h"
#include "runnerclient/json/internal/utf8.h"

namespace runnerclient::detail {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Output targets for the one walk below: Measure counts an upper bound, Emit writes
// into space that Measure sized, Stream hands the text to a writer in pieces.
struct Measure {
  std::size_t size = 0;
  static constexpr bool failed() { return false; }
  void put(char) { ++size; }
  void put(const char*, std::size_t n) { size += n; }
  void indent(std::size_t width) { size += width; }
  void number(double x) { size += formattedLengthBound(x); }
};

struct Emit {
  char* p;
  static constexpr bool failed() { return false; }
  void put(char c) { *p++ = c; }
  void put(const char* s, std::size_t n) {
    std::memcpy(p, s, n);
    p += n;
  }
  void indent(std::size_t width) {
    std::memset(p, ' ', width);
    p += width;
  }
  void number(double x) { p += formatNumber(x, p); }
};

constexpr std::size_t pieceSize = std::size_t{1} << 20;

// Fills `buffer` and hands it to the writer whenever a piece is full; text longer than a
// piece goes straight through. The buffer grows only as far as the text needs, so a
// small value costs no large allocation. After the writer's first failure nothing more
// is handed on.
class Stream {
 public:
  // Continues after what `buffer` already holds.
  Stream(std::string& buffer, Writer& writer)
      : buffer_(buffer), writer_(writer), begin_(buffer.data()), p_(begin_ + buffer.size()), end_(p_) {}

  bool failed() const { return static_cast<bool>(error_); }
  void put(char c) {
    if (fits(1)) *p_++ = c;
  }
  void put(const char* s, std::size_t n) {
    if (n > pieceSize) {
      if (flush()) error_ = writer_.write(std::string_view(s, n));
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
    if (!error_ && p_ != begin_) error_ = writer_.write(std::string_view(begin_, used()));
    p_ = begin_;
    return !error_;
  }

  std::string& buffer_;
  Writer& writer_;
  char* begin_;
  char* p_;
  char* end_;
  Error error_;
};

// Room for `n` <= pieceSize more bytes: the buffer grows until it holds a piece, and
// a full piece is handed on.
bool Stream::makeRoom(std::size_t n) {
  if (error_) return false;
  if (used() + n > pieceSize && !flush()) return false;
  std::size_t keep = used();
  if (keep + n > buffer_.size()) buffer_.resize(std::max(keep + n, std::min(2 * buffer_.size(), pieceSize)));
  begin_ = buffer_.data();
  p_ = begin_ + keep;
  end_ = begin_ + buffer_.size();
  return true;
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
      if (escapeHTML) special |= bytesEqual(w, '<') | bytesEqual(w, '>') | bytesEqual(w, '&');
      if (special == 0) {
        i += 8;
        continue;
      }
      i += firstFlagged(special);
    }
    if (i >= n) break;
    unsigned char c = bytes[i];
    const char* escape = nullptr;
    std::size_t skip = 1;
    char u[6] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 15]};
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      default:
        if (c < 0x20 || (escapeHTML && (c == '<' || c == '>' || c == '&'))) {
          escape = u;
        } else if (c >= 0x80) {
          skip = utf8Length(bytes + i, n - i);
          if (skip == 0) {
            escape = "\\ufffd", skip = 1;
          } else if (c == 0xE2 && bytes[i + 1] == 0x80 && (bytes[i + 2] & 0xFE) == 0xA8) {
            escape = bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
          }
        }
    }
    if (escape == nullptr) {
      i += skip;
      continue;
    }
    out.put(s.data() + run, i - run);
    out.put(escape, escape == u ? 6 : std::strlen(escape));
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

// Depth-first over `root` with an explicit stack; `depth` is where `root` stands.
template <typename Out>
Error walk(json::Value root, json::Style style, std::size_t depth, Out& out) {
  struct Frame {
    std::uint64_t container;
    std::size_t next;
    std::size_t count;
    bool object;
  };
  std::vector<Frame> frames;
  std::uint64_t v = raw(root);
  for (;;) {
    if (out.failed()) return {};  // the target keeps its own failure
    switch (tagOf(v)) {
      case tagNull: out.put("null", 4); break;
      case tagFalse: out.put("false", 5); break;
      case tagTrue: out.put("true", 4); break;
      case tagString: writeString(stringAt(pointerOf(v)), style.escapeHTML, out); break;
      case tagArray:
      case tagObject:
      case tagFarObject: {
        bool object = isObject(tagOf(v));
        out.put(object ? '{' : '[');
        const char* p = pointerOf(v);
        if (countAt(p) == 0) {
          out.put(object ? '}' : ']');
          break;
        }
        frames.push_back({v, 0, countAt(p), object});
        ++depth;
        break;
      }
      default: {
        double x = std::bit_cast<double>(v);
        if (std::isnan(x)) return Error("json: unsupported value: NaN");
        if (std::isinf(x)) return Error(x > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
        out.number(x);
      }
    }
    for (;;) {
      if (frames.empty()) return {};
      Frame& top = frames.back();
      if (top.next < top.count) break;
      --depth;
      newline(style.indent, depth, out);
      out.put(top.object ? '}' : ']');
      frames.pop_back();
    }
    Frame& top = frames.back();
    if (top.next > 0) out.put(',');
    newline(style.indent, depth, out);
    if (top.object) {
      writeString(keyAt(top.container, top.next), style.escapeHTML, out);
      out.put(':');
      if (style.indent) out.put(' ');
    }
    v = valuesAt(pointerOf(top.container))[top.next++];
  }
}

// Like writeAt, but `buffer` stands in front of `writer`: what it holds goes out first.
Error streamAt(json::Value value, json::Style style, std::size_t depth, std::string& buffer, Writer& writer) {
  Stream stream(buffer, writer);
  Error e = walk(value, style, depth, stream);
  Error sent = stream.release();
  return e ? e : sent;
}

}  // namespace

// Writes `value` as if it stood `depth` levels deep (for values inside records).
// Sizes the text first so it is written once into memory reserved for it, with one
// spare byte for the newline that printers add. The resize fills with zeros what Emit
// then overwrites: a string cannot grow without that in C++20. The fill takes the page
// faults Emit would take, so it costs one more pass over mapped memory, no more.
Error writeAt(json::Value value, json::Style style, std::size_t depth, std::string& out) {
  Measure measure;
  if (Error e = walk(value, style, depth, measure)) return e;
  std::size_t old = out.size();
  out.reserve(old + measure.size + 1);
  adviseHugePages(out.data() + old, measure.size);
  out.resize(old + measure.size);
  Emit emit{out.data() + old};
  (void)walk(value, style, depth, emit);
  out.resize(static_cast<std::size_t>(emit.p - out.data()));
  return {};
}

}  // namespace runnerclient::detail

namespace runnerclient::json {

Error write(Value value, Style style, std::string& out) {
  return detail::catchingOutOfMemory([&] { return detail::writeAt(value, style, 0, out); });
}

Error write(Value value, Style style, Writer& out, std::string_view trailer) {
  std::string buffer;
  detail::Encoder w(buffer, style, &out);
  (void)w.value(value);
  return w.finish(trailer);
}

}  // namespace runnerclient::json

namespace runnerclient::detail {

Encoder::Encoder(std::string& out, json::Style style, Writer* writer) : out_(out), style_(style), writer_(writer) {}

void Encoder::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_) out_ += ',';
  first_ = false;
  if (style_.indent && depth_ > 0) {
    out_ += '\n';
    out_.append(2 * static_cast<std::size_t>(depth_), ' ');
  }
}

void Encoder::beginObject() {
  separate();
  out_ += '{';
  ++depth_;
  first_ = true;
}

void Encoder::endObject() {
  --depth_;
  if (style_.indent && !first_) {
    out_ += '\n';
    out_.append(2 * static_cast<std::size_t>(depth_), ' ');
  }
  out_ += '}';
  first_ = false;
}

void Encoder::key(std::string_view name) {
  text(name);
  out_ += style_.indent ? ": " : ":";
  afterKey_ = true;
}

void Encoder::text(std::string_view value) {
  separate();
  detail::Measure measure;
  detail::writeString(value, style_.escapeHTML, measure);
  std::size_t old = out_.size();
  out_.resize(old + measure.size);
  detail::Emit emit{out_.data() + old};
  detail::writeString(value, style_.escapeHTML, emit);
}

void Encoder::integer(std::int64_t value) {
  separate();
  char buf[24];
  out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

void Encoder::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

Error Encoder::value(json::Value value) {
  if (error_) return error_;  // a failed writer takes nothing more
  auto depth = static_cast<std::size_t>(depth_);
  error_ = catchingOutOfMemory([&] {
    separate();
    return writer_ ? detail::streamAt(value, style_, depth, out_, *writer_) : detail::writeAt(value, style_, depth, out_);
  });
  return error_;
}

Error Encoder::finish(std::string_view trailer) {
  if (error_) return error_;
  error_ = catchingOutOfMemory([&] {
    out_ += trailer;
    return writer_ ? writer_->write(out_) : Error();
  });
  if (writer_) out_.clear();
  return error_;
}

}  // namespace runnerclient::detail
