#include "runnerclient/json/internal/arriving_text.h"

#include <algorithm>

namespace runnerclient::detail {

void ArrivingText::arrived(const char* base, std::size_t size) {
  std::lock_guard lock(mutex_);
  base_ = base;
  size_ = size;
  // A reader busy with earlier bytes looks again before it waits: waking it costs a call.
  if (readerWaits_) changed_.notify_all();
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
  if (size_ < size && !ended_) {
    readerWaits_ = true;
    changed_.wait(lock, [&] { return size_ >= size || ended_; });
    readerWaits_ = false;
  }
  return {base_, std::min(size_, size + readerStep)};
}

}  // namespace runnerclient::detail
