// Waiting under a deadline, for the library's own retry pauses.
#pragma once

#include "runnerclient/deadline.h"

namespace runnerclient::detail {

// Waits until `until` or until `cancellation` is cancelled, whichever comes first;
// false when cancelled. The deadline's own point in time plays no part.
bool sleepUntil(const Deadline& cancellation, Deadline::Clock::time_point until);

}  // namespace runnerclient::detail
