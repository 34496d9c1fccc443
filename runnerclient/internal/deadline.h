// Waiting under a deadline, for the library's own retry pauses.
#pragma once

#include "runnerclient/deadline.h"

namespace runnerclient::detail {

// Waits until `until`, cancellation or the deadline, whichever comes first; returns
// false when cancelled.
bool sleepUntil(const Deadline& deadline, Deadline::Clock::time_point until);

}  // namespace runnerclient::detail
