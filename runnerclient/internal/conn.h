// A byte stream with one absolute deadline for reads and writes.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "runnerclient/deadline.h"
#include "runnerclient/error.h"

namespace runnerclient::detail {

class Conn {
 public:
  virtual ~Conn() = default;
  // Reads at least one byte into `buffer`; `got` is 0 without error at the end of the
  // stream. Fails with "read unix A->B: i/o timeout" and the like.
  virtual Error read(char* buffer, std::size_t size, std::size_t& got) = 0;
  // Delivers every byte of `head`, then of `body`, or fails ("write unix A->B: ...");
  // `delivered` counts the bytes that went out, before a failure too. The two go out
  // together, so a frame's length prefix costs no send of its own.
  virtual Error write(std::string_view head, std::string_view body, std::size_t& delivered) = 0;
  // Delivers every byte of `bytes` or fails, the same way.
  Error write(std::string_view bytes) {
    std::size_t delivered = 0;
    return write(bytes, {}, delivered);
  }
};

// A connected Unix-domain stream socket that owns its descriptor and closes it. Waiting
// to read or write ends early, failing as cancelled, once `interruption` is interrupted;
// cancelling it does not end the exchange.
class UnixConn final : public Conn {
 public:
  explicit UnixConn(int fd, Deadline interruption = {});
  ~UnixConn() override;
  UnixConn(const UnixConn&) = delete;
  UnixConn& operator=(const UnixConn&) = delete;

  Error setDeadline(Deadline::Clock::time_point when);
  Error read(char* buffer, std::size_t size, std::size_t& got) override;
  using Conn::write;
  Error write(std::string_view head, std::string_view body, std::size_t& delivered) override;

 private:
  int fd_;
  Deadline::Clock::time_point deadline_;
  Deadline interruption_;
  std::string ends_;  // "local->remote", for messages
};

// The most one read or send asks for: macOS refuses a count above INT_MAX (EINVAL),
// and a frame may hold 4 GiB.
inline constexpr std::size_t maxTransferSize = INT_MAX;

// Linux names a socket outside the file system by a path that starts with a NUL byte.
// Elsewhere such a path is only an unnamed socket's zeroed address: macOS reports 16
// bytes of zeros for the local end of a connection.
enum class AbstractNames { Recognised, Unknown };
#ifdef __linux__
inline constexpr AbstractNames hostAbstractNames = AbstractNames::Recognised;
#else
inline constexpr AbstractNames hostAbstractNames = AbstractNames::Unknown;
#endif

// The name of one end as getsockname or getpeername reported it in `length` bytes:
// its path, "@" and the name for an abstract one, "@" alone for an unnamed one.
std::string endName(const sockaddr_un& address, socklen_t length, AbstractNames abstractNames);

// How long refused connection attempts are repeated. Linux answers a full listen queue
// with EAGAIN, so a refusal there means that nobody listens. macOS refuses a full queue
// too, and nothing tells that apart from a socket file left behind, so a refusal is
// repeated for a short while: long enough for a runner that is accepting to make room,
// short enough that a runner that is gone is reported at once to a person. A queue that
// stays full for longer is reported as the system reports it, as refused.
#ifdef __linux__
inline constexpr std::chrono::milliseconds hostRefusalGrace{0};
#else
inline constexpr std::chrono::milliseconds hostRefusalGrace{250};
#endif

enum class ConnectStep { AwaitCompletion, Retry, Fail };
// What follows a connect that failed with `err`, refusals having been met for `refusedFor`.
ConnectStep afterConnectFailure(int err, std::chrono::nanoseconds refusedFor,
                                std::chrono::nanoseconds refusalGrace);

// Connects to `path` by `bound`; cancelling or interrupting `cancellation` abandons it,
// and interrupting it ends later waits on the connection too (its point in time is the
// caller's to fold into `bound`). Fails with "dial unix PATH: connect: ..."
// or "dial unix PATH: i/o timeout".
Error dialUnix(const std::string& path, Deadline::Clock::time_point bound, const Deadline& cancellation,
               std::unique_ptr<UnixConn>& out, std::chrono::nanoseconds refusalGrace = hostRefusalGrace);

}  // namespace runnerclient::detail
