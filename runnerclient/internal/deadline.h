// Waiting under a deadline: the library's own retry pauses, and waits on a socket.
#pragma once

#include "runnerclient/deadline.h"

namespace runnerclient::detail {

// Waits until `until` or until `cancellation` is cancelled, whichever comes first;
// false when cancelled. The deadline's own point in time plays no part.
bool sleepUntil(const Deadline& cancellation, Deadline::Clock::time_point until);

// The act that ends a wait: connecting ends on a cancel (an interruption is one too),
// the exchange that follows only on an interruption.
enum class WakeOn { Cancel, Interrupt };

// A descriptor that becomes readable, and stays so, once `act` happened to `deadline`;
// it lives as long as the deadline's shared state. -1 with errno when none could be made.
int wakeDescriptor(const Deadline& deadline, WakeOn act);
bool ended(const Deadline& deadline, WakeOn act);

}  // namespace runnerclient::detail
