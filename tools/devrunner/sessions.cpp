/*
 * Detached threads run the work, and a mutex-guarded count lets wait() block until none remain.
 */
#include "sessions.h"

#include <unistd.h>

#include <system_error>
#include <thread>

namespace devrunner {

void Sessions::start(std::function<void()> work, int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    std::thread([this, work = std::move(work)] {
      work();
      std::lock_guard<std::mutex> lock(mutex_);
      if (--active_ == 0) idle_.notify_all();
    }).detach();
    // The lock is still held here, so a quick thread cannot decrement before this increment.
    ++active_;
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

void Sessions::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return active_ == 0; });
}

}  // namespace devrunner
