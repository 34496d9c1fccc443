/*
 * Makes request ids from the wall clock in nanoseconds, strictly increasing within the process
 * even when that clock stalls or steps back. Where it counts only microseconds, a steady clock
 * fills in the finer digits.
 */
#include "runnerclient/internal/request_id.h"

#include <time.h>

#include <mutex>
#include <optional>

namespace runnerclient::detail {
namespace {

std::int64_t nanosecondsOf(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// CLOCK_REALTIME counts microseconds on macOS (as gettimeofday does), nanoseconds on Linux.
#ifdef __APPLE__
constexpr bool wallClockInMicroseconds = true;
#else
constexpr bool wallClockInMicroseconds = false;
#endif

// A steady clock that counts nanoseconds: on macOS CLOCK_MONOTONIC counts microseconds,
// CLOCK_MONOTONIC_RAW nanoseconds, asleep too.
#ifdef CLOCK_MONOTONIC_RAW
constexpr clockid_t fineSteadyClock = CLOCK_MONOTONIC_RAW;
#else
constexpr clockid_t fineSteadyClock = CLOCK_MONOTONIC;
#endif

}  // namespace

// Adds the steady time elapsed since base to base's wall reading: base wall 1000 and steady 50,
// with steady now 57, give 1007. Drift past wallDriftLimit either way, as after a clock change,
// restarts from now.
std::int64_t composeWallTime(ClockReadings& base, ClockReadings now) {
  std::int64_t composed = base.wall + (now.steady - base.steady);
  if (composed - now.wall > wallDriftLimit || now.wall - composed > wallDriftLimit) {
    base = now;
    return now.wall;
  }
  return composed;
}

// With last at 9, a candidate of 9 or 4 gives 10.
std::int64_t nextAfter(std::int64_t last, std::int64_t candidate) {
  return candidate > last ? candidate : last + 1;
}

std::string newRequestID() {
  static std::mutex mutex;
  static std::optional<ClockReadings> base;
  static std::int64_t last = 0;

  // Held across the clock reads too, so concurrent callers update base and last in turn.
  std::lock_guard lock(mutex);
  std::int64_t wall = nanosecondsOf(CLOCK_REALTIME);
  if (wallClockInMicroseconds) {
    ClockReadings now{wall, nanosecondsOf(fineSteadyClock)};
    if (!base) base = now;
    wall = composeWallTime(*base, now);
  }
  last = nextAfter(last, wall);
  return "tessarine-" + std::to_string(last);
}

}  // namespace runnerclient::detail
