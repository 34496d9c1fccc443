// Validating a large payload on a second thread while the rest of it arrives, so that
// the check is nearly done when the last byte is in.
#pragma once

#include <cstddef>
#include <thread>

#include "runnerclient/error.h"
#include "runnerclient/json/internal/arriving_text.h"
#include "runnerclient/json/internal/split_validation.h"
#include "runnerclient/json/internal/validator.h"

namespace runnerclient::detail {

// A payload must be longer than this for a thread to be spent on it: smaller ones are
// checked once whole, on the receiving thread.
inline constexpr std::size_t validateWhileArrivingFrom = std::size_t{1} << 20;

// The verdict on a whole payload, validated and indexed for printing as it arrived.
struct EarlyValidation {
  bool done = false;  // false: the payload is still to be validated
  Error error;
  TextStats stats;
};

// The second thread. Destroying it before finish() stops the thread and waits for it.
class ValidationThread {
 public:
  ValidationThread(std::size_t length, std::size_t depthLimit) : length_(length), depthLimit_(depthLimit) {}
  ~ValidationThread();
  ValidationThread(const ValidationThread&) = delete;
  ValidationThread& operator=(const ValidationThread&) = delete;

  // Starts on the `size` bytes arrived at `base`; false when no thread can be had.
  bool start(const char* base, std::size_t size);
  bool running() const { return thread_.joinable(); }
  // Where the receiver tells of the bytes that arrive (see arriving_text.h).
  ArrivingText& text() { return text_; }
  // All `length` bytes arrived, in `whole`, which stays put: validates a later part of it
  // meanwhile, when there is one worth it, then waits for the verdict.
  void finish(EarlyValidation& out, std::string_view whole);
  // The same with the later part starting at `splitAt` (nowhere: none).
  void finish(EarlyValidation& out, std::string_view whole, std::size_t splitAt);

 private:
  std::size_t length_;
  std::size_t depthLimit_;
  ArrivingText text_;
  SplitValidation split_;
  Error error_;
  TextStats stats_;
  std::thread thread_;
};

}  // namespace runnerclient::detail
