// The runner's listening socket.
#pragma once

#include <string>

#include "runnerclient/error.h"

namespace devrunner {

// Binds and listens at `path`, non-blocking and closed on exec. A leftover socket file
// is taken over only once nothing accepts on it; any other kind of file is left alone.
runnerclient::Error listenUnix(const std::string& path, int& fd);

}  // namespace devrunner
