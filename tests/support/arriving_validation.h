// Validating text as it arrives, in pieces or in two parts at once, the way a large
// payload is validated while it is received.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "runnerclient/error.h"
#include "runnerclient/json/internal/arriving_text.h"
#include "runnerclient/json/internal/split_validation.h"
#include "runnerclient/json/internal/validator.h"

namespace testing_support {

// Hands over the first `sent` bytes of `text`, up to `nextSize(size)` after `size` each
// time, then says no more come. Each piece goes over once the validator asks for more
// than it has, into a buffer whose bytes not handed over yet are a control character,
// which no JSON text holds anywhere: every piece's end is a place where the validator
// waits, and a read past what it was handed sees a wrong byte.
template <typename NextSize>
runnerclient::Error validateInPieces(std::string_view text, std::size_t sent, runnerclient::detail::TextStats& stats,
                                     std::size_t depthLimit, NextSize nextSize) {
  runnerclient::detail::ArrivingText arriving;
  runnerclient::Error result;
  std::atomic<bool> done{false};
  std::thread validating([&] {
    result = runnerclient::detail::validate(arriving, text.size(), stats, depthLimit);
    done = true;
  });
  std::string buffer(text.size(), '\x01');
  for (std::size_t size = 0; size < sent;) {
    while (arriving.readerAt() <= size && !done) std::this_thread::yield();
    std::size_t from = size;
    size = std::min(sent, nextSize(size));
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(size),
              buffer.begin() + static_cast<std::ptrdiff_t>(from));
    arriving.arrived(buffer.data(), size);
  }
  arriving.end();
  validating.join();
  return result;
}

// When the later part from `splitAt` is validated on this thread: before the early thread
// has read a byte (it is handed the text only once the place is known, so it cannot pass
// it unseen), or once the early thread is done.
enum class Guess { first, late };

inline runnerclient::Error validateSplit(std::string_view text, std::size_t splitAt, Guess guess, std::size_t depthLimit,
                                         runnerclient::detail::TextStats& stats) {
  using runnerclient::detail::SplitValidation;
  runnerclient::detail::ArrivingText arriving;
  SplitValidation split;
  runnerclient::Error result;
  std::thread early([&] { result = runnerclient::detail::validate(arriving, text.size(), stats, depthLimit, &split); });
  if (guess == Guess::late) {
    arriving.arrived(text.data(), text.size());
    arriving.end();
    early.join();
    split.validateTail(text, splitAt, depthLimit);
    return result;
  }
  std::thread handing([&] {
    while (split.from() == SplitValidation::nowhere) std::this_thread::yield();
    arriving.arrived(text.data(), text.size());
  });
  split.validateTail(text, splitAt, depthLimit);
  handing.join();
  arriving.end();
  early.join();
  return result;
}

}  // namespace testing_support
