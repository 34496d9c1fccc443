// One connection: hello, acknowledgement, request, response.
#pragma once

#include "runner.h"

namespace devrunner {

// Serves the connection `fd` (taking ownership) and closes it. A client whose
// acknowledgement does not echo the challenge is dropped without an answer.
void serve(int fd, Runner& runner);

}  // namespace devrunner
