// One connection: hello, acknowledgement, request, response.
#pragma once

#include <cstddef>

#include "runner.h"

namespace devrunner {

// Serves the connection `fd` (taking ownership) and closes it. A client whose
// acknowledgement does not echo the challenge is dropped without an answer. A request
// longer than `maxRequestBytes`, one that cannot be decoded and one that the runner
// lacks the memory for are answered with an error wherever the stream still allows.
void serve(int fd, Runner& runner, std::size_t maxRequestBytes) noexcept;

}  // namespace devrunner
