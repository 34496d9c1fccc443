// Request ids: "tessarine-" and the wall time in nanoseconds, increasing within a process.
#pragma once

#include <cstdint>
#include <string>

namespace runnerclient::detail {

// One reading of each clock in nanoseconds: the wall clock since the epoch, and a steady
// clock from any origin.
struct ClockReadings {
  std::int64_t wall = 0;
  std::int64_t steady = 0;
};

// How far a composed wall time may stray from the wall clock before it starts over.
inline constexpr std::int64_t wallDriftLimit = 1'000'000;

// The wall time of `now` to the steady clock's resolution, for a wall clock that counts
// more coarsely (macOS: microseconds): the wall reading of `base` advanced by the steady
// clock since. When that strays beyond the limit from the wall reading of `now` (the wall
// clock was set, or the two clocks drifted apart), `now` becomes the base.
std::int64_t composeWallTime(ClockReadings& base, ClockReadings now);

// `candidate`, or the number after `last` when the clock has not moved past it.
std::int64_t nextAfter(std::int64_t last, std::int64_t candidate);

// A new id, later than every one this process made before; safe from any thread.
std::string newRequestID();

}  // namespace runnerclient::detail
