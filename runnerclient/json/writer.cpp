#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <vector>

#include "runnerclient/json/internal/encoder.h"
#include "runnerclient/errors/internal/allocation.h"
#include "runnerclient/json/internal/arena.h"
#include "runnerclient/json/internal/output.h"
#include "runnerclient/json/internal/text_source.h"
#include "runnerclient/json/internal/text_writer.h"
#include "runnerclient/json/internal/value_layout.h"

namespace runnerclient::detail {

// Room for `n` <= pieceSize more bytes: the buffer grows until it holds a piece (its
// own, at most pieceSize), and a full piece is handed on; without a writer it doubles
// for as long as the text goes on.
bool Stream::makeRoom(std::size_t n) {
  if (error_) return false;
  if (writer_ && used() + n > piece_ && !flush()) return false;
  std::size_t keep = used();
  std::size_t doubled = writer_ ? std::min(2 * buffer_.size(), piece_) : 2 * buffer_.size();
  // Memory reserved ahead is used up before any of it is copied.
  if (!writer_ && keep + n <= buffer_.capacity()) doubled = std::min(doubled, buffer_.capacity());
  if (keep + n > buffer_.size()) buffer_.resize(std::max(keep + n, doubled));
  begin_ = buffer_.data();
  p_ = begin_ + keep;
  end_ = begin_ + buffer_.size();
  return true;
}

namespace {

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
      case tagText: writeText(*textSourceOf(v), style, depth, out); break;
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

// About how long a value kept in `source` comes out: as long as its text, an eighth
// more for escapes and longer numbers, twice as long indented.
std::size_t printedLengthGuess(const TextSource& source, bool indent) {
  std::size_t length = source.text().size() - source.start();
  return indent ? 2 * length : length + length / 8;
}

// Like writeAt, but `buffer` stands in front of `writer`: what it holds goes out first.
// A value kept in its text gets its room, up to a piece, at once: a buffer that doubled
// from nothing would copy and clear twice what it holds. One that comes out shorter
// than a piece, and is printed on this thread alone, goes in small pieces through a
// buffer used again: a small call pays a first touch of every fresh page it writes,
// more than the few more writes cost.
Error streamAt(json::Value value, json::Style style, std::size_t depth, std::string& buffer, Writer& writer) {
  constexpr std::size_t smallPiece = 16 * 1024;
  std::size_t kept = buffer.size();
  std::size_t piece = pieceSize;
  if (const TextSource* source = textSourceOf(raw(value))) {
    std::size_t guess = printedLengthGuess(*source, style.indent);
    if (guess < pieceSize && !source->index().hasMarks()) piece = smallPiece;
    buffer.resize(std::max(kept, std::min(kept + guess + slack, piece)));
  }
  Stream stream(buffer, kept, &writer, piece);
  Error e = walk(value, style, depth, stream);
  Error sent = stream.release();
  return e ? e : sent;
}

}  // namespace

// Writes `value` as if it stood `depth` levels deep (for values inside records), in
// one pass into `out`, which doubles as it fills and keeps `slack` bytes to spare past
// the end: room for the newline that printers add and for the whole words that the
// writer over received text copies.
Error writeAt(json::Value value, json::Style style, std::size_t depth, std::string& out) {
  // Reserving what a value kept in its text takes, compact, spares the copies and fresh
  // pages of a buffer that doubles.
  if (const TextSource* source = textSourceOf(raw(value))) out.reserve(out.size() + printedLengthGuess(*source, false) + slack);
  Stream stream(out, nullptr);
  Error e = walk(value, style, depth, stream);
  (void)stream.release();  // without a writer nothing can fail there
  if (e) return e;
  out.reserve(out.size() + slack);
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
