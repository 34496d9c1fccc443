#include "runnerclient/json/internal/arriving_text.h"

#include <algorithm>

namespace runnerclient::detail {

void ArrivingText::arrived(const char* base, std::size_t size) {
  std::unique_lock lock(mutex_);
  base_ = base;
  size_ = size;
  // A reader busy with earlier bytes looks again before it waits: waking it costs a call.
  if (readerWaits_) changed_.notify_all();
  if (settled_ || size_ - std::min(size_, readerAt_) <= maxLead) return;
  receiverWaits_ = true;
  changed_.wait(lock, [this] { return size_ - std::min(size_, readerAt_) <= maxLead || readerStopped_; });
  receiverWaits_ = false;
}

void ArrivingText::holdReader() {
  std::unique_lock lock(mutex_);
  receiverWaits_ = true;
  // A reader that was handed more bytes but has not woken yet is about to read.
  changed_.wait(lock, [this] { return (readerWaits_ && readerAt_ > size_) || readerStopped_; });
  receiverWaits_ = false;
}

void ArrivingText::settled() {
  std::lock_guard lock(mutex_);
  settled_ = true;
}

void ArrivingText::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::size_t ArrivingText::readerAt() {
  std::lock_guard lock(mutex_);
  return readerAt_;
}

std::string_view ArrivingText::waitFor(std::size_t size) {
  std::unique_lock lock(mutex_);
  readerAt_ = size;
  if (receiverWaits_) changed_.notify_all();
  if (size_ < size && !ended_) {
    readerWaits_ = true;
    changed_.wait(lock, [&] { return size_ >= size || ended_; });
    readerWaits_ = false;
  }
  return {base_, std::min(size_, size + readerStep)};
}

void ArrivingText::stopped() {
  std::lock_guard lock(mutex_);
  readerStopped_ = true;
  if (receiverWaits_) changed_.notify_all();
}

}  // namespace runnerclient::detail
