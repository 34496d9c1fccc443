#include "runnerclient/json/internal/arriving_text.h"

namespace runnerclient::detail {

void ArrivingText::arrived(const char* base, std::size_t size) {
  std::lock_guard lock(mutex_);
  base_ = base;
  size_ = size;
  // A reader busy with earlier bytes looks again before it waits: waking it costs a call.
  if (readerWaits_) changed_.notify_all();
}

void ArrivingText::holdReader() {
  std::unique_lock lock(mutex_);
  receiverWaits_ = true;
  // A reader that was handed more bytes but has not woken yet is about to read.
  changed_.wait(lock, [this] { return (readerWaits_ && wanted_ > size_) || readerStopped_; });
  receiverWaits_ = false;
}

void ArrivingText::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::string_view ArrivingText::waitFor(std::size_t size) {
  std::unique_lock lock(mutex_);
  if (size_ < size && !ended_) {
    readerWaits_ = true;
    wanted_ = size;
    if (receiverWaits_) changed_.notify_all();
    changed_.wait(lock, [&] { return size_ >= size || ended_; });
    readerWaits_ = false;
  }
  return {base_, size_};
}

void ArrivingText::stopped() {
  std::lock_guard lock(mutex_);
  readerStopped_ = true;
  if (receiverWaits_) changed_.notify_all();
}

}  // namespace runnerclient::detail
