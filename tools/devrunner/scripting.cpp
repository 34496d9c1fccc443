#include "scripting.h"

#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>

namespace devrunner {

namespace {

runnerclient::Error reloadOnHangup(Director& director, const std::string& path) {
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
  // Lives as long as the process; it holds nothing that needs an orderly end.
  try {
    std::thread([&director, path, hangup] {
      for (;;) {
        int signal = 0;
        if (::sigwait(&hangup, &signal) != 0) continue;
        if (runnerclient::Error e = director.load()) {
          std::fprintf(stderr, "devrunner: %s; the scenario in play stays\n", e.text().c_str());
        } else {
          std::printf("devrunner reloaded %s\n", path.c_str());
          std::fflush(stdout);
        }
      }
    }).detach();
  } catch (const std::system_error& e) {
    return runnerclient::Error("reload thread", runnerclient::Error(e.what()));
  }
  return {};
}

}  // namespace

runnerclient::Error startScripting(const std::string& scenarioPath, const std::string& journalPath,
                                   Director& director, Journal& journal) {
  if (!journalPath.empty())
    if (runnerclient::Error e = journal.open(journalPath)) return e;
  if (scenarioPath.empty()) return {};
  if (runnerclient::Error e = director.load()) return e;
  return reloadOnHangup(director, scenarioPath);
}

}  // namespace devrunner
