// Validating a large text on two threads at once: while the early thread still checks
// the first part, the calling thread, idle once the last byte is in, checks the rest from
// a guessed element of some array on. When the early thread comes to that element, it
// takes over what the other found and goes on from where that part ended; when the guess
// was wrong (the place lies in a string, in no array, or the rest fails), it goes on alone
// and comes to exactly what it would have come to anyway.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "runnerclient/json/internal/text_index.h"
#include "runnerclient/json/internal/validator.h"

namespace runnerclient::detail {

// What the later part came to, from an element of an array to where that array ends.
struct ValidatedTail {
  ValidatedTail(std::string_view text, std::size_t from) : builder(text, index, {from}) {}
  // sizes[0] counts the array's elements after the first; the rest are the arrays the
  // part opens. longValues are its elements', kept if the array is the top-level value.
  TextStats stats;
  std::size_t end = 0;      // the array's ']'
  std::size_t deepest = 0;  // nesting below the array
  std::size_t arrays = 0;   // opened
  TextIndex index;
  TextIndexBuilder builder;
};

// Only texts below this size split: their index's references keep their top bit free.
inline constexpr std::size_t largestSplitText = std::size_t{1} << 31;

class SplitValidation {
 public:
  static constexpr std::size_t nowhere = SIZE_MAX;

  // The calling thread's side: validates text[from, end) as elements of an array, then
  // tells the early thread what came of it. `text` stays put and whole meanwhile.
  void validateTail(std::string_view text, std::size_t from, std::size_t depthLimit);

  // The early thread's side.
  // Where the later part starts; nowhere while there is none.
  std::size_t from() const { return from_.load(std::memory_order_relaxed); }
  // The early thread went past that place without stopping there: the guess failed.
  void passed() { passed_.store(true, std::memory_order_relaxed); }
  // Waits for the later part; nullptr when it failed.
  ValidatedTail* awaitTail();

  // Checked now and then by the later part's validation, which then gives up.
  bool abandoned() const { return passed_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> from_{nowhere};
  std::atomic<bool> passed_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::unique_ptr<ValidatedTail> tail_;
};

// A place to split `text` at, the early thread having asked for bytes up to `readerAt`:
// past where it can be now, midway to the end, the next '{' or '[' after a ','. nowhere
// when the text is too large or too little of it is left to be worth a second part.
std::size_t guessSplit(std::string_view text, std::size_t readerAt);

}  // namespace runnerclient::detail
