/*
 * Makes, cancels, interrupts and frees deadline handles for C callers, with times given as 64-bit
 * nanosecond counts. The three constructors share one helper, which checks the out pointer and
 * allocates the handle, and differ only in the C++ deadline they build. Absolute times count from
 * the epoch of Deadline::Clock, the clock that runnerclient_now_ns reads.
 */
#include <chrono>

#include "runnerclient/c/internal/handles.h"

using runnerclient::Deadline;
using runnerclient::detail::errorHandle;
using runnerclient::detail::guarded;
using runnerclient::detail::nullArgument;

namespace {

template <typename Make>
runnerclient_error* made(const char* function, runnerclient_deadline** out, Make&& make) {
  return guarded([&]() -> runnerclient_error* {
    if (!out) return errorHandle(nullArgument(function, "deadline"));
    *out = new runnerclient_deadline{make()};
    return nullptr;
  });
}

}  // namespace

extern "C" {

int64_t runnerclient_now_ns(void) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Deadline::Clock::now().time_since_epoch()).count();
}

runnerclient_error* runnerclient_deadline_new(runnerclient_deadline** deadline) {
  return made("runnerclient_deadline_new", deadline, [] { return Deadline(); });
}

runnerclient_error* runnerclient_deadline_after(int64_t timeout_ns, runnerclient_deadline** deadline) {
  return made("runnerclient_deadline_after", deadline,
              [&] { return Deadline::after(std::chrono::nanoseconds(timeout_ns)); });
}

runnerclient_error* runnerclient_deadline_at(int64_t when_ns, runnerclient_deadline** deadline) {
  return made("runnerclient_deadline_at", deadline, [&] {
    // The cast fits nanoseconds to the clock's own tick, dropping any fraction of a tick. A
    // reading of 5000000000 from runnerclient_now_ns plus 2000000000 gives a deadline two seconds
    // after that reading.
    return Deadline::at(Deadline::Clock::time_point(
        std::chrono::duration_cast<Deadline::Clock::duration>(std::chrono::nanoseconds(when_ns))));
  });
}

void runnerclient_deadline_cancel(const runnerclient_deadline* deadline) {
  if (deadline) deadline->deadline.cancel();
}

void runnerclient_deadline_interrupt(const runnerclient_deadline* deadline) {
  if (deadline) deadline->deadline.interrupt();
}

void runnerclient_deadline_free(runnerclient_deadline* deadline) { delete deadline; }

}  // extern "C"
