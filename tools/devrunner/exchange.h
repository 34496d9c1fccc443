// One exchange on a connection: hello, acknowledgement, request, response.
#pragma once

#include <cstddef>

#include "director.h"
#include "runnerclient/deadline.h"
#include "request_limits.h"
#include "runner.h"

namespace devrunner {

// Serves the connection `fd` (taking ownership) and closes it. A client whose
// acknowledgement does not echo the challenge is dropped without an answer. The
// director may hold the connection, close it early or answer in the runner's place.
// A request over the limits, one that cannot be decoded and one that the runner lacks
// the memory for are answered with an error wherever the stream allows. The request's
// bytes count against the budget from when they arrive until its answer is ready, its
// decoded form included. Cancelling `stopping` ends every wait on the client at once.
void serveExchange(int fd, Runner& runner, Director& director, RequestLimits& limits,
                   const runnerclient::Deadline& stopping) noexcept;

}  // namespace devrunner
