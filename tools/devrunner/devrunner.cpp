// devrunner: a runner for local use and tests, with demo components held in memory.
//
//   devrunner --socket PATH [--release-index FILE] [--scenario FILE] [--journal FILE]
//
// Prints "devrunner listening on PATH" once it accepts connections, serves each one on
// its own thread, and removes its socket on SIGINT or SIGTERM. With a scenario, SIGHUP
// reloads it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "listener.h"
#include "runner.h"
#include "scripting.h"
#include "session.h"
#include "sessions.h"

namespace {

struct Settings {
  std::string socketPath;
  std::string releaseIndex;
  std::string scenario;
  std::string journal;
};

struct Option {
  std::string_view name;
  std::string Settings::*field;
};

constexpr Option options[] = {
    {"--socket", &Settings::socketPath},
    {"--release-index", &Settings::releaseIndex},
    {"--scenario", &Settings::scenario},
    {"--journal", &Settings::journal},
};

constexpr char usage[] =
    "usage: devrunner --socket PATH [--release-index FILE] [--scenario FILE] [--journal FILE]\n";

// Takes "--name value" and "--name=value"; returns the first problem, or "".
std::string parseArguments(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    std::string_view name = argument.substr(0, argument.find('='));
    const Option* option = nullptr;
    for (const Option& candidate : options)
      if (candidate.name == name) option = &candidate;
    if (!option) return "unknown option " + std::string(argument);
    if (name.size() < argument.size()) {
      settings.*option->field = argument.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      settings.*option->field = argv[++i];
    } else {
      return "option " + std::string(name) + " needs a value";
    }
  }
  if (settings.socketPath.empty()) {
    const char* fromEnvironment = std::getenv("RUNNER_SOCKET");
    if (fromEnvironment) settings.socketPath = fromEnvironment;
  }
  if (settings.socketPath.empty()) return "no socket path: give --socket or set RUNNER_SOCKET";
  return "";
}

// Signals only write a byte here; the accept loop sees it and shuts down in order.
int stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
  int saved = errno;
  char byte = 0;
  (void)!::write(stopPipe[1], &byte, 1);
  errno = saved;
}

bool installStopSignals() {
  if (::pipe(stopPipe) != 0) return false;
  for (int fd : stopPipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Peers that hang up must not end the runner.
  std::signal(SIGPIPE, SIG_IGN);
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

void acceptUntilStopped(int listener, devrunner::Runner& runner, devrunner::Director& director,
                        devrunner::Sessions& sessions) {
  for (;;) {
    pollfd watched[] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("devrunner: poll");
      return;
    }
    if (watched[1].revents) return;
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;  // the peer left already, or a transient shortage
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    sessions.start([fd, &runner, &director] { devrunner::serve(fd, runner, director); }, fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (std::string problem = parseArguments(argc, argv, settings); !problem.empty()) {
    std::fprintf(stderr, "devrunner: %s\n%s", problem.c_str(), usage);
    return 2;
  }
  devrunner::ReleaseIndex index = devrunner::demoReleaseIndex();
  if (!settings.releaseIndex.empty()) {
    if (runnerclient::Error e = devrunner::loadReleaseIndex(settings.releaseIndex, index)) {
      std::fprintf(stderr, "devrunner: %s\n", e.text().c_str());
      return 1;
    }
  }
  devrunner::Scripting scripting;
  if (runnerclient::Error e = scripting.start(settings.scenario, settings.journal)) {
    std::fprintf(stderr, "devrunner: %s\n", e.text().c_str());
    return 1;
  }
  if (!installStopSignals()) {
    std::perror("devrunner: signals");
    return 1;
  }
  int listener = -1;
  if (runnerclient::Error e = devrunner::listenUnix(settings.socketPath, listener)) {
    std::fprintf(stderr, "devrunner: %s\n", e.text().c_str());
    return 1;
  }

  devrunner::Runner runner(devrunner::demoComponents(), std::move(index));
  devrunner::Sessions sessions;
  std::printf("devrunner listening on %s\n", settings.socketPath.c_str());
  std::fflush(stdout);

  acceptUntilStopped(listener, runner, scripting.director(), sessions);
  scripting.director().stop();
  ::close(listener);
  ::unlink(settings.socketPath.c_str());
  sessions.wait();
  return 0;
}
