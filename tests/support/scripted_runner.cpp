/*
 * Plays scripts of steps on a Unix-domain socket from a server thread. The step makers only fill
 * in data; serve hands the scripts to the thread, where run accepts one connection per script and
 * play carries out its steps, noting what arrives in a Connection. The thread's waits go through
 * waitFor, which also watches the stop pipe, so the destructor can end it in the middle of one.
 * The thread and the test share connections_ without a lock, so the test's side joins the thread
 * before reading it.
 */
#include "support/scripted_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/frame_bytes.h"

namespace testing_support {
namespace {

#ifdef MSG_NOSIGNAL
// Sending to a client that has closed then fails with EPIPE instead of raising SIGPIPE, which
// would end the test program.
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

// Keeps the other flags. With the descriptor non-blocking, the thread blocks in waitFor, where a
// stop can reach it, and not in a read or send.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path, as nothing checks it here; the zeroed structure
  // supplies the terminator. The runner's own paths take 25 bytes.
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

Step make(Step::Action action) {
  Step step;
  step.action = action;
  return step;
}

}  // namespace

Step sendBytes(std::string_view bytes) {
  Step step = make(Step::Action::Send);
  // Copied into the step, so the script can outlive the caller's buffer.
  step.bytes = bytes;
  return step;
}

Step sendFrame(std::string_view payload) { return sendBytes(frameBytes(payload)); }

Step replyWith(std::function<std::string(const Connection&)> reply) {
  Step step = make(Step::Action::Reply);
  step.reply = std::move(reply);
  return step;
}

Step readFrame() { return make(Step::Action::ReadFrame); }

Step readBytes(std::size_t count) {
  Step step = make(Step::Action::ReadBytes);
  step.count = count;
  return step;
}

Step stall(std::chrono::milliseconds duration) {
  Step step = make(Step::Action::Stall);
  step.duration = duration;
  return step;
}

Step awaitClose() { return make(Step::Action::AwaitClose); }
Step shutdownWrite() { return make(Step::Action::ShutdownWrite); }
Step shutdownRead() { return make(Step::Action::ShutdownRead); }
Step closeConnection() { return make(Step::Action::Close); }

ScriptedRunner::ScriptedRunner() {
  // Under /tmp and short, so the path fits any platform's socket address.
  char directory[] = "/tmp/runner-XXXXXX";
  if (!::mkdtemp(directory)) throw std::runtime_error("mkdtemp failed");
  directory_ = directory;
  path_ = directory_ + "/s.sock";
  listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = addressOf(path_);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0 || ::pipe(stop_) != 0) {
    throw std::runtime_error("cannot listen at " + path_ + ": " + std::strerror(errno));
  }
}

ScriptedRunner::~ScriptedRunner() {
  (void)!::write(stop_[1], "x", 1);
  // The thread still polls the descriptors closed below, so it has to end first.
  join();
  for (int fd : fillers_) ::close(fd);
  for (int fd : {listener_, stop_[0], stop_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  ::unlink(path_.c_str());
  ::rmdir(directory_.c_str());
}

void ScriptedRunner::serve(std::vector<Script> scripts) {
  // Assigning to a thread that is still joinable would terminate the program, and run clears the
  // connections an earlier round may still be filling.
  join();
  thread_ = std::thread([this, scripts = std::move(scripts)] { run(scripts); });
}

void ScriptedRunner::expectExchange(std::string_view hello, std::string_view response) {
  // The order of the two reads matters: ack() returns the first frame and request() the second.
  serve({{sendFrame(hello), readFrame(), readFrame(), sendFrame(response)}});
}

void ScriptedRunner::fillBacklog() {
  // A queue of 1, not 0: macOS takes 0 for its largest queue. How many connections it
  // then holds differs between systems, so connect until one is turned away: Linux says
  // EAGAIN, macOS refuses.
  ::listen(listener_, 1);
  sockaddr_un address = addressOf(path_);
  for (int attempt = 0; attempt < 64; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    setNonBlocking(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // Saved at once, because close may change errno.
      int err = errno;
      ::close(fd);
      if (err == EAGAIN || err == ECONNREFUSED) return;
      throw std::runtime_error(std::string("filling the listen queue: ") + std::strerror(err));
    }
    // Held until the destructor closes it, and never written to.
    fillers_.push_back(fd);
  }
  throw std::runtime_error("the listen queue never filled");
}

void ScriptedRunner::stopListening() {
  ::close(listener_);
  // The destructor then does not close the number a second time, and poll skips it, so
  // connectionWaiting answers false.
  listener_ = -1;
}

bool ScriptedRunner::connectionWaiting() const {
  pollfd entry{listener_, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

const std::vector<Connection>& ScriptedRunner::connections() {
  // Waits without limit if a script's client never comes. The reference shows new contents after
  // the next serve, which clears the vector.
  join();
  return connections_;
}

std::string ScriptedRunner::ack() {
  const auto& all = connections();
  return !all.empty() && all[0].frames.size() > 0 ? all[0].frames[0] : "";
}

std::string ScriptedRunner::request() {
  const auto& all = connections();
  return !all.empty() && all[0].frames.size() > 1 ? all[0].frames[1] : "";
}

void ScriptedRunner::join() {
  if (thread_.joinable()) thread_.join();
}

bool ScriptedRunner::waitFor(int fd, short events, int timeoutMs) {
  short ignored = 0;
  return waitFor(fd, events, timeoutMs, ignored);
}

bool ScriptedRunner::waitFor(int fd, short events, int timeoutMs, short& revents) {
  pollfd entries[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
  // An interrupted poll is repeated with the full timeout.
  while (::poll(entries, 2, timeoutMs) < 0) {  // a negative fd is skipped
  }
  revents = entries[0].revents;
  // The byte is never taken out of the pipe, so each later wait sees the stop too.
  if (entries[1].revents != 0) stopping_ = true;
  // A timeout also gives true; false means a stop and nothing else.
  return !stopping_;
}

bool ScriptedRunner::awaitClose(int fd, bool readShutDown) {
  // After its own read shutdown a socket reads as ended at once; then only a hang-up,
  // which Linux reports unasked, tells that the client closed.
  short events = readShutDown ? 0 : POLLIN;
  for (;;) {
    short revents = 0;
    if (!waitFor(fd, events, -1, revents)) return false;
    // Linux reports a hang-up as POLLHUP, macOS as POLLHUP or as readable at the end.
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    // Peeking finds the end of the stream without taking bytes from it, so what the client sent
    // stays out of `received`.
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    // Bytes wait unread, so the socket stays readable: look again after a pause, not at once.
    if (n > 0 && !waitFor(-1, 0, 10)) return false;
  }
}

void ScriptedRunner::run(std::vector<Script> scripts) {
  connections_.clear();
  for (const Script& script : scripts) {
    // No timeout: the thread stays here until a client connects or a stop comes.
    if (!waitFor(listener_, POLLIN)) return;
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    setNonBlocking(fd);
    // Added before playing, so a connection that breaks off early is still recorded with what it
    // had seen.
    connections_.emplace_back();
    play(fd, script, connections_.back());
    ::close(fd);
    // play returns nothing, so a stop during it shows only in the flag.
    if (stopping_) return;
  }
}

// Plays `script` on `fd` until its end, the client's end of the stream or a stop.
void ScriptedRunner::play(int fd, const Script& script, Connection& seen) {
  // Reads exactly `count` bytes into `out`; false at the end of the stream or on a stop.
  auto readExactly = [&](std::size_t count, std::string& out) {
    while (count > 0) {
      if (!waitFor(fd, POLLIN)) return false;
      char buffer[65536];
      // Asking for no more than `count` leaves the bytes after it in the socket for the next step.
      ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count));
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        // A read error such as a reset counts as the client closing, just like the end of the
        // stream.
        seen.peerClosed = true;
        return false;
      }
      seen.received.append(buffer, n);
      out.append(buffer, n);
      count -= n;
    }
    return true;
  };
  auto sendAll = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      if (!waitFor(fd, POLLOUT)) return false;
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), sendFlags);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return false;
      // A send may take only part: if 4 of 10 bytes go, the loop waits again and sends the other
      // 6.
      bytes.remove_prefix(n);
    }
    return true;
  };

  bool readShutDown = false;
  for (const Step& step : script) {
    switch (step.action) {
      case Step::Action::Send:
        if (!sendAll(step.bytes)) return;
        break;
      case Step::Action::Reply:
        // The reply is made only now, so it can depend on frames read by earlier steps.
        if (!sendAll(frameBytes(step.reply(seen)))) return;
        break;
      case Step::Action::ReadFrame: {
        std::string prefix, payload;
        if (!readExactly(4, prefix)) return;
        // A length of 0 reads nothing and records an empty frame. If the stream ends within the
        // payload, no frame is recorded, though `received` keeps the bytes that came.
        if (!readExactly(announcedLength(prefix.data()), payload)) return;
        seen.frames.push_back(std::move(payload));
        break;
      }
      case Step::Action::ReadBytes: {
        std::string ignored;
        if (!readExactly(step.count, ignored)) return;
        break;
      }
      case Step::Action::Stall:
        // With no descriptor to watch, the wait runs its whole time unless a stop cuts it short.
        if (!waitFor(-1, 0, static_cast<int>(step.duration.count()))) return;
        break;
      case Step::Action::AwaitClose:
        if (awaitClose(fd, readShutDown)) seen.peerClosed = true;
        // Ends the script whichever way the wait went; steps after this one are not played.
        return;
      case Step::Action::ShutdownWrite:
        ::shutdown(fd, SHUT_WR);
        break;
      case Step::Action::ShutdownRead:
        ::shutdown(fd, SHUT_RD);
        // Remembered for a later AwaitClose, which could otherwise take this side's own shutdown
        // for the client's close.
        readShutDown = true;
        break;
      case Step::Action::Close:
        return;
    }
  }
}

}  // namespace testing_support
