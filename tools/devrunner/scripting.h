// Scenario and journal as the command line asks for them, and SIGHUP to reload the
// scenario, so a test suite can switch scenarios between cases without a restart.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "director.h"
#include "journal.h"

namespace devrunner {

class Scripting {
 public:
  Scripting() = default;
  ~Scripting();  // ends the reload thread
  Scripting(const Scripting&) = delete;
  Scripting& operator=(const Scripting&) = delete;

  // Opens the journal and loads the scenario where paths are given. With a scenario,
  // SIGHUP is blocked in the calling thread and every thread it starts from now on, and
  // served on a thread of its own, so call this before any other thread is started.
  // A reload announces "devrunner reloaded PATH" on standard output; a file that fails
  // to load is reported on standard error and the scenario in play stays.
  runnerclient::Error start(const std::string& scenarioPath, const std::string& journalPath);

  Director& director() { return director_; }

 private:
  void reloadOnHangup(std::string path);

  Journal journal_;
  Director director_{journal_};
  std::thread reloader_;
  std::atomic<bool> stopping_{false};
};

}  // namespace devrunner
