#include "runnerclient/deadline.h"
#include "runnerclient/internal/deadline.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace runnerclient {

// Shared by every copy, so a cancel() on one wakes a sleeper on another.
struct Deadline::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable wake;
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
  }
  state_->wake.notify_all();
}

bool Deadline::cancelled() const { return state_->cancelled.load(); }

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

}  // namespace detail

}  // namespace runnerclient
