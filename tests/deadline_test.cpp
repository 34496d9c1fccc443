/*
 * Covers deadlines without a duration, with expired and huge ones, and cancellation through a copy
 * that ends a sleep on another thread.
 */
#include "runnerclient/deadline.h"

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
  // Adding this duration to the current time would overflow the clock, so it must clamp to the
  // latest time point.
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
  // The wake-up time has already come, so this returns true at once.
  EXPECT_TRUE(detail::sleepUntil(Deadline::after(1h), Deadline::Clock::now()));
}

}  // namespace
}  // namespace runnerclient
