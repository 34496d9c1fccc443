// One connection: hello, acknowledgement, request, response.
#pragma once

#include "director.h"
#include "runner.h"

namespace devrunner {

// Serves the connection `fd` (taking ownership) and closes it. A client whose
// acknowledgement does not echo the challenge is dropped without an answer. The
// director may hold the connection, close it early or answer in the runner's place.
void serve(int fd, Runner& runner, Director& director);

}  // namespace devrunner
