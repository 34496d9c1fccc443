// Connections being served, each on a thread of its own.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "runnerclient/error.h"

namespace devrunner {

// Counts the threads in flight, so that the accept loop can hold to a limit and shutdown
// can wait for them; each one ends by its connection's deadline.
class ConnectionThreads {
 public:
  ConnectionThreads() = default;
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Makes the descriptor behind endings(); call once, before start().
  runnerclient::Error open();

  // Runs `work`, which must not throw, on a new thread; when no thread can be made,
  // closes `fd` instead. The thread never takes SIGHUP, SIGINT or SIGTERM: they are the
  // starting thread's, which then sees a reload asked for before its next accept.
  template <class Work>
  void start(Work work, int fd) noexcept {
    begun();
    SignalsHeld held;
    try {
      std::thread([this, work] {
        work();
        ended();
      }).detach();
    } catch (...) {  // no thread or no memory for one: this connection goes unserved
      ::close(fd);
      ended();
    }
  }

  int active();
  // Readable once a thread has ended since the last clearEndings().
  int endings() const { return wake_[0]; }
  void clearEndings();
  void wait();

 private:
  void begun();
  void ended() noexcept;

  // Blocks the signals above in the calling thread for its lifetime, and so in the
  // threads started meanwhile.
  class SignalsHeld {
   public:
    SignalsHeld() noexcept;
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

   private:
    sigset_t previous_;
  };

  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
  int wake_[2] = {-1, -1};
};

}  // namespace devrunner
