#include "runnerclient/deadline.h"
#include "runnerclient/internal/deadline.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace runnerclient {

namespace {

// A pipe that becomes readable, and stays so, once its act happened: a wait polls it beside
// its socket and ends at once. Made only when a wait asks for it, so a deadline that
// nobody waits on holds no descriptors.
class WakePipe {
 public:
  WakePipe() = default;
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  ~WakePipe() {
    for (int fd : ends_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Called under the deadline's lock; -1 with errno when no pipe could be made.
  int readEnd(bool raised) {
    if (ends_[0] < 0 && !open()) return -1;
    if (raised) raise();
    return ends_[0];
  }
  void raise() {
    if (ends_[1] < 0 || raised_) return;
    raised_ = true;
    char byte = 1;
    while (::write(ends_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  bool open() {
#ifdef __linux__
    return ::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) == 0;
#else
    if (::pipe(ends_) != 0) return false;
    for (int fd : ends_) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
#endif
  }

  int ends_[2] = {-1, -1};
  bool raised_ = false;
};

}  // namespace

// Shared by every copy, so a cancel() on one wakes a waiter on another.
struct Deadline::State {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> interrupted{false};
  std::mutex mutex;
  std::condition_variable wake;
  WakePipe onCancel;
  WakePipe onInterrupt;
};

Deadline::Deadline() : state_(std::make_shared<State>()) {}

Deadline Deadline::at(Clock::time_point when) {
  Deadline deadline;
  deadline.when_ = when;
  return deadline;
}

Deadline Deadline::after(std::chrono::nanoseconds duration) {
  Clock::time_point now = Clock::now();
  if (duration <= std::chrono::nanoseconds::zero()) return at(now);
  // Saturate rather than wrap, so a huge duration means "never".
  if (duration > Clock::time_point::max() - now) return at(Clock::time_point::max());
  return at(now + duration);
}

std::optional<Deadline::Clock::time_point> Deadline::when() const { return when_; }

void Deadline::cancel() const {
  {
    // Set under the lock so a sleeper cannot miss the notification between its check
    // and its wait.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->cancelled.store(true);
    state_->onCancel.raise();
  }
  state_->wake.notify_all();
}

bool Deadline::cancelled() const { return state_->cancelled.load(); }

void Deadline::interrupt() const {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->interrupted.store(true);
    state_->onInterrupt.raise();
    state_->cancelled.store(true);
    state_->onCancel.raise();
  }
  state_->wake.notify_all();
}

bool Deadline::interrupted() const { return state_->interrupted.load(); }

namespace detail {

struct DeadlineAccess {
  static Deadline::State& state(const Deadline& d) { return *d.state_; }
};

bool sleepUntil(const Deadline& cancellation, Deadline::Clock::time_point until) {
  auto& state = DeadlineAccess::state(cancellation);
  std::unique_lock<std::mutex> lock(state.mutex);
  state.wake.wait_until(lock, until, [&] { return state.cancelled.load(); });
  return !state.cancelled.load();
}

int wakeDescriptor(const Deadline& deadline, WakeOn act) {
  auto& state = DeadlineAccess::state(deadline);
  std::lock_guard<std::mutex> lock(state.mutex);
  if (act == WakeOn::Cancel) return state.onCancel.readEnd(state.cancelled.load());
  return state.onInterrupt.readEnd(state.interrupted.load());
}

bool ended(const Deadline& deadline, WakeOn act) {
  return act == WakeOn::Cancel ? deadline.cancelled() : deadline.interrupted();
}

}  // namespace detail

}  // namespace runnerclient
