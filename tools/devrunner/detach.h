// --detach: the runner goes on in the background and the command returns once it
// listens, printing its process id, so that a script can use it on the next line
// without reading its output.
#pragma once

#include <chrono>

#include "runnerclient/error.h"

namespace devrunner {

// What the command learns from the runner it started.
enum class Readiness { listening, ended, silent };

// Waits on `fd`, the read end of the runner's readiness pipe, for at most `patience`:
// a byte means it listens; the end of the pipe without one, that it ended first.
Readiness awaitReadiness(int fd, std::chrono::milliseconds patience);

struct Detached {
  // In the command: its exit status, once the runner listens (0, its process id printed)
  // or did not (the runner's own status, or 1 when it was stopped for not listening in
  // time). -1 in the runner.
  int exitStatus = -1;
  int readyFd = -1;  // in the runner: for announceReady
  runnerclient::Error error;
};

// Forks; call before any thread starts. The runner goes on with standard input from
// /dev/null and standard output where standard error goes, as the command's standard
// output must reach its end when the command ends, not when the runner does.
Detached detach(std::chrono::milliseconds patience);

// In the runner, once it listens: leaves the terminal's session, so that hanging up or
// Ctrl-C there no longer reach it, and lets the command end.
void announceReady(int readyFd);

}  // namespace devrunner
