// The point in time by which a call must end, with a way to abandon it early.
#pragma once

#include "runnerclient/cxx20.h"

#include <chrono>
#include <memory>
#include <optional>

namespace runnerclient {

namespace detail {
struct DeadlineAccess;
}  // namespace detail

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No point in time: the client's timeout bounds the call.
  Deadline();
  static Deadline at(Clock::time_point when);
  static Deadline after(std::chrono::nanoseconds duration);

  std::optional<Clock::time_point> when() const;

  // Abandons connecting under this deadline, from any thread. Once a call is connected,
  // cancelling does not interrupt it: a request that was sent is answered, or fails by
  // the deadline's point in time. Copies share the cancellation.
  void cancel() const;
  bool cancelled() const;

  // Ends every call waiting under this deadline at once, from any thread, in whichever
  // state it is: the request may have been carried out. Cancels too.
  void interrupt() const;
  bool interrupted() const;

 private:
  friend struct detail::DeadlineAccess;
  struct State;
  std::optional<Clock::time_point> when_;
  std::shared_ptr<State> state_;
};

}  // namespace runnerclient
