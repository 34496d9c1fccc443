/*
 * Checks which time a deadline reports, and that cancelling or interrupting one copy reaches the
 * others, whether they are slept on or polled through a descriptor. Helper threads act on a copy
 * after 20ms while the test thread sleeps towards a point an hour away, so a lost wake-up shows as
 * a hang.
 */
#include "runnerclient/deadline.h"

#include <poll.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "runnerclient/internal/deadline.h"

namespace runnerclient {
namespace {

using namespace std::chrono_literals;

TEST(DeadlineTest, PointsAndCancellation) {
  auto now = Deadline::Clock::now();
  EXPECT_FALSE(Deadline().when());
  for (std::chrono::nanoseconds duration : {0ns, std::chrono::nanoseconds(-5s)}) {
    Deadline passed = Deadline::after(duration);
    EXPECT_LE(*passed.when(), Deadline::Clock::now());
  }
  EXPECT_GT(*Deadline::after(1h).when(), now);
  // Adding the longest duration to the current time would overflow the clock, so the result is
  // held at its latest point.
  EXPECT_EQ(*Deadline::after(std::chrono::nanoseconds::max()).when(), Deadline::Clock::time_point::max());

  // A copy shares the cancellation and wakes a sleeper on another thread.
  Deadline deadline = Deadline::after(1h);
  std::thread canceller([copy = deadline] {
    std::this_thread::sleep_for(20ms);
    copy.cancel();
  });
  EXPECT_FALSE(detail::sleepUntil(deadline, Deadline::Clock::now() + 1h));
  canceller.join();
  EXPECT_TRUE(deadline.cancelled());
  // True means the time was reached, false that the sleep was cut short.
  EXPECT_TRUE(detail::sleepUntil(Deadline::after(1h), Deadline::Clock::now()));
}

bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // A zero timeout makes poll answer at once, so an unraised descriptor gives 0 instead of
  // blocking.
  return ::poll(&entry, 1, 0) == 1;
}

// A wait polls the descriptor of the act that ends it: a cancel raises only its own, an
// interruption both, on every copy, whether the descriptor was asked for before or after.
TEST(DeadlineTest, CancelAndInterruptRaiseTheirDescriptors) {
  using detail::WakeOn;
  Deadline cancelled = Deadline::after(1h);
  int onCancel = detail::wakeDescriptor(cancelled, WakeOn::Cancel);
  // Asked of a temporary copy, yet usable afterwards, since the state is shared with the deadline
  // that remains.
  int onInterrupt = detail::wakeDescriptor(Deadline(cancelled), WakeOn::Interrupt);
  ASSERT_GE(onCancel, 0);
  ASSERT_GE(onInterrupt, 0);
  EXPECT_FALSE(readable(onCancel));
  cancelled.cancel();
  EXPECT_TRUE(readable(onCancel));
  EXPECT_FALSE(readable(onInterrupt));
  EXPECT_TRUE(detail::ended(cancelled, WakeOn::Cancel));
  EXPECT_FALSE(detail::ended(cancelled, WakeOn::Interrupt));

  Deadline interrupted;
  int early[] = {detail::wakeDescriptor(interrupted, WakeOn::Cancel),
                 detail::wakeDescriptor(interrupted, WakeOn::Interrupt)};
  std::thread interrupter([copy = interrupted] {
    std::this_thread::sleep_for(20ms);
    copy.interrupt();
  });
  EXPECT_FALSE(detail::sleepUntil(interrupted, Deadline::Clock::now() + 1h));
  interrupter.join();
  // An interruption also counts as a cancellation; the reverse does not hold, as checked above.
  EXPECT_TRUE(interrupted.cancelled());
  EXPECT_TRUE(interrupted.interrupted());
  for (int fd : early) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(readable(fd));
  }
  for (WakeOn act : {WakeOn::Cancel, WakeOn::Interrupt}) {
    int fd = detail::wakeDescriptor(Deadline(interrupted), act);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(readable(fd));
  }
}

}  // namespace
}  // namespace runnerclient
