#include "runnerclient/json/internal/validator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "runnerclient/json/internal/arriving_text.h"
#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/split_validation.h"
#include "runnerclient/json/internal/text_index.h"
#include "runnerclient/json/internal/value_layout.h"
#include "runnerclient/quote.h"

namespace runnerclient::detail {
namespace {

constexpr std::string_view literals[] = {"true", "false", "null"};

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The exponent whose digits are [from, to), as far as it takes to tell whether it passes
// 308.
std::size_t exponentUpTo309(const char* from, const char* to) {
  std::size_t power = 0;
  for (; from < to && power <= 308; ++from) power = power * 10 + static_cast<std::size_t>(*from - '0');
  return power;
}

// The grammar in one loop; open containers sit on an explicit stack.
//
// Its states are the labels in walk():
//   value  a value starts (at the top, or after '[', ',' in an array, or ':'). Scalars
//          are checked whole and lead to `after`; '{' or '[' pushes and leads to `key`,
//          `value` or, when empty, straight to `after`.
//   after  a value ended. The innermost open container decides: ',' leads to `key` in
//          an object and to `value` in an array; its closer pops and stays in `after`;
//          with nothing open only whitespace may follow, and the text is valid.
//   key    a member starts: a string, then ':' leads to `value`.
// Two shortcuts past `after` and `value` serve compact text, where tokens follow at once:
//   numeral    a number in an array directly followed by ',' and another number (listings
//              hold long runs of them) leads to the next one;
//   scalarEnd  a scalar in an object directly followed by ',' and '"' leads to `key`.
// Anything else, whitespace included, goes the way round.
// Any other byte fails with a description of where it came, as does text that ends early.
//
// The recorder hears of every non-empty container opening and closing and of every key:
// TextIndexBuilder, or nothing at all.
//
// The text is all there (WholeText), or still arriving: then every place that would meet
// its end first waits for more, and takes the longer view the wait returns.
//
// Split in two (split_validation.h): the early thread, text arriving and indexed, watches
// for the place the later part starts at `value`; the later part (`inside`) starts there
// in `value` as an element of an array it never saw open, and ends before that array's
// ']', where only ',' or ']' may follow an element at its own level.
struct NoRecorder {
  void open(std::size_t, bool) {}
  void key(std::size_t, std::size_t, bool) {}
  void close(std::size_t) {}
  void grown(std::string_view) {}
};

struct WholeText {};

// The open containers, innermost last: an array as the place its size is counted on
// TextStats::sizes, an object as objectLevel (its size is not counted, since its members
// are gathered and sorted before they are stored). Below them lies noLevel, so that the
// innermost is always there to look at. A push comes with every container: it stays a
// compare and a store inline in the grammar loop, and growing is set apart.
inline constexpr std::uint32_t objectLevel = UINT32_MAX;
inline constexpr std::uint32_t noLevel = UINT32_MAX - 1;
class Levels {
 public:
  Levels() : levels_(new std::uint32_t[64]), end_(levels_.get() + 1), room_(levels_.get() + 64) { levels_[0] = noLevel; }
  [[gnu::always_inline]] void push_back(std::uint32_t level) {
    if (end_ == room_) grow();
    *end_++ = level;
  }
  void pop_back() { --end_; }
  std::uint32_t back() const { return end_[-1]; }
  bool empty() const { return back() == noLevel; }
  bool inArray() const { return back() < noLevel; }
  bool inObject() const { return back() == objectLevel; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - levels_.get()) - 1; }

 private:
  [[gnu::noinline]] void grow() {
    std::size_t used = static_cast<std::size_t>(end_ - levels_.get()), capacity = 2 * used;
    std::unique_ptr<std::uint32_t[]> grown(new std::uint32_t[capacity]);
    std::copy(levels_.get(), end_, grown.get());
    levels_ = std::move(grown);
    end_ = levels_.get() + used;
    room_ = levels_.get() + capacity;
  }
  std::unique_ptr<std::uint32_t[]> levels_;
  std::uint32_t* end_;
  std::uint32_t* room_;
};

template <typename Recorder, typename Feed = WholeText, bool inside = false>
class Validator {
  // The early thread may take the later part over.
  static constexpr bool splits = !std::is_same_v<Feed, WholeText> && std::is_same_v<Recorder, TextIndexBuilder>;
  // Where the values directly inside the top-level value open.
  static constexpr std::size_t spanLevel = inside ? 0 : 1;

 public:
  Validator(std::string_view text, std::size_t length, TextStats& stats, std::size_t depthLimit, Recorder& recorder,
            Feed& feed, SplitValidation* split = nullptr, std::size_t from = 0)
      : t_(text), stats_(stats), depthLimit_(depthLimit), keepSizes_(length <= UINT32_MAX), recorder_(recorder),
        feed_(feed), split_(split), i_(from) {
    if constexpr (inside) stats_.sizes.push_back(0);  // the array it starts in
  }

  Error run() {
    if (walk()) return {};
    return std::move(fault_);
  }

 public:
  // The later part's, once it ran.
  std::size_t at() const { return i_; }
  std::size_t deepest() const { return deepest_; }
  std::size_t arrays() const { return arrays_; }

 private:
  // Every step below says whether the text is still valid, leaving the fault to fault_:
  // an error value passed back from each token would cost more than the token.
  bool walk() {
    Levels open;
    std::size_t opening;
    bool plain;
  value:
    if (!skipSpace()) return endOfInput();
    if constexpr (splits) {
      if (split_ && i_ >= split_->from() && takeOver(open)) goto after;
    }
    switch (char c = t_[i_]) {
      case '{':
      case '[':
        if (open.size() == depthLimit_) return invalid(c, "exceeded max depth");
        if constexpr (inside) {
          if (split_->abandoned()) return abandon();
        }
        opening = i_;
        if (open.size() == spanLevel) spanStart_ = {i_, 0, arrays_};
        arrays_ += c == '[';
        open.push_back(c == '{' ? objectLevel : static_cast<std::uint32_t>(stats_.sizes.size()));
        if constexpr (inside) deepest_ = std::max(deepest_, open.size());
        ++stats_.containers;
        if (keepSizes_ && c == '[') stats_.sizes.push_back(0);
        if (!advanceSkippingSpace()) return endOfInput();
        if (t_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          close(open);
          goto after;
        }
        recorder_.open(opening, c == '{');
        if (c == '{') goto key;
        ++stats_.elements;
        countElement(open);
        goto value;
      case '"':
        if (!string<false>(plain)) return false;
        break;
      case 't':
        if (!literal(0)) return false;
        break;
      case 'f':
        if (!literal(1)) return false;
        break;
      case 'n':
        if (!literal(2)) return false;
        break;
      default:
        if (c != '-' && !isDigit(c)) return invalid(c, "looking for beginning of value");
        goto numeral;
    }
    goto scalarEnd;
  numeral:
    if (!number()) return false;
    if (open.inArray() && i_ + 1 < t_.size() && t_[i_] == ',' &&
        (isDigit(t_[i_ + 1]) || t_[i_ + 1] == '-')) {
      if constexpr (splits) {
        if (split_ && i_ + 1 >= split_->from()) goto after;
      }
      ++i_;
      ++stats_.elements;
      countElement(open);
      goto numeral;
    }
  scalarEnd:
    if (open.inObject() && i_ + 1 < t_.size() && t_[i_] == ',' && t_[i_ + 1] == '"') {
      ++i_;
      goto key;
    }
  after:
    if (open.empty()) {
      if constexpr (inside) {
        if (!skipSpace()) return endOfInput();
        if (t_[i_] == ']') return true;
        if (t_[i_] != ',') return invalid(t_[i_], "after array element");
        if (split_->abandoned()) return abandon();
        ++i_;
        ++stats_.elements;
        if (keepSizes_) ++stats_.sizes[0];
        goto value;
      }
      if (skipSpace()) return invalid(t_[i_], "after top-level value");
      return true;
    }
    if (!skipSpace()) return endOfInput();
    if (open.inObject()) {
      if (t_[i_] == ',') {
        if (!advanceSkippingSpace()) return endOfInput();
        goto key;
      }
      if (t_[i_] != '}') return invalid(t_[i_], "after object key:value pair");
    } else {
      if (t_[i_] == ',') {
        ++i_;
        ++stats_.elements;
        countElement(open);
        goto value;
      }
      if (t_[i_] != ']') return invalid(t_[i_], "after array element");
    }
    ++i_;
    close(open);
    recorder_.close(i_);
    goto after;
  key:
    if (t_[i_] != '"') return invalid(t_[i_], "looking for beginning of object key string");
    opening = i_;
    plain = true;
    if (!string<true>(plain)) return false;
    recorder_.key(opening, i_ - 1, plain);
    stats_.keyBytes += i_ - opening - 2;  // between its quotes
    ++stats_.members;  // an object's size is not counted
    if (!skipSpace()) return endOfInput();
    if (t_[i_] != ':') return invalid(t_[i_], "after object key");
    ++i_;
    goto value;
  }

  bool fail(Error e) {
    fault_ = std::move(e);
    return false;
  }
  bool endOfInput() { return fail(Error("unexpected end of JSON input")); }
  bool invalid(char c, std::string_view where) {
    return fail(Error("invalid character " + quoteByte(static_cast<unsigned char>(c)) + " " + std::string(where)));
  }
  bool abandon() { return fail(Error("abandoned")); }

  // At a value, at or past where the later part starts: whether the later part is now
  // this one's, validated up to its array's ']'. Either way there is no more to watch.
  bool takeOver(const Levels& open) {
    SplitValidation& split = *split_;
    split_ = nullptr;
    if (i_ != split.from() || !open.inArray()) {
      split.passed();
      return false;
    }
    ValidatedTail* tail = split.awaitTail();
    if (!tail || open.size() + tail->deepest > depthLimit_) return false;
    const TextStats& more = tail->stats;
    stats_.containers += more.containers;
    stats_.members += more.members;
    stats_.elements += more.elements;
    stats_.strings += more.strings;
    stats_.stringBytes += more.stringBytes;
    stats_.keyBytes += more.keyBytes;
    stats_.longStringBytes += more.longStringBytes;
    if (keepSizes_) {
      stats_.sizes[open.back()] += more.sizes[0];
      stats_.sizes.insert(stats_.sizes.end(), more.sizes.begin() + 1, more.sizes.end());
    }
    stats_.wideNumbers.insert(stats_.wideNumbers.end(), more.wideNumbers.begin(), more.wideNumbers.end());
    if (open.size() == 1) stats_.longValues.insert(stats_.longValues.end(), more.longValues.begin(), more.longValues.end());
    arrays_ += tail->arrays;
    recorder_.splice(tail->builder, tail->index);
    i_ = tail->end;
    return true;
  }

  // Whether the text reaches `size` bytes, once as many as that have arrived.
  bool arrive(std::size_t size) {
    if constexpr (std::is_same_v<Feed, WholeText>) {
      return false;
    } else {
      t_ = feed_.waitFor(size);
      recorder_.grown(t_);
      return t_.size() >= size;
    }
  }
  // Compact text has no whitespace between tokens: one look settles that, inline at each
  // of the grammar loop's many calls however large the loop grows.
  [[gnu::always_inline]] bool skipSpace() {
    if (i_ < t_.size() && static_cast<unsigned char>(t_[i_]) > ' ') return true;
    return skipSpaceRun();
  }
  bool skipSpaceRun() {
    for (;;) {
      while (i_ < t_.size() && isSpace(t_[i_])) ++i_;
      if (i_ < t_.size()) return true;
      if (!arrive(i_ + 1)) return false;
    }
  }
  bool advanceSkippingSpace() {
    ++i_;
    return skipSpace();
  }
  bool more() { return i_ < t_.size() || arrive(i_ + 1); }
  // One more element in the innermost container, an array.
  void countElement(const Levels& open) {
    if (keepSizes_) ++stats_.sizes[open.back()];
  }
  void close(Levels& open) {
    if (open.size() == spanLevel + 1 && i_ - spanStart_.start >= longValue) {
      stats_.longValues.push_back({spanStart_.start, i_, arrays_ - spanStart_.arrays});
    }
    open.pop_back();
  }

  // With `trackPlain`, `plain` turns false when the string holds an escape or a byte
  // beyond ASCII: then its bytes are not the ones it decodes to.
  template <bool trackPlain>
  bool string(bool& plain) {
    std::size_t start = ++i_;
    for (;;) {
      if (i_ + 16 <= t_.size()) {
        // Once it is known not to be plain, bytes beyond ASCII are of no more interest.
        std::size_t run = tokenRunEnd(t_.data() + i_, trackPlain && plain);
        i_ += run;
        if (run == 16) continue;
      }
      if (!more()) return endOfInput();
      char c = t_[i_];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) return invalid(c, "in string literal");
      ++i_;
      if (static_cast<unsigned char>(c) >= 0x80) plain = false;
      if (c != '\\') continue;
      plain = false;
      if (!more()) return endOfInput();
      c = t_[i_++];
      if (c == 'u') {
        for (int k = 0; k < 4; ++k, ++i_) {
          if (!more()) return endOfInput();
          if (!isHex(t_[i_])) return invalid(t_[i_], "in \\u hexadecimal character escape");
        }
      } else if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
        return invalid(c, "in string escape code");
      }
    }
    ++stats_.strings;
    stats_.stringBytes += i_ - start;
    if (i_ - start >= longString) stats_.longStringBytes += i_ - start + lengthPrefixSize(i_ - start);
    ++i_;
    return true;
  }

  bool digits(std::string_view where) {
    if (!more()) return endOfInput();
    if (!isDigit(t_[i_])) return invalid(t_[i_], where);
    i_ = digitsEnd(t_.data(), i_ + 1, t_.size());
    while (i_ == t_.size() && arrive(i_ + 1)) i_ = digitsEnd(t_.data(), i_, t_.size());
    return true;
  }

  bool number() { return (i_ + 16 <= t_.size() && shortNumber()) || numberByBytes(); }

  // Kept out of the grammar loop, which is faster with its common steps inline.
  [[gnu::noinline]] bool numberByBytes() {
    std::size_t start = i_;
    if (t_[i_] == '-') ++i_;
    std::size_t integer = i_;
    if (more() && t_[i_] == '0') {
      ++i_;
    } else if (!digits("in numeric literal")) {
      return false;
    }
    // The number lies below 10 to the power `magnitude`; below 10^308 it is far enough
    // from the largest double that rounding cannot reach infinity.
    std::size_t magnitude = t_[integer] == '0' ? 0 : i_ - integer;
    if (more() && t_[i_] == '.') {
      ++i_;
      if (!digits("after decimal point in numeric literal")) return false;
    }
    if (more() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      bool negative = more() && t_[i_] == '-';
      if (more() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      std::size_t exponent = i_;
      if (!digits("in exponent of numeric literal")) return false;
      if (!negative) magnitude += exponentUpTo309(t_.data() + exponent, t_.data() + i_);
    }
    if (magnitude > 308) stats_.wideNumbers.push_back(start);
    return true;
  }

  // Most numbers fit in the next sixteen bytes, or thirty-two: a look at them finds the
  // runs of digits at once. Whatever the look cannot settle (a run that reaches its end,
  // a fault) is left to the reading byte by byte, which starts over.
  bool shortNumber() {
    const char* p = t_.data() + i_;
    DigitLook first(p);
    std::size_t limit = i_ + 32 <= t_.size() ? 32 : 16;
    auto runEnd = [&](std::size_t from) {
      if (from < 16) {
        std::size_t end = first.runEnd(from);
        if (end < 16) return end;
        from = 16;
      }
      if (limit == 16) return limit;
      return 16 + DigitLook(p + 16).runEnd(from - 16);
    };
    std::size_t integer = p[0] == '-';
    std::size_t end = p[integer] == '0' ? integer + 1 : runEnd(integer);
    if (end == integer || end == limit) return false;
    // As in numberByBytes: below 10 to the power `magnitude`.
    std::size_t magnitude = p[integer] == '0' ? 0 : end - integer;
    if (p[end] == '.') {
      std::size_t fraction = runEnd(end + 1);
      if (fraction == end + 1 || fraction == limit) return false;
      end = fraction;
    }
    if (p[end] == 'e' || p[end] == 'E') {
      std::size_t exponent = end + 1;
      if (exponent >= limit) return false;
      bool negative = p[exponent] == '-';
      exponent += p[exponent] == '-' || p[exponent] == '+';
      end = runEnd(exponent);
      if (end == exponent || end == limit) return false;
      if (!negative) magnitude += exponentUpTo309(p + exponent, p + end);
    }
    if (magnitude > 308) stats_.wideNumbers.push_back(i_);
    i_ += end;
    return true;
  }

  bool literal(int which) {
    std::string_view word = literals[which];
    if (i_ + word.size() <= t_.size() && std::memcmp(t_.data() + i_, word.data(), word.size()) == 0) {
      i_ += word.size();
      return true;
    }
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i_ + k >= t_.size() && !arrive(i_ + k + 1)) return endOfInput();
      if (t_[i_ + k] != word[k]) {
        return invalid(t_[i_ + k], "in literal " + std::string(word) + " (expecting " +
                                       quoteByte(static_cast<unsigned char>(word[k])) + ")");
      }
    }
    i_ += word.size();
    return true;
  }

  std::string_view t_;
  TextStats& stats_;
  std::size_t depthLimit_;
  bool keepSizes_;
  Recorder& recorder_;
  Feed& feed_;
  // The early thread's while it watches for the later part; the later part's own.
  SplitValidation* split_;
  std::size_t deepest_ = 0;         // the later part's nesting below its array
  std::size_t arrays_ = 0;          // opened so far
  TextStats::Span spanStart_{};     // of the container open directly inside the top-level value
  std::size_t i_;
  Error fault_;
};

}  // namespace

std::size_t TextStats::arenaBound(bool inPlace) const {
  // Headers with their alignment, members and elements, and every string with a short
  // length prefix. Keys are counted though most are interned: `trim` returns the rest.
  std::size_t containersBytes = 16 * containers + 12 * members + 8 * elements;
  if (inPlace) return containersBytes + keyBytes + 2 * members + longStringBytes;
  return containersBytes + stringBytes + 2 * strings;
}

Error validate(std::string_view text, TextStats& stats, std::size_t depthLimit, Indexing indexing) {
  WholeText whole;
  if (indexing == Indexing::none || text.size() > largestIndexedText) {
    NoRecorder nothing;
    return Validator(text, text.size(), stats, depthLimit, nothing, whole).run();
  }
  auto index = std::make_shared<TextIndex>();
  TextIndexBuilder builder(text, *index);
  if (Error e = Validator(text, text.size(), stats, depthLimit, builder, whole).run()) return e;
  stats.index = std::move(index);
  return {};
}

Error validate(ArrivingText& text, std::size_t length, TextStats& stats, std::size_t depthLimit,
               SplitValidation* split) {
  std::string_view arrived = text.waitFor(0);
  if (length > largestIndexedText) {
    NoRecorder nothing;
    return Validator(arrived, length, stats, depthLimit, nothing, text).run();
  }
  auto index = std::make_shared<TextIndex>();
  TextIndexBuilder builder(arrived, *index);
  Error e = Validator(arrived, length, stats, depthLimit, builder, text, length < largestSplitText ? split : nullptr).run();
  if (split) split->passed();  // whether it got there or not, the later part is of no more use
  if (e) return e;
  stats.index = std::move(index);
  return {};
}

void SplitValidation::validateTail(std::string_view text, std::size_t from, std::size_t depthLimit) {
  std::unique_ptr<ValidatedTail> tail;
  from_.store(from, std::memory_order_relaxed);
  if (text.size() < largestSplitText && from < text.size() && depthLimit > 0) {
    try {
      tail = std::make_unique<ValidatedTail>(text, from);
      WholeText whole;
      // At least the array it starts in is open around it.
      Validator<TextIndexBuilder, WholeText, true> later(text, text.size(), tail->stats, depthLimit - 1, tail->builder,
                                                          whole, this, from);
      if (later.run()) {
        tail.reset();
      } else {
        tail->end = later.at();
        tail->deepest = later.deepest();
        tail->arrays = later.arrays();
      }
    } catch (const std::bad_alloc&) {
      tail.reset();  // the early thread validates on alone
    }
  }
  std::lock_guard lock(mutex_);
  tail_ = std::move(tail);
  done_ = true;
  finished_.notify_all();
}

ValidatedTail* SplitValidation::awaitTail() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return done_; });
  return tail_.get();
}

namespace {

// Whether the container around the value at text[at] ends within `window` bytes (by a
// rough look that takes every quote for a string's): an element of a small array, not
// worth a second part, or no element at all.
bool endsSoon(std::string_view text, std::size_t at, std::size_t window) {
  std::ptrdiff_t depth = 0;
  bool inString = false;
  for (std::size_t i = at, end = std::min(text.size(), at + window); i < end; ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth < 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::size_t guessSplit(std::string_view text, std::size_t readerAt) {
  // Past where the early thread can be by the time the later part starts (it reads at
  // most readerStep beyond what it asked for before it asks again), and enough left
  // beyond that for two parts to pay.
  constexpr std::size_t margin = std::size_t{1} << 20;
  constexpr std::size_t leastLeft = std::size_t{4} << 20;
  constexpr std::size_t searched = std::size_t{1} << 20;
  if (text.size() >= largestSplitText) return SplitValidation::nowhere;
  std::size_t earliest = readerAt + ArrivingText::readerStep + margin;
  if (earliest >= text.size() || text.size() - earliest < leastLeft) return SplitValidation::nowhere;
  std::size_t at = earliest + (text.size() - earliest) / 2;
  std::size_t end = std::min(text.size(), at + searched);
  while (at < end) {
    const void* comma = std::memchr(text.data() + at, ',', end - at);
    if (!comma) break;
    at = static_cast<std::size_t>(static_cast<const char*>(comma) - text.data()) + 1;
    while (at < text.size() && isSpace(text[at])) ++at;
    // Elements of the large array the rest is made of, not of one inside its elements.
    if (at < text.size() && (text[at] == '{' || text[at] == '[') && !endsSoon(text, at, std::size_t{64} << 10)) {
      return at;
    }
  }
  return SplitValidation::nowhere;
}

}  // namespace runnerclient::detail
