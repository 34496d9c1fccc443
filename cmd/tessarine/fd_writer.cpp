#include "fd_writer.h"

#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace tessarine {
namespace {

// A descriptor left non-blocking by whoever handed it over (a terminal, an ssh session,
// a supervisor) refuses writes while its reader lags: wait until it takes more. select,
// not poll: macOS's poll does not support devices, and a terminal is one.
bool awaitWritable(int fd) {
  if (fd >= FD_SETSIZE) return false;
  for (;;) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(fd, &writable);
    if (::select(fd + 1, nullptr, &writable, nullptr, nullptr) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

FdWriter::FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

// One write(2) per text keeps an envelope whole before the diagnostic line that
// follows it on the other stream. SIGPIPE keeps its default action on purpose: a
// reader that went away ends the process quietly.
Error FdWriter::write(std::string_view text) {
  while (!text.empty()) {
    // macOS refuses a single write of more than INT_MAX bytes.
    std::size_t size = std::min<std::size_t>(text.size(), INT_MAX);
    ssize_t written = ::write(fd_, text.data(), size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && awaitWritable(fd_)) continue;
      return Error("write " + name_, runnerclient::systemError(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace tessarine
