// Connections being served, each on a thread of its own.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace devrunner {

// Counts the threads in flight so that shutdown can wait for them; each one ends by
// its connection's deadline.
class Sessions {
 public:
  // Runs `work` on a new thread; when no thread can be made, closes `fd` instead.
  void start(std::function<void()> work, int fd);
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
};

}  // namespace devrunner
