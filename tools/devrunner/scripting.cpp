/*
 * Opens the journal, loads the scenario and turns SIGHUP into a reload on an ordinary thread. The
 * signal handler only writes a byte to a pipe; reloadIfAsked later empties the pipe and does the
 * loading, which a handler could not do safely. Without a scenario no pipe or handler is set up.
 */
#include "scripting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

namespace devrunner {

namespace {

int hangupWriteEnd = -1;

extern "C" void onHangup(int) {
  int saved = errno;
  char byte = 0;
  (void)!::write(hangupWriteEnd, &byte, 1);  // a full pipe already says a reload is due
  errno = saved;
}

}  // namespace

// The signal is ignored before the pipe closes, or a late handler could write to a closed or
// reused descriptor.
Scripting::~Scripting() {
  if (hangups_[0] < 0) return;
  std::signal(SIGHUP, SIG_IGN);
  for (int fd : hangups_) ::close(fd);
}

runnerclient::Error Scripting::start(const std::string& scenarioPath,
                                     const std::string& journalPath) {
  if (!journalPath.empty())
    if (runnerclient::Error e = journal_.open(journalPath)) return e;
  if (scenarioPath.empty()) return {};
  scenarioPath_ = scenarioPath;
  if (runnerclient::Error e = load()) return e;
  if (::pipe(hangups_) != 0)
    return runnerclient::Error("hangup pipe", runnerclient::systemError(errno));
  for (int fd : hangups_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  // Set before the handler is installed, so that it never runs with -1.
  hangupWriteEnd = hangups_[1];
  struct sigaction action {};
  action.sa_handler = onHangup;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGHUP, &action, nullptr) != 0)
    return runnerclient::Error("SIGHUP", runnerclient::systemError(errno));
  return {};
}

// Emptying the pipe first merges several signals into one reload, while a signal that arrives
// during load() leaves a byte for the next call.
void Scripting::reloadIfAsked() {
  if (hangups_[0] < 0) return;
  char bytes[64];
  bool asked = false;
  while (::read(hangups_[0], bytes, sizeof bytes) > 0) asked = true;
  if (!asked) return;
  if (runnerclient::Error e = load()) {
    std::fprintf(stderr, "devrunner: %s; the scenario in play stays\n", e.text().c_str());
    return;
  }
  std::printf("devrunner reloaded %s\n", scenarioPath_.c_str());
  std::fflush(stdout);
}

runnerclient::Error Scripting::load() {
  std::vector<std::string> unknown;
  if (runnerclient::Error e = director_.load(scenarioPath_, unknown)) return e;
  for (const std::string& place : unknown)
    std::fprintf(stderr,
                 "devrunner: warning: scenario %s: %s: the demo runner has no such method; only "
                 "requests that name it exactly take these steps\n",
                 scenarioPath_.c_str(), place.c_str());
  return {};
}

}  // namespace devrunner
