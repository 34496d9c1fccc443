#include "scripting.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <system_error>

namespace devrunner {

namespace {

sigset_t hangupSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

Scripting::~Scripting() {
  if (!reloader_.joinable()) return;
  stopping_ = true;
  ::pthread_kill(reloader_.native_handle(), SIGHUP);
  reloader_.join();
}

runnerclient::Error Scripting::start(const std::string& scenarioPath,
                                     const std::string& journalPath) {
  if (!journalPath.empty())
    if (runnerclient::Error e = journal_.open(journalPath)) return e;
  if (scenarioPath.empty()) return {};
  if (runnerclient::Error e = director_.load(scenarioPath)) return e;
  sigset_t hangup = hangupSignal();
  ::pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
  try {
    reloader_ = std::thread([this, scenarioPath] { reloadOnHangup(scenarioPath); });
  } catch (const std::system_error& e) {
    return runnerclient::Error("reload thread", runnerclient::Error(e.what()));
  }
  return {};
}

void Scripting::reloadOnHangup(std::string path) {
  sigset_t hangup = hangupSignal();
  for (;;) {
    int signal = 0;
    if (::sigwait(&hangup, &signal) != 0) continue;
    if (stopping_) return;
    if (runnerclient::Error e = director_.load(path)) {
      std::fprintf(stderr, "devrunner: %s; the scenario in play stays\n", e.text().c_str());
    } else {
      std::printf("devrunner reloaded %s\n", path.c_str());
      std::fflush(stdout);
    }
  }
}

}  // namespace devrunner
