#include "listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devrunner {

using runnerclient::Error;
using runnerclient::systemErrorText;

namespace {

Error systemError(const std::string& context) {
  return Error(context, Error(systemErrorText(errno)));
}

// A socket file that refuses connections was left by a runner that is gone.
Error removeStale(const sockaddr_un& address, const std::string& path) {
  int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (probe < 0) return systemError("socket");
  int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int connectErrno = errno;
  ::close(probe);
  if (rc == 0) return Error("another runner is listening on " + path);
  if (connectErrno != ECONNREFUSED) {
    errno = connectErrno;
    return systemError("probe " + path);
  }
  if (::unlink(path.c_str()) != 0) return systemError("remove stale socket " + path);
  return {};
}

}  // namespace

Error listenUnix(const std::string& path, int& out) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return Error("socket path must have 1 to " + std::to_string(sizeof address.sun_path - 1) +
                 " bytes: " + path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());

  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return Error("refusing to replace " + path + ": not a socket");
    if (Error e = removeStale(address, path)) return e;
  } else if (errno != ENOENT) {
    return systemError("stat " + path);
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return systemError("socket");
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    Error e = systemError("listen on " + path);
    ::close(fd);
    return e;
  }
  out = fd;
  return {};
}

}  // namespace devrunner
