#include "runnerclient/json/internal/text_writer.h"

#include <span>
#include <string>
#include <vector>

#include "runnerclient/json/internal/numbers.h"
#include "runnerclient/json/internal/segments.h"
#include "runnerclient/json/internal/string_content.h"
#include "runnerclient/json/internal/string_rewrite.h"
#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/utf8.h"
#include "runnerclient/json/internal/written_number.h"

namespace runnerclient::detail {
namespace {

// Text copied whole into lent room; longer runs are put through, as the writer over
// built values puts them.
constexpr std::size_t longestLent = pieceSize / 2;

// A writer for each layout, indented or not and escaping "<>&" or not, so that no token
// asks which layout it is written in.
template <bool indent, bool escapeHTML>
class TextWriter {
 public:
  TextWriter(const TextSource& source, std::size_t depth, Stream& out)
      : source_(source), t_(source.text()), index_(source.index()), root_(source.reference()), depth_(depth), out_(out) {
    // Only a writer that is handed pieces can take segments printed meanwhile.
    segmenting_ = out.streaming() && index_.hasMarks();
  }

  void write(std::size_t i) {
    (void)run(i);
    (void)settled();
  }

  // Elements of one array from t_[elements.from] on, up to the one at elements.to or else
  // to the array's end; returns where it stopped: elements.to or the array's closing bracket.
  std::size_t writeElements(const ElementRun& elements) {
    frames_.push_back({elements.next, 0, 0, false, elements.first});
    floor_ = 1;
    stopAt_ = elements.to;
    segmenting_ = false;  // arrays inside are printed here, whatever their size
    std::size_t end = run(element(frames_.back(), elements.from));
    (void)settled();
    return end;
  }

 private:
  // Writes from the value that starts at t_[i] on; returns where it stopped. What comes
  // after a value is told by the loop it was written in, an object's or an array's, so
  // that only opening and closing a container asks which kind of frame is on top.
  std::size_t run(std::size_t i) {
    if (stopped_) return i;  // the stream keeps its own failure
    (void)firstItem(i);
    while (!frames_.empty()) {
      Step step = frames_.back().object ? members(i) : elements(i);
      if (step.stop) return step.at;
      i = step.at;
    }
    return i;
  }

  // Where a frame's loop left off: at the first item of a container it opened or past
  // one that closed (stop false), or where the whole run stops.
  struct Step {
    std::size_t at;
    bool stop;
  };

  // The members of the object on top, from the next one on.
  [[gnu::always_inline]] Step members(std::size_t i) {
    Frame& top = frames_.back();
    while (top.left > 0) {
      --top.left;
      i = member(top);
      if (stopped_) return {i, true};
      if (item(i)) return {i, false};
    }
    if (frames_.size() == floor_) return {i, true};
    return {close(i), false};
  }

  // The elements of the array on top, from t_[i] on: its first or what follows one.
  [[gnu::always_inline]] Step elements(std::size_t i) {
    Frame& top = frames_.back();
    for (;;) {
      if (!top.first) i = skipSpace(i);
      if (!top.first && t_[i] != ',') break;
      std::size_t at = top.first ? i : skipSpace(i + 1);
      if (at == stopAt_) {
        if (floor_ != 0) return {at, true};  // where the next segment begins
        i = writeMarked(top);
        if (stopped_) return {i, true};
        continue;  // on to its closing bracket
      }
      i = element(top, at);
      if (stopped_) return {i, true};
      if (item(i)) return {i, false};
    }
    if (frames_.size() == floor_) return {i, true};  // the array whose elements these are ends
    return {close(i), false};
  }

  // The run's first value, out of line: only the loops' own copies of the dispatch are
  // worth their room.
  [[gnu::noinline]] bool firstItem(std::size_t& i) { return item(i); }

  // Writes the value at t_[i] and moves i past it; true when it opened a container whose
  // items come next, with i at its first. Inlined into each loop, as are the writers of
  // numbers and short texts that most values take, so that a value costs no call.
  [[gnu::always_inline]] bool item(std::size_t& i) {
    switch (t_[i]) {
      case '{':
      case '[': {
        std::size_t depth = frames_.size();
        i = open(i);
        return frames_.size() > depth;
      }
      case '"': i = string(i); return false;
      case 't': i = literal(i, "true"); return false;
      case 'f': i = literal(i, "false"); return false;
      case 'n': i = literal(i, "null"); return false;
      default: i = number(i); return false;
    }
  }

  struct Frame {
    const std::uint32_t* next;  // an object's next member, an array's next reference (or nullptr)
    std::uint32_t left;         // members not yet written
    std::uint32_t end;          // just past an object's '}', where the text goes on
    bool object;
    bool first;
  };

  std::size_t skipSpace(std::size_t i) const {
    while (i < t_.size() && isSpace(t_[i])) ++i;
    return i;
  }

  // Room for up to `n` bytes, and `slack` more as scratch, of which only what is kept
  // counts. The stream's room is taken whole and handed back only when it runs short or
  // the stream is used itself: so the stream grows and hands on its pieces exactly where
  // it would if asked for each token, and a token costs a compare. Once the stream has
  // failed, the room is a spare that nothing reads.
  char* lend(std::size_t n) {
    if (n < static_cast<std::size_t>(limit_ - at_)) return at_;
    return lendAnew(n);
  }
  void keep(char* end) { at_ = end; }
  // Out of line, so that lending stays a compare wherever it is written.
  [[gnu::noinline]] char* lendAnew(std::size_t n) {
    if (char* p = settled().room(n, limit_)) return at_ = p;
    stopped_ = true;
    spare_.resize(n + slack);
    at_ = spare_.data();
    limit_ = at_ + n + 1;
    return at_;
  }
  // The stream, holding all that was kept.
  Stream& settled() {
    if (at_ != nullptr && !stopped_) out_.advance(at_);
    at_ = limit_ = nullptr;
    return out_;
  }

  // The comma before all but the first item, then its line and indentation.
  char* lineStart(char* p, bool first) const {
    // Written always and kept or not, which takes no branch on the item's place.
    *p = ',';
    p += !first;
    if constexpr (indent) {
      *p++ = '\n';
      std::size_t width = 2 * depth_;
      // The first block of spaces goes into the slack whatever the depth, so that most
      // lines take no test of how deep they are.
      constexpr const char* spaces = "                                ";
      std::memcpy(p, spaces, slack);
      for (std::size_t k = slack; k < width; k += slack) std::memcpy(p + k, spaces, slack);
      p += width;
    }
    return p;
  }

  // Copies t_[from, from + n) to `p`, a short text as one or two whole 16-byte blocks
  // into the slack: a copy of fixed size is a few moves, one of any size a call.
  [[gnu::always_inline]] char* copy(char* p, std::size_t from, std::size_t n) const {
    static_assert(slack >= 32);
    const char* s = t_.data() + from;
    if (n <= 16 && from + 16 <= t_.size()) {
      std::memcpy(p, s, 16);
    } else if (n <= 32 && from + 32 <= t_.size()) {
      std::memcpy(p, s, 32);
    } else {
      std::memcpy(p, s, n);
    }
    return p + n;
  }
  std::size_t lineWidth(bool first) const { return !first + (indent ? 1 + 2 * depth_ : 0); }
  static constexpr std::size_t keyEnd() { return indent ? 2 : 1; }

  std::size_t literal(std::size_t i, std::string_view word) {
    char* p = lend(word.size());
    std::memcpy(p, word.data(), word.size());
    keep(p + word.size());
    return i + word.size();
  }

  // The container at t_[i]: written whole when empty, else opened, with the returned
  // position at its first element (objects take their members from the index instead).
  std::size_t open(std::size_t i) {
    bool object = t_[i] == '{';
    std::size_t next = skipSpace(i + 1);
    char* p = lend(2);
    *p++ = t_[i];
    if (t_[next] == (object ? '}' : ']')) {
      *p++ = t_[next];
      keep(p);
      return next + 1;
    }
    keep(p);
    std::uint32_t reference = TextIndex::none;
    if (frames_.empty()) {
      reference = root_;
    } else if (Frame& parent = frames_.back(); parent.next != nullptr) {
      reference = *parent.next++;
    }
    const std::uint32_t* block = reference == TextIndex::none ? nullptr : index_.block(reference);
    ++depth_;
    if (object) {
      frames_.push_back({block + 2, block[0], block[1], true, true});
    } else {
      frames_.push_back({block, 0, 0, false, true});
      if (segmenting_) {
        if (std::span<const ElementMark> marks = index_.marksOf(i); !marks.empty()) {
          marked_.push_back({marks, block, 0, false});
          stopAt_ = marks[0].at;
        }
      }
    }
    return next;
  }

  // From its first mark on, a marked array's elements are printed in segments, on two
  // threads where that pays; returns where the array closes.
  std::size_t writeMarked(Frame& top) {
    MarkedElements elements = marked_.back();
    marked_.pop_back();
    stopAt_ = marked_.empty() ? std::string_view::npos : marked_.back().marks[0].at;
    elements.depth = depth_;
    elements.first = top.first;
    top.first = false;
    std::size_t end = writeInSegments(source_, json::Style{indent, escapeHTML}, elements, settled());
    stopped_ = out_.failed();
    return end;
  }

  std::size_t close(std::size_t i) {
    Frame top = frames_.back();
    frames_.pop_back();
    --depth_;
    char* p = lineStart(lend(lineWidth(true) + 1), true);
    *p++ = top.object ? '}' : ']';
    keep(p);
    return top.object ? top.end : i + 1;
  }

  std::size_t element(Frame& top, std::size_t i) {
    keep(lineStart(lend(lineWidth(top.first)), top.first));
    top.first = false;
    return i;
  }

  // Writes the member whose key starts at t_[at], up to its value; returns where the
  // value starts.
  std::size_t member(Frame& top) {
    std::uint32_t at = *top.next++;
    bool asIs = true;
    std::size_t end = scanString(at, asIs) + 1;
    std::size_t length = end - at;
    char* p;
    if (asIs && length <= longestLent) {
      p = copy(lineStart(lend(lineWidth(top.first) + length + keyEnd()), top.first), at, length);
    } else {
      keep(lineStart(lend(lineWidth(top.first)), top.first));
      writeString(at, end, asIs);
      p = lend(keyEnd());
    }
    *p++ = ':';
    if constexpr (indent) *p++ = ' ';
    keep(p);
    top.first = false;
    return skipSpace(skipSpace(end) + 1);  // past ':'
  }

  // The closing quote of the string at t_[i]; `asIs` turns false unless the string is
  // printed exactly as it is written: only the short escapes other than "\/", and only
  // valid UTF-8 other than U+2028 and U+2029 (which are escaped), "<>&" when escaped.
  std::size_t scanString(std::size_t i, bool& asIs) const {
    std::size_t j = i + 1, n = t_.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(t_.data());
    for (;;) {
      std::size_t run = j + 16 <= n ? stringRunEnd(t_.data() + j, escapeHTML) : tailRunEnd(j);
      j += run;
      if (run == 16) continue;
      unsigned char c = bytes[j];
      if (c == '"') return j;
      if (c == '\\') {
        if (t_[j + 1] == '/' || t_[j + 1] == 'u') asIs = false;
        j += 2;
      } else if (c >= 0x80) {
        std::size_t length = utf8Length(bytes + j, n - j);
        if (length == 0 || isLineSeparator(bytes + j)) asIs = false;
        j += length == 0 ? 1 : length;
      } else {
        asIs = asIs && !escapeHTML;  // '<', '>' or '&'
        ++j;
      }
    }
  }

  // stringRunEnd where fewer than 16 bytes of the text are left, on a copy of them filled
  // up with quotes: the string's own closing quote comes first. Out of line, so that the
  // scan of every other string carries nothing for it.
  [[gnu::noinline]] std::size_t tailRunEnd(std::size_t j) const {
    char tail[16];
    std::memset(tail, '"', sizeof tail);
    std::memcpy(tail, t_.data() + j, t_.size() - j);
    return stringRunEnd(tail, escapeHTML);
  }

  // The string from its opening quote at t_[i] to just before `end`.
  void writeString(std::size_t i, std::size_t end, bool asIs) {
    // Text with escapes is rewritten into lent room, which takes up to six times its
    // length; longer text is decoded and written as the writer over built values does.
    constexpr std::size_t longestRewritten = pieceSize / 8;
    std::size_t length = end - i;
    if (asIs && length <= longestLent) {
      keep(copy(lend(length), i, length));
    } else if (asIs) {
      // A long run goes out on its own, as the writer over built values sends it.
      Stream& out = settled();
      out.put('"');
      out.put(t_.data() + i + 1, length - 2);
      out.put('"');
      stopped_ = out.failed();
    } else if (length <= longestRewritten) {
      char* p = lend(mostRewrittenPerByte * length);
      *p++ = '"';
      p = rewriteString(t_.substr(i + 1, length - 2), escapeHTML, p);
      *p++ = '"';
      keep(p);
    } else {
      decoded_.clear();
      decodeString(t_.substr(i + 1, length - 2), decoded_);
      Stream& out = settled();
      detail::writeString(decoded_, escapeHTML, out);
      stopped_ = out.failed();
    }
  }

  std::size_t string(std::size_t i) {
    bool asIs = true;
    std::size_t end = scanString(i, asIs) + 1;
    writeString(i, end, asIs);
    return end;
  }

  // Writes the number at t_[i]; returns the position just past it. Most numbers are
  // printed as they are written, less the trailing zeros of a fraction (and its point
  // when nothing else is left of it): integers of up to 15 digits, and decimals of up to
  // 15 significant digits from 1e-6 on (15 digits always read back to themselves, so
  // they are the shortest form of their double, which that range prints without an
  // exponent). Other numbers of up to 15 significant digits are laid out anew from their
  // digits; only the rest need the double. Short numbers that print as written are
  // told from their first 16 bytes at once, with no branch on what they hold; every
  // other number is scanned.
  [[gnu::always_inline]] std::size_t number(std::size_t i) {
    if (WrittenNumber written; i + 16 <= t_.size() && printsAsWritten(t_.data() + i, written)) {
      keep(copy(lend(written.printed), i, written.printed));
      return i + written.end;
    }
    return numberScanned(i);
  }

  std::size_t numberScanned(std::size_t i) {
    std::size_t start = i, n = t_.size();
    i += t_[i] == '-';
    std::size_t integer = i;
    i = digitsEnd(t_.data(), i, n);
    std::size_t significant = t_[integer] == '0' ? 0 : i - integer;
    std::size_t printed = i;  // the end of what is printed when printed as written
    bool asIs = true;
    if (i < n && t_[i] == '.') {
      std::size_t fraction = ++i;
      i = digitsEnd(t_.data(), i, n);
      std::size_t last = i;
      while (last > fraction && t_[last - 1] == '0') --last;
      std::size_t zeros = 0;
      if (significant == 0) {
        while (fraction + zeros < last && t_[fraction + zeros] == '0') ++zeros;
      }
      asIs = zeros <= 5;
      significant += last - fraction - zeros;
      printed = last > fraction ? last : fraction - 1;
    }
    if (i < n && (t_[i] == 'e' || t_[i] == 'E')) {
      asIs = false;
      // Kept text is valid: a sign or not, then digits, found a word at a time.
      i += 1 + (t_[i + 1] == '+' || t_[i + 1] == '-');
      i = digitsEnd(t_.data(), i, n);
    }
    asIs = asIs && significant <= 15;
    char* p = lend(asIs ? printed - start : maxNumberLength);
    if (asIs) {
      p = copy(p, start, printed - start);
    } else if (std::string_view text = t_.substr(start, i - start); std::size_t length = formatNumberText(text, p)) {
      p += length;
    } else {
      double x = 0;
      (void)readNumber(text, x, "");  // kept text holds no number beyond a double
      p += formatNumber(x, p);
    }
    keep(p);
    return i;
  }

  const TextSource& source_;
  std::string_view t_;
  const TextIndex& index_;
  std::uint32_t root_;
  std::size_t depth_;
  Stream& out_;
  // The stream's room lent, written up to at_, which lend hands out up to limit_.
  char* at_ = nullptr;
  char* limit_ = nullptr;
  std::vector<Frame> frames_;
  // Frames below which this writer does not close: 1 when it prints a segment.
  std::size_t floor_ = 0;
  // The start of the element at which to stop (a segment) or to print the rest of a
  // marked array in segments; npos for none.
  std::size_t stopAt_ = std::string_view::npos;
  bool segmenting_ = false;
  // Marked arrays open, innermost last, whose first mark is not reached yet.
  std::vector<MarkedElements> marked_;
  std::string decoded_;
  // The stream has failed, which it finds only when asked for room or used itself.
  bool stopped_ = false;
  std::string spare_;
};

// Calls f.operator()<indent, escapeHTML>() as `style` says.
decltype(auto) inLayout(json::Style style, auto&& f) {
  if (style.indent) return style.escapeHTML ? f.template operator()<true, true>() : f.template operator()<true, false>();
  return style.escapeHTML ? f.template operator()<false, true>() : f.template operator()<false, false>();
}

}  // namespace

void writeText(const TextSource& source, json::Style style, std::size_t depth, Stream& out) {
  inLayout(style, [&]<bool indent, bool escapeHTML>() {
    TextWriter<indent, escapeHTML>(source, depth, out).write(source.start());
  });
}

std::size_t writeElements(const TextSource& source, json::Style style, const ElementRun& elements, Stream& out) {
  return inLayout(style, [&]<bool indent, bool escapeHTML>() {
    return TextWriter<indent, escapeHTML>(source, elements.depth, out).writeElements(elements);
  });
}

}  // namespace runnerclient::detail
