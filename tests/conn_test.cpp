// The platform branches of connections, each fed the shape the other system gives it.
#include "runnerclient/internal/conn.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/scripted_runner.h"
#include "support/text.h"

namespace runnerclient::detail {
namespace {

using namespace std::chrono_literals;

// Zero-initialising leaves NULs after the copied bytes, which ends an ordinary path. The copy
// takes its length from the view, so a path with NULs inside goes in whole; it must fit in
// sun_path.
sockaddr_un addressOf(std::string_view path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// Bytes of the address before the path. A reported length minus this offset is the number of path
// bytes, so pathOffset + 7 covers the seven bytes of "\0runner".
constexpr socklen_t pathOffset = offsetof(sockaddr_un, sun_path);

TEST(EndNameTest, EachSystemsAddressShapes) {
  using enum AbstractNames;
  // The explicit length is needed because a string built from the literal alone would stop at its
  // leading NUL and be empty.
  const std::string abstract("\0runner", 7);
  struct Case {
    const char* name;
    std::string path;
    // The length the system is supposed to have reported, kept apart from the path.
    // "/tmp/r/s.sock" has 13 characters, so pathOffset + 14 counts its NUL and pathOffset + 13
    // would not.
    socklen_t length;
    // Decides how a leading NUL is read: the same seven bytes give "@runner" when Recognised and a
    // bare "@" when Unknown.
    AbstractNames names;
    std::string want;
  } cases[] = {
      {"macOS unnamed end: 16 bytes, the path all zeros", "", 16, Unknown, "@"},
      {"Linux unnamed end: the family alone", "", sizeof(sa_family_t), Recognised, "@"},
      {"Linux abstract name", abstract, pathOffset + 7, Recognised, "@runner"},
      {"Linux abstract name with a NUL inside", std::string("\0a\0b", 4), pathOffset + 4, Recognised,
       std::string("@a\0b", 4)},
      {"a leading NUL where no names are abstract", abstract, pathOffset + 7, Unknown, "@"},
      {"path and its NUL, Linux", "/tmp/r/s.sock", pathOffset + 14, Recognised, "/tmp/r/s.sock"},
      {"path and its NUL, macOS", "/tmp/r/s.sock", pathOffset + 14, Unknown, "/tmp/r/s.sock"},
      {"path without its NUL", "/tmp/s", pathOffset + 6, Recognised, "/tmp/s"},
      {"path padded with zeros to the whole address", "/tmp/s", sizeof(sockaddr_un), Unknown, "/tmp/s"},
      {"nothing reported: the call failed", "", 0, Recognised, "@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(endName(addressOf(c.path), c.length, c.names), c.want);
  }
}

TEST(ConnectRetryTest, WhatFollowsEachFailure) {
  // The grace bounds refusals only. A refusal is retried while refusedFor is below it, so 249ms of
  // 250ms retries and 250ms fails, and a zero grace makes the first refusal final. EAGAIN is
  // retried even after 1s.
  const std::chrono::nanoseconds linuxGrace = 0ms, macGrace = 250ms;
  struct Case {
    const char* name;
    int err;
    std::chrono::nanoseconds refusedFor;
    std::chrono::nanoseconds grace;
    ConnectStep want;
  } cases[] = {
      {"Linux: full listen queue", EAGAIN, 0ms, linuxGrace, ConnectStep::Retry},
      {"Linux: nobody listens", ECONNREFUSED, 0ms, linuxGrace, ConnectStep::Fail},
      {"macOS: first refusal, maybe a full queue", ECONNREFUSED, 0ms, macGrace, ConnectStep::Retry},
      {"macOS: refused within the grace", ECONNREFUSED, 249ms, macGrace, ConnectStep::Retry},
      {"macOS: refused for the whole grace", ECONNREFUSED, 250ms, macGrace, ConnectStep::Fail},
      {"macOS: a queue that was full, then refuses", EAGAIN, 1s, macGrace, ConnectStep::Retry},
      {"connection under way", EINPROGRESS, 0ms, macGrace, ConnectStep::AwaitCompletion},
      {"interrupted: goes on in the background", EINTR, 0ms, linuxGrace, ConnectStep::AwaitCompletion},
      {"no socket file", ENOENT, 0ms, macGrace, ConnectStep::Fail},
      {"no permission", EACCES, 0ms, macGrace, ConnectStep::Fail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(afterConnectFailure(c.err, c.refusedFor, c.grace), c.want);
  }
}

// A socket file whose socket is bound but not listening, so connecting is refused until
// listen() is called.
class NotYetListening {
 public:
  // Binding creates the socket file, so connecting finds it and is refused rather than failing
  // with ENOENT.
  NotYetListening() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char directory[] = "/tmp/refused-XXXXXX";
    if (!::mkdtemp(directory)) throw std::runtime_error("mkdtemp failed");
    directory_ = directory;
    path_ = directory_ + "/s.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = addressOf(path_);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind " + path_ + ": " + std::strerror(errno));
    }
  }
  // Closing a bound socket leaves its file behind, and rmdir removes only an empty directory, so
  // the file has to be unlinked first.
  ~NotYetListening() {
    ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(directory_.c_str());
  }
  // A copy would close the same descriptor and remove the same file a second time.
  NotYetListening(const NotYetListening&) = delete;
  NotYetListening& operator=(const NotYetListening&) = delete;

  const std::string& path() const { return path_; }
  // From here on a connect succeeds although nobody accepts: the connection waits in the listen
  // queue.
  void listen() { ::listen(fd_, SOMAXCONN); }

 private:
  std::string directory_;
  std::string path_;
  int fd_ = -1;
};

// The retry loop under each system's reading of a refusal, against a real socket file.
TEST(ConnectRetryTest, RefusalsUnderEachGrace) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds grace;
    // Rows with 60s here expect something else to end the dial long before; only the 50ms row lets
    // the timeout come first.
    std::chrono::nanoseconds timeout;
    // Delay before the helper thread starts listening; nullopt means the socket refuses
    // throughout.
    std::optional<std::chrono::milliseconds> listensAfter;
    std::optional<std::chrono::milliseconds> cancelledAfter;
    std::string error;  // empty: connected; PATH stands for the socket path
  } cases[] = {
      {"Linux: refused at once", 0ms, 60s, std::nullopt, std::nullopt,
       "dial unix PATH: connect: connection refused"},
      {"macOS: refused once the grace is over", 50ms, 60s, std::nullopt, std::nullopt,
       "dial unix PATH: connect: connection refused"},
      {"macOS: the refusal is reported when the timeout comes first", 60s, 50ms, std::nullopt,
       std::nullopt, "dial unix PATH: connect: connection refused"},
      {"macOS: connected once the runner makes room", 60s, 60s, 20ms, std::nullopt, ""},
      {"macOS: cancelled while refused", 60s, 60s, std::nullopt, 20ms,
       "dial unix PATH: operation was canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own socket, because a row that calls listen() would leave it accepting
    // connections for the next.
    NotYetListening socket;
    Deadline deadline;
    // dialUnix blocks this thread, so the change it should notice has to come from another one.
    // The helper holds references to the row, the socket and the deadline, and is joined before
    // they go.
    std::thread helper([&] {
      if (c.listensAfter) {
        std::this_thread::sleep_for(*c.listensAfter);
        socket.listen();
      }
      if (c.cancelledAfter) {
        std::this_thread::sleep_for(*c.cancelledAfter);
        deadline.cancel();
      }
    });
    std::unique_ptr<UnixConn> conn;
    // The time limit is passed as a time point of its own; the default-constructed deadline has no
    // time and serves only to carry the cancellation.
    Error error = dialUnix(socket.path(), Deadline::Clock::now() + c.timeout, deadline, conn, c.grace);
    helper.join();
    EXPECT_EQ(error.text(), testing_support::replaceAll(c.error, "PATH", socket.path()));
    EXPECT_EQ(conn != nullptr, c.error.empty());
  }
}

// A runner whose listen queue is full: Linux keeps retrying, and macOS refuses and is
// retried for its grace, well beyond the moment of cancelling.
TEST(ConnectRetryTest, CancellingTheDeadlineAbandonsConnecting) {
  // Cancelling comes after 50ms. A short non-zero grace could run out before that and end the dial
  // with a refusal; zero is fine, since a full queue then gives EAGAIN, which is retried
  // regardless of grace.
  static_assert(hostRefusalGrace == 0ms || hostRefusalGrace >= 200ms);
  testing_support::ScriptedRunner runner;
  runner.fillBacklog();
  Deadline deadline = Deadline::after(60s);
  std::thread canceller([deadline] {
    std::this_thread::sleep_for(50ms);
    deadline.cancel();
  });
  std::unique_ptr<UnixConn> conn;
  Error error = dialUnix(runner.path(), Deadline::Clock::now() + 60s, deadline, conn);
  canceller.join();
  EXPECT_EQ(error.text(), "dial unix " + runner.path() + ": operation was canceled");
  EXPECT_EQ(error.kind(), ErrorKind::Cancelled);
  EXPECT_EQ(conn, nullptr);
}

TEST(UnixConnTest, EndOfStreamAndFailuresNameBothEnds) {
  // The ends of a socketpair have no names, so each appears as "@" in the error texts.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UnixConn conn(fds[0]);
  ASSERT_FALSE(conn.setDeadline(Deadline::Clock::now() + 50ms));
  char buffer[8];
  std::size_t got = 99;
  // Nothing arrives before the deadline.
  EXPECT_EQ(conn.read(buffer, sizeof buffer, got).text(), "read unix @->@: i/o timeout");

  // A new deadline replaces the expired one, so the same connection can be read again.
  ASSERT_FALSE(conn.setDeadline(Deadline::Clock::now() + 60s));
  ::close(fds[1]);
  // End of stream is not an error: read succeeds and reports zero bytes.
  ASSERT_FALSE(conn.read(buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0u);
  // No SIGPIPE: the test process would die of it.
  std::size_t delivered = 99;
  EXPECT_EQ(conn.write("x", "y", delivered).text(), "write unix @->@: write: broken pipe");
  EXPECT_EQ(delivered, 0u);

  // The peer is still closed, but an expired deadline takes precedence: the write reports a
  // timeout, not a broken pipe.
  ASSERT_FALSE(conn.setDeadline(Deadline::Clock::now() - 1s));
  EXPECT_EQ(conn.write("x", "", delivered).text(), "write unix @->@: i/o timeout");
}

// What was delivered before the timeout is counted, and it is exactly what arrived.
TEST(UnixConnTest, WriteTimesOutWhenThePeerNeverReads) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UnixConn conn(fds[0]);
  ASSERT_FALSE(conn.setDeadline(Deadline::Clock::now() + 100ms));
  // 16 MiB is meant to exceed what the socket buffers hold, so the write stalls part-way while
  // nobody reads.
  const std::string body(16 << 20, 'x');
  std::size_t delivered = 0;
  EXPECT_EQ(conn.write("head", body, delivered).text(), "write unix @->@: i/o timeout");
  // More than four bytes means all of "head" and some of the body went out.
  EXPECT_GT(delivered, 4u);
  EXPECT_LT(delivered, 4 + body.size());
  ::shutdown(fds[0], SHUT_WR);
  std::string arrived;
  char buffer[65536];
  // The loop ends because the sending side was shut down: read returns 0 once the buffered bytes
  // are drained. Without that it would block, as conn is still open.
  for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) arrived.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(arrived.size(), delivered);
  EXPECT_EQ(arrived.substr(0, 5), "headx");
  ::close(fds[1]);
}

// Head and body arrive whole and in order, however the socket splits the sends.
TEST(UnixConnTest, WritesHeadThenBody) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UnixConn conn(fds[0]);
  ASSERT_FALSE(conn.setDeadline(Deadline::Clock::now() + 60s));
  std::string body(4 << 20, '\0');
  // i * 7 alone repeats every 256 bytes; the second term shifts the pattern every 4099, so a lost
  // or swapped block shows. Byte 3 is 21, while byte 4099, 4096 further on, is 22.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4099);
  for (std::string_view head : {std::string_view(), std::string_view("\x00\x40\x00\x00")}) {
    SCOPED_TRACE(head.size());
    std::string arrived;
    // Reading must run alongside the write, which would otherwise fill the socket and stall. It
    // stops at a byte count because the connection stays open for the next round.
    std::thread reader([&] {
      char buffer[65536];
      while (arrived.size() < head.size() + body.size()) {
        ssize_t n = ::read(fds[1], buffer, sizeof buffer);
        if (n <= 0) return;
        arrived.append(buffer, static_cast<std::size_t>(n));
      }
    });
    std::size_t delivered = 0;
    EXPECT_FALSE(conn.write(head, body, delivered));
    // The reader fills arrived without a lock, so it may be examined only after the join.
    reader.join();
    EXPECT_EQ(delivered, head.size() + body.size());
    EXPECT_TRUE(arrived == std::string(head) + body);
  }
  ::close(fds[1]);
}

}  // namespace
}  // namespace runnerclient::detail
