#include "listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace devrunner {

using runnerclient::Error;

namespace {

using Clock = std::chrono::steady_clock;

// How long one look waits for a connection that does not complete at once.
constexpr auto lookTime = std::chrono::seconds(1);
// Between two looks at a socket that refused: long enough for a busy runner to take
// some connections off its queue.
constexpr auto secondLookPause = std::chrono::milliseconds(250);

Error systemError(const std::string& context, int errnum = errno) {
  return Error(context, runnerclient::systemError(errnum));
}

Look lookFromErrno(int err) {
  switch (err) {
    case 0: return Look::accepted;
    case ECONNREFUSED: return Look::refused;
    case EAGAIN: return Look::queueFull;
    case ENOENT: return Look::gone;
    default: return Look::failed;
  }
}

// Waits until the non-blocking `probe` connects or fails; -1 when it took too long.
int awaitConnect(int probe) {
  for (auto until = Clock::now() + lookTime; Clock::now() < until;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    pollfd entry{probe, POLLOUT, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(probe, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
    return err;
  }
  return -1;
}

// One connection attempt that never blocks for longer than `lookTime`; `error` holds
// errno for Look::failed.
Look lookAt(const sockaddr_un& address, int& error) {
  int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (probe < 0) {
    error = errno;
    return Look::failed;
  }
  int err = 0;
  if (::fcntl(probe, F_SETFL, O_NONBLOCK) != 0) {
    err = errno;
  } else if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    err = errno == EWOULDBLOCK ? EAGAIN : errno;
    if (err == EINPROGRESS || err == EINTR) err = awaitConnect(probe);
  }
  ::close(probe);
  if (err < 0) return Look::noAnswer;
  error = err;
  return lookFromErrno(err);
}

// A socket file that refuses connections was left by a runner that is gone.
Error removeStale(const sockaddr_un& address, const std::string& path) {
  int error = 0;
  Look look = lookTwiceIfRefused([&] { return lookAt(address, error); },
                                 [] { std::this_thread::sleep_for(secondLookPause); });
  switch (look) {
    case Look::accepted: return Error("another runner is listening on " + path);
    case Look::queueFull:
    case Look::noAnswer:
      return Error("something is listening on " + path +
                   " but does not accept connections; leaving it alone");
    case Look::gone: return {};
    case Look::failed: return systemError("probe " + path, error);
    case Look::refused: break;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("remove stale socket " + path);
  return {};
}

}  // namespace

Look lookTwiceIfRefused(const std::function<Look()>& look, const std::function<void()>& pause) {
  Look first = look();
  if (first != Look::refused) return first;
  pause();
  return look();
}

Error listenUnix(const std::string& path, int& out, SocketFile& file) {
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
  // The socket file takes its mode from the umask at bind. Nothing else runs in the
  // process yet, so narrowing the umask around the bind creates it owner-only at once;
  // a chmod afterwards would leave a moment in which others could connect.
  mode_t previous = ::umask(S_IRWXG | S_IRWXO | S_IXUSR);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int bindErrno = errno;
  ::umask(previous);
  if (bound != 0 || ::lstat(path.c_str(), &info) != 0) {
    Error e = systemError("listen on " + path, bound != 0 ? bindErrno : errno);
    ::close(fd);
    return e;
  }
  SocketFile made;
  path.copy(made.path, sizeof made.path - 1);
  made.device = info.st_dev;
  made.inode = info.st_ino;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    Error e = systemError("listen on " + path);
    ::close(fd);
    removeSocketFile(made);
    return e;
  }
  out = fd;
  file = made;
  return {};
}

void removeSocketFile(const SocketFile& file) noexcept {
  // Another runner can still take the path between the look and the removal; nothing
  // closes that gap, but it is a matter of microseconds, not of a whole stop.
  struct stat info {};
  if (::lstat(file.path, &info) == 0 && info.st_dev == file.device && info.st_ino == file.inode)
    ::unlink(file.path);
}

}  // namespace devrunner
