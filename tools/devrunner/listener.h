// The runner's listening socket.
#pragma once

#include <functional>
#include <string>

#include "runnerclient/error.h"

namespace devrunner {

// Binds and listens at `path`, non-blocking and closed on exec, readable and writable
// by its owner alone. A leftover socket file is taken over only once nothing accepts
// on it; any other kind of file is left alone. Call it before any thread starts: it
// sets the process's umask for the moment of the bind.
runnerclient::Error listenUnix(const std::string& path, int& fd);

// What one connection attempt to an existing socket file showed.
enum class Look {
  accepted,     // something listens and takes connections
  refused,      // nothing listens, or (macOS) its queue is full
  queueFull,    // something listens but takes no more connections (Linux)
  noAnswer,     // the attempt did not complete in time
  gone,         // the file disappeared
  failed,       // any other error, in errno
};

// Looks at a socket file until the answer is sure: a refusal is believed only when a
// second look, a short pause later, is refused as well. macOS refuses connections to
// a live runner whose queue is momentarily full, and that runner's socket must stay.
Look lookTwiceIfRefused(const std::function<Look()>& look,
                        const std::function<void()>& pause);

}  // namespace devrunner
