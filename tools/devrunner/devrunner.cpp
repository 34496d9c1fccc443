// devrunner: a runner for local use and tests, with demo components held in memory.
//
//   devrunner --socket PATH [options]      (devrunner --help lists them)
//
// Prints "devrunner listening on PATH" once it accepts connections, serves each one on
// its own thread, and removes its socket on SIGINT or SIGTERM. With a scenario, SIGHUP
// reloads it. With --detach it goes on in the background and the command ends once it
// listens, printing its process id.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "connection_threads.h"
#include "detach.h"
#include "runnerclient/duration.h"
#include "exchange.h"
#include "listener.h"
#include "request_limits.h"
#include "runner.h"
#include "scripting.h"

namespace {

struct Settings {
  std::string socketPath;
  std::string releaseIndex;
  std::string scenario;
  std::string journal;
  // Requests are small, and `call --params` carries at most what one command-line
  // argument holds (128 KiB on Linux; arguments and environment together 1 MiB on macOS).
  std::uint64_t maxRequestBytes = 1 << 20;
  // Eight largest requests at once: what they take once decoded stays in the tens of MiB.
  std::uint64_t maxBytesInFlight = 8 << 20;
  std::uint64_t maxConnections = 64;
  // Long enough to watch an update progress, short enough for a demo.
  std::chrono::nanoseconds updateTime = std::chrono::seconds(2);
  bool detach = false;
  bool help = false;
};

// A whole number from 1 to `most`.
struct Count {
  std::uint64_t Settings::*field;
  std::uint64_t most;
};

struct Option {
  std::string_view name;
  std::string_view value;        // its placeholder in the help; empty for a switch
  std::string_view description;  // one line
  std::string_view fallback;     // what applies when a text is not given; counts show theirs
  std::variant<std::string Settings::*, Count, std::chrono::nanoseconds Settings::*, bool Settings::*> target;
};

constexpr Option options[] = {
    {"--socket", "PATH", "listen on the Unix socket PATH", "$RUNNER_SOCKET", &Settings::socketPath},
    {"--release-index", "FILE", "versions on offer, a JSON object by id", "built-in", &Settings::releaseIndex},
    {"--scenario", "FILE", "answer as the scenario FILE says", "", &Settings::scenario},
    {"--journal", "FILE", "append a line per request to FILE", "", &Settings::journal},
    {"--max-request-bytes", "N", "refuse requests over N bytes", "", Count{&Settings::maxRequestBytes, UINT32_MAX}},
    {"--max-bytes-in-flight", "N", "hold N request bytes at most at once; refuse more as busy", "",
     Count{&Settings::maxBytesInFlight, UINT32_MAX}},
    {"--max-connections", "N", "serve N connections at most; more wait", "", Count{&Settings::maxConnections, INT_MAX}},
    {"--update-time", "DURATION", "how long updating one component takes", "2s", &Settings::updateTime},
    {"--detach", "", "run in the background; print the process id once listening", "", &Settings::detach},
    {"--help", "", "print this help and exit", "", &Settings::help},
};

constexpr char usage[] = "usage: devrunner --socket PATH [options]\n";

// How long --detach waits for the runner to listen: a start-up that blocks, as on a
// journal that is a FIFO nobody reads, must not hold the script that started it.
constexpr auto detachPatience = std::chrono::seconds(30);

constexpr char about[] =
    "\n"
    "Serves demo components, held in memory, on a Unix socket: for trying tessarine and\n"
    "testing scripts against it. SIGINT or SIGTERM stops it once open connections end;\n"
    "a second one stops it at once. With a scenario, SIGHUP reloads it.\n"
    "\n"
    "Options:\n";

std::string helpText() {
  std::size_t width = 0;
  for (const Option& option : options) width = std::max(width, option.name.size() + 1 + option.value.size());
  std::string text = std::string(usage) + about;
  const Settings defaults;
  for (const Option& option : options) {
    std::string left = std::string(option.name) + (option.value.empty() ? "" : " ") + std::string(option.value);
    std::string fallback(option.fallback);
    if (const Count* count = std::get_if<Count>(&option.target)) fallback = std::to_string(defaults.*count->field);
    text += "  " + left + std::string(width + 2 - left.size(), ' ') + std::string(option.description);
    text += fallback.empty() ? "\n" : " (default: " + fallback + ")\n";
  }
  return text;
}

// Stores `value` for `option`; returns the problem, or "".
std::string assign(const Option& option, std::string_view value, Settings& settings) {
  if (auto text = std::get_if<std::string Settings::*>(&option.target)) {
    settings.**text = value;
    return "";
  }
  if (auto duration = std::get_if<std::chrono::nanoseconds Settings::*>(&option.target)) {
    std::chrono::nanoseconds parsed{};
    if (!runnerclient::parseDuration(value, parsed) || parsed.count() <= 0)
      return "option " + std::string(option.name) + " needs a positive duration such as 500ms or 2s, not \"" +
             std::string(value) + "\"";
    settings.**duration = parsed;
    return "";
  }
  const Count& count = std::get<Count>(option.target);
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size() || number < 1 || number > count.most)
    return "option " + std::string(option.name) + " needs a whole number from 1 to " + std::to_string(count.most) +
           ", not \"" + std::string(value) + "\"";
  settings.*count.field = number;
  return "";
}

// Takes "--name value" and "--name=value"; returns the first problem, or "".
std::string parseArguments(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    std::string_view name = argument.substr(0, argument.find('='));
    const Option* option = nullptr;
    for (const Option& candidate : options)
      if (candidate.name == name) option = &candidate;
    if (!option) return "unknown option " + std::string(argument);
    std::string problem;
    if (auto flag = std::get_if<bool Settings::*>(&option->target)) {
      if (name.size() < argument.size()) return "option " + std::string(name) + " takes no value";
      settings.**flag = true;
    } else if (name.size() < argument.size()) {
      problem = assign(*option, argument.substr(name.size() + 1), settings);
    } else if (i + 1 < argc) {
      problem = assign(*option, argv[++i], settings);
    } else {
      problem = "option " + std::string(name) + " needs a value";
    }
    if (!problem.empty()) return problem;
  }
  if (settings.help) return "";
  if (settings.socketPath.empty()) {
    const char* fromEnvironment = std::getenv("RUNNER_SOCKET");
    if (fromEnvironment) settings.socketPath = fromEnvironment;
  }
  if (settings.socketPath.empty()) return "no socket path: give --socket or set RUNNER_SOCKET";
  return "";
}

// The first stop signal only writes a byte here; the accept loop sees it and shuts
// down in order. A second one ends the process at once, removing the socket file if
// it is still the one made.
int stopPipe[2] = {-1, -1};
std::atomic<bool> stopping{false};
devrunner::SocketFile socketFile;
std::atomic<bool> socketBound{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

extern "C" void onStopSignal(int signal) {
  int saved = errno;
  if (!stopping.exchange(true)) {
    char byte = 0;
    (void)!::write(stopPipe[1], &byte, 1);
  } else {
    if (socketBound) devrunner::removeSocketFile(socketFile);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);  // delivered as this handler returns, ending the process by the signal
  }
  errno = saved;
}

bool installStopSignals() {
  if (::pipe(stopPipe) != 0) return false;
  for (int fd : stopPipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // Peers that hang up must not end the runner.
  std::signal(SIGPIPE, SIG_IGN);
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// A descriptor from 0 to 2 left closed by whoever started the runner would go to the
// next pipe or socket made, and what is written to standard output or error would land
// there: the stop pipe's, and the first line logged would stop the runner.
bool fillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDWR) != fd) return false;  // the lowest free number
  }
  return true;
}

// After accept ran out of descriptors or memory; a connection that ends wakes it sooner.
constexpr int shortagePauseMs = 100;

bool isShortage(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

void acceptUntilStopped(int listener, devrunner::Runner& runner, devrunner::Scripting& scripting,
                        devrunner::RequestLimits& limits, devrunner::ConnectionThreads& threads,
                        const runnerclient::Deadline& stopping, const Settings& settings) {
  const auto maxConnections = static_cast<int>(settings.maxConnections);
  devrunner::Director& director = scripting.director();
  bool paused = false;    // the last accept ran short; wait a little before the next
  bool reported = false;  // the shortage or the full house was told once; again only
                          // after every waiting client has been taken in
  for (;;) {
    bool full = threads.active() >= maxConnections;
    pollfd watched[] = {{stopPipe[0], POLLIN, 0},
                        {threads.endings(), POLLIN, 0},
                        {scripting.hangups(), POLLIN, 0},
                        {full || paused ? -1 : listener, POLLIN, 0}};
    if (::poll(watched, 4, paused ? shortagePauseMs : -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("devrunner: poll");
      return;
    }
    if (watched[0].revents) return;
    if (watched[1].revents) threads.clearEndings();
    scripting.reloadIfAsked();
    paused = false;
    while (threads.active() < maxConnections) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // SIGHUP is taken on this thread, so one sent before this client connected has
        // run its handler by now.
        scripting.reloadIfAsked();
        threads.start([fd, &runner, &director, &limits, &stopping] {
          devrunner::serveExchange(fd, runner, director, limits, stopping);
        }, fd);
        continue;
      }
      int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        reported = false;
        break;
      }
      // Out of descriptors or memory, or an error accept should not give: never spin on it.
      paused = true;
      if (!reported) {
        std::fprintf(stderr, "devrunner: cannot accept connections: %s; %s\n",
                     runnerclient::systemErrorText(err).c_str(),
                     isShortage(err) ? "waiting for some to close" : "trying again shortly");
        reported = true;
      }
      break;
    }
    if (!paused && !reported && threads.active() >= maxConnections) {
      std::fprintf(stderr, "devrunner: %d connections open, the most allowed (--max-connections); new ones wait\n",
                   maxConnections);
      reported = true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!fillClosedStandardDescriptors()) return 1;  // with nowhere to say so
  Settings settings;
  if (std::string problem = parseArguments(argc, argv, settings); !problem.empty()) {
    std::fprintf(stderr, "devrunner: %s\n%sdevrunner --help lists the options\n", problem.c_str(), usage);
    return 2;
  }
  if (settings.help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  int readyFd = -1;
  if (settings.detach) {
    devrunner::Detached detached = devrunner::detach(detachPatience);
    if (detached.exitStatus >= 0) return detached.exitStatus;
    if (detached.error) {
      std::fprintf(stderr, "devrunner: %s\n", detached.error.text().c_str());
      return 1;
    }
    readyFd = detached.readyFd;
  }
  devrunner::ReleaseIndex index = devrunner::demoReleaseIndex();
  if (!settings.releaseIndex.empty()) {
    if (runnerclient::Error e = devrunner::loadReleaseIndex(settings.releaseIndex, index)) {
      std::fprintf(stderr, "devrunner: %s\n", e.text().c_str());
      return 1;
    }
  }
  if (!installStopSignals()) {
    std::perror("devrunner: signals");
    return 1;
  }
  devrunner::ConnectionThreads threads;
  if (runnerclient::Error e = threads.open()) {
    std::fprintf(stderr, "devrunner: %s\n", e.text().c_str());
    return 1;
  }
  // Before any thread starts: the listener's umask must be the process's alone.
  int listener = -1;
  if (runnerclient::Error e = devrunner::listenUnix(settings.socketPath, listener, socketFile)) {
    std::fprintf(stderr, "devrunner: %s\n", e.text().c_str());
    return 1;
  }
  socketBound = true;
  devrunner::Scripting scripting;
  if (runnerclient::Error e = scripting.start(settings.scenario, settings.journal)) {
    std::fprintf(stderr, "devrunner: %s\n", e.text().c_str());
    ::close(listener);
    devrunner::removeSocketFile(socketFile);
    return 1;
  }

  devrunner::Runner runner(devrunner::demoComponents(), std::move(index), settings.updateTime);
  devrunner::RequestLimits limits(settings.maxRequestBytes, settings.maxBytesInFlight);
  std::printf("devrunner listening on %s\n", settings.socketPath.c_str());
  std::fflush(stdout);
  if (readyFd >= 0) devrunner::announceReady(readyFd);

  // Ends every wait on a client, so that a stalled one does not hold up the stop.
  runnerclient::Deadline stopping;
  acceptUntilStopped(listener, runner, scripting, limits, threads, stopping, settings);
  stopping.interrupt();
  scripting.director().stop();
  ::close(listener);
  devrunner::removeSocketFile(socketFile);
  socketBound = false;
  if (int open = threads.active())
    std::fprintf(stderr, "devrunner: waiting for %d open connection%s to end; stop it again to end at once\n", open,
                 open == 1 ? "" : "s");
  threads.wait();
  return 0;
}
