#include "runnerclient/internal/conn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "runnerclient/internal/deadline.h"

namespace runnerclient::detail {
namespace {

using Clock = Deadline::Clock;
using namespace std::chrono_literals;

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;  // SO_NOSIGPIPE on the socket does the same
#endif

Error timeoutError() { return Error(ErrorKind::Timeout, "i/o timeout"); }
Error canceledError() { return Error(ErrorKind::Cancelled, "operation was canceled"); }
Error interruptedError() { return Error(ErrorKind::Cancelled, "operation was interrupted"); }

Error callFailed(const char* call, int errnum) { return Error(call, systemError(errnum)); }

std::string endNames(int fd) {
  sockaddr_un local{}, remote{};
  socklen_t localLength = sizeof local, remoteLength = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) localLength = 0;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) remoteLength = 0;
  return endName(local, localLength, hostAbstractNames) + "->" +
         endName(remote, remoteLength, hostAbstractNames);
}

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int openSocket() {
#ifdef SOCK_CLOEXEC
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#else
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    setNonBlocking(fd);
  }
  return fd;
#endif
}

// Waits for `events` on `fd` until `bound` or until `act` happens to `deadline`, whichever
// comes first. The deadline's descriptor is polled beside the socket, so the act ends the
// wait at once.
Error awaitReady(int fd, short events, Clock::time_point bound, const Deadline& deadline, WakeOn act) {
  int wake = wakeDescriptor(deadline, act);
  if (wake < 0) return callFailed("pipe", errno);
  for (;;) {
    if (ended(deadline, act)) return act == WakeOn::Cancel ? canceledError() : interruptedError();
    Clock::time_point now = Clock::now();
    if (now >= bound) return timeoutError();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(bound - now).count();
    pollfd entries[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int ready = ::poll(entries, 2, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
    // On EINTR and on a timeout rounded short, look at the clock again.
    if (ready < 0 && errno != EINTR) return {};  // let the next call report it
    if (ready > 0 && entries[1].revents == 0) return {};
  }
}

// Waits until the connection under way on `fd` is made or fails, by `bound`.
Error awaitConnection(int fd, Clock::time_point bound, const Deadline& cancellation) {
  if (Error e = awaitReady(fd, POLLOUT, bound, cancellation, WakeOn::Cancel)) return e;
  int err = 0;
  socklen_t length = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
  return err == 0 ? Error() : callFailed("connect", err);
}

// Connects a new socket by `address`, trying again while the listener has no room, until
// `bound`. On success `fd` holds the connection; the caller closes it either way.
Error connectBy(const sockaddr_un& address, Clock::time_point bound, const Deadline& cancellation,
                std::chrono::nanoseconds refusalGrace, int& fd) {
  auto pause = 1ms;
  std::optional<Clock::time_point> firstRefusal;
  for (;;) {
    if (cancellation.cancelled()) return canceledError();
    // A new socket for every attempt: after a failed connect a socket's state is
    // unspecified.
    fd = openSocket();
    if (fd < 0) return callFailed("socket", errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return {};
    int err = errno;
    Clock::time_point now = Clock::now();
    if (err == ECONNREFUSED && !firstRefusal) firstRefusal = now;
    std::chrono::nanoseconds refusedFor = firstRefusal ? now - *firstRefusal : Clock::duration::zero();
    switch (afterConnectFailure(err, refusedFor, refusalGrace)) {
      case ConnectStep::AwaitCompletion: return awaitConnection(fd, bound, cancellation);
      case ConnectStep::Fail: return callFailed("connect", err);
      case ConnectStep::Retry: break;
    }
    ::close(fd);
    fd = -1;
    // A refusal is what is known when the bound comes: report it rather than a timeout.
    if (now >= bound) return err == ECONNREFUSED ? callFailed("connect", err) : timeoutError();
    if (!sleepUntil(cancellation, std::min(now + pause, bound))) return canceledError();
    pause = std::min(pause * 2, 50ms);
  }
}

}  // namespace

std::string endName(const sockaddr_un& address, socklen_t length, AbstractNames abstractNames) {
  std::size_t offset = offsetof(sockaddr_un, sun_path);
  std::size_t size = length > offset ? std::min<std::size_t>(length - offset, sizeof address.sun_path) : 0;
  const char* path = address.sun_path;
  if (abstractNames == AbstractNames::Recognised && size > 1 && path[0] == '\0') {
    return std::string("@").append(path + 1, size - 1);
  }
  std::size_t used = strnlen(path, size);
  return used == 0 ? "@" : std::string(path, used);
}

ConnectStep afterConnectFailure(int err, std::chrono::nanoseconds refusedFor,
                                std::chrono::nanoseconds refusalGrace) {
  // A non-blocking connect that is interrupted goes on in the background.
  if (err == EINPROGRESS || err == EINTR) return ConnectStep::AwaitCompletion;
  if (err == EAGAIN) return ConnectStep::Retry;  // Linux: the listen queue is full
  if (err == ECONNREFUSED && refusedFor < refusalGrace) return ConnectStep::Retry;
  return ConnectStep::Fail;
}

UnixConn::UnixConn(int fd, Deadline interruption)
    : fd_(fd), deadline_(Clock::time_point::max()), interruption_(std::move(interruption)), ends_(endNames(fd)) {
  setNonBlocking(fd);
#ifdef SO_NOSIGPIPE
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

UnixConn::~UnixConn() { ::close(fd_); }

Error UnixConn::setDeadline(Clock::time_point when) {
  deadline_ = when;
  return {};
}

Error UnixConn::read(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    if (Clock::now() >= deadline_) return Error("read unix " + ends_, timeoutError());
    ssize_t n = ::read(fd_, buffer, std::min(size, maxTransferSize));
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Error("read unix " + ends_, callFailed("read", errno));
    }
    if (Error e = awaitReady(fd_, POLLIN, deadline_, interruption_, WakeOn::Interrupt)) return Error("read unix " + ends_, e);
  }
}

Error UnixConn::write(std::string_view head, std::string_view body, std::size_t& delivered) {
  delivered = 0;
  while (!head.empty() || !body.empty()) {
    if (Clock::now() >= deadline_) return Error("write unix " + ends_, timeoutError());
    iovec parts[2];
    msghdr message{};
    message.msg_iov = parts;
    for (std::string_view part : {head, body}) {
      if (part.empty()) continue;
      parts[message.msg_iovlen++] = {const_cast<char*>(part.data()), part.size()};
    }
    // What one send asks for stays within maxTransferSize: the head is a few bytes.
    iovec& last = parts[message.msg_iovlen - 1];
    last.iov_len = std::min(last.iov_len, maxTransferSize - (message.msg_iovlen == 2 ? parts[0].iov_len : 0));
    ssize_t n = ::sendmsg(fd_, &message, sendFlags);
    if (n >= 0) {
      auto sent = static_cast<std::size_t>(n);
      delivered += sent;
      std::size_t fromHead = std::min(sent, head.size());
      head.remove_prefix(fromHead);
      body.remove_prefix(sent - fromHead);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Error("write unix " + ends_, callFailed("write", errno));
    }
    if (Error e = awaitReady(fd_, POLLOUT, deadline_, interruption_, WakeOn::Interrupt)) return Error("write unix " + ends_, e);
  }
  return {};
}

Error dialUnix(const std::string& path, Clock::time_point bound, const Deadline& cancellation,
               std::unique_ptr<UnixConn>& out, std::chrono::nanoseconds refusalGrace) {
  auto fail = [&](Error cause) { return Error("dial unix " + path, std::move(cause)); };
  if (Clock::now() >= bound) return fail(timeoutError());

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit; a longer one cannot be addressed.
  if (path.size() >= sizeof address.sun_path) return fail(callFailed("connect", EINVAL));
  std::memcpy(address.sun_path, path.data(), path.size());

  int fd = -1;
  if (Error e = connectBy(address, bound, cancellation, refusalGrace, fd)) {
    if (fd >= 0) ::close(fd);
    return fail(e);
  }
  out = std::make_unique<UnixConn>(fd, cancellation);
  return {};
}

}  // namespace runnerclient::detail
