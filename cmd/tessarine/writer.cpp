#include "writer.h"

#include <cerrno>
#include <unistd.h>

namespace tessarine {

FdWriter::FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

// One write(2) per text keeps an envelope whole before the diagnostic line that
// follows it on the other stream. SIGPIPE keeps its default action on purpose: a
// reader that went away ends the process quietly.
Error FdWriter::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error("write " + name_, Error(runnerclient::systemErrorText(errno)));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace tessarine
