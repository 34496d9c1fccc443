// Scenario and journal as the command line asks for them, and SIGHUP to reload the
// scenario, so a test suite can switch scenarios between cases without a restart.
#pragma once

#include <string>

#include "director.h"
#include "journal.h"

namespace devrunner {

// Opens the journal and loads the scenario where paths are given. With a scenario,
// SIGHUP is blocked in the calling thread and every thread it starts from now on, and
// served on a thread of its own, so call this before any other thread is started.
// A reload announces "devrunner reloaded PATH" on standard output; a file that fails
// to load is reported on standard error and the scenario in play stays.
runnerclient::Error startScripting(const std::string& scenarioPath, const std::string& journalPath,
                                   Director& director, Journal& journal);

}  // namespace devrunner
