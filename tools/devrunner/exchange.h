// One exchange on a connection: hello, acknowledgement, request, response.
#pragma once

#include <cstddef>

#include "director.h"
#include "runner.h"

namespace devrunner {

// Serves the connection `fd` (taking ownership) and closes it. A client whose
// acknowledgement does not echo the challenge is dropped without an answer. The
// director may hold the connection, close it early or answer in the runner's place.
// A request longer than `maxRequestBytes`, one that cannot be decoded and one that the
// runner lacks the memory for are answered with an error wherever the stream allows.
void serveExchange(int fd, Runner& runner, Director& director, std::size_t maxRequestBytes) noexcept;

}  // namespace devrunner
