/*
 * Reads a file to its end in pieces of up to 64 KiB and closes it again, whether or not a read
 * failed.
 */
#include "file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace devrunner {

runnerclient::Error readFileText(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return runnerclient::systemError(errno);
  // Some systems let a directory be opened and even read.
  struct stat info {};
  int err = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  text.clear();
  char buffer[64 * 1024];
  // `got` starts at 1 just to enter the loop. A read of 0 is the end of the file; one interrupted
  // by a signal leaves `err` at 0 and is tried again.
  for (ssize_t got = 1; err == 0 && got != 0;) {
    got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    if (got < 0 && errno != EINTR) err = errno;
  }
  ::close(fd);
  return err == 0 ? runnerclient::Error() : runnerclient::systemError(err);
}

}  // namespace devrunner
