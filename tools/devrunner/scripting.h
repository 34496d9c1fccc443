// Scenario and journal as the command line asks for them, and SIGHUP to reload the
// scenario, so a test suite can switch scenarios between cases without a restart.
#pragma once

#include <string>

#include "director.h"
#include "journal.h"

namespace devrunner {

// One per process: SIGHUP has one handler.
class Scripting {
 public:
  Scripting() = default;
  ~Scripting();
  Scripting(const Scripting&) = delete;
  Scripting& operator=(const Scripting&) = delete;

  // Opens the journal and loads the scenario where paths are given. With a scenario,
  // SIGHUP asks for a reload, which reloadIfAsked() carries out. Only the accepting
  // thread may take SIGHUP (ConnectionThreads starts the others with it blocked): the
  // signal then runs its handler there before the next accept returns, so a client that
  // connects after `kill -HUP` has returned is served by the reloaded scenario.
  // Warnings about the scenario go to standard error.
  runnerclient::Error start(const std::string& scenarioPath, const std::string& journalPath);

  // Readable once SIGHUP came; -1 without a scenario.
  int hangups() const { return hangups_[0]; }

  // Reloads the scenario if SIGHUP came since the last call; call before serving a
  // connection that was just accepted. Announces "devrunner reloaded PATH" on standard
  // output; a file that fails to load is reported on standard error and the scenario in
  // play stays.
  void reloadIfAsked();

  Director& director() { return director_; }

 private:
  runnerclient::Error load();

  std::string scenarioPath_;
  int hangups_[2] = {-1, -1};
  Journal journal_;
  Director director_{journal_};
};

}  // namespace devrunner
