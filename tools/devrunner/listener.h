// The runner's listening socket.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <functional>
#include <string>

#include "runnerclient/error.h"

namespace devrunner {

// The socket file a runner made, as it was made: another runner may take the path once
// this one stops listening, and its file must stay.
struct SocketFile {
  char path[sizeof(sockaddr_un::sun_path)] = {};
  dev_t device = 0;
  ino_t inode = 0;
};

// Binds and listens at `path`, non-blocking and closed on exec, readable and writable
// by its owner alone, and tells which file that made. A leftover socket file is taken
// over only once nothing accepts on it; any other kind of file is left alone. Call it
// before any thread starts: it sets the process's umask for the moment of the bind.
runnerclient::Error listenUnix(const std::string& path, int& fd, SocketFile& file);

// Removes the file at file.path if it is still the one made. Safe in a signal handler.
void removeSocketFile(const SocketFile& file) noexcept;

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
