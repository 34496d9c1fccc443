/*
 * Forks the process and joins the halves by a pipe. The parent waits on the read end for one byte
 * and turns the outcome into an exit status; the child returns to its caller with the write end,
 * for announceReady. An early death shows as the end of the pipe, so the parent must close its own
 * copy of the write end before it waits.
 */
#include "detach.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace devrunner {

using runnerclient::Error;

namespace {

Error systemFailure(const char* context) { return Error(context, runnerclient::systemError(errno)); }

int exitStatusOf(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 1;
  // A death by signal becomes 128 plus its number, as shells report it: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Two different stop signals, as the runner ends at once on the second.
int stop(pid_t child) {
  ::kill(child, SIGTERM);
  ::kill(child, SIGINT);
  (void)exitStatusOf(child);
  // The collected status is dropped: even a runner that stops with 0 counts as a failed start.
  return 1;
}

int awaitRunner(pid_t child, int readyFd, std::chrono::milliseconds patience) {
  Readiness readiness = awaitReadiness(readyFd, patience);
  ::close(readyFd);
  if (readiness == Readiness::ended) return exitStatusOf(child);
  if (readiness == Readiness::silent) {
    std::fprintf(stderr, "devrunner: not listening after %lld seconds; stopped it\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(patience).count()));
    return stop(child);
  }
  // Without its process id nobody could stop it.
  if (std::printf("%d\n", static_cast<int>(child)) < 0 || std::fflush(stdout) != 0) {
    std::perror("devrunner: print the process id");
    return stop(child);
  }
  return 0;
}

}  // namespace

Readiness awaitReadiness(int fd, std::chrono::milliseconds patience) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so interrupted polls do not extend the patience.
  for (auto until = Clock::now() + patience;;) {
    // Rounds up, so with 0.4 ms left poll sleeps 1 ms instead of giving up early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return Readiness::silent;
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return Readiness::ended;
    if (ready <= 0) continue;
    char byte = 0;
    ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1 ? Readiness::listening : Readiness::ended;
  }
}

Detached detach(std::chrono::milliseconds patience) {
  Detached detached;
  int ready[2];
  if (::pipe(ready) != 0) {
    detached.error = systemFailure("readiness pipe");
    return detached;
  }
  // Keeps a program executed later from holding the write end open and hiding the end of the pipe.
  for (int fd : ready) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::fflush(nullptr);  // nothing buffered may be written twice
  pid_t child = ::fork();
  if (child < 0) {
    detached.error = systemFailure("fork");
    for (int fd : ready) ::close(fd);
    return detached;
  }
  if (child > 0) {
    ::close(ready[1]);
    detached.exitStatus = awaitRunner(child, ready[0], patience);
    return detached;
  }
  ::close(ready[0]);
  int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(2, 1) < 0) {
    detached.error = systemFailure("standard streams");
  }
  // If /dev/null landed on descriptor 0, it is standard input itself and must stay open.
  if (nothing > 0) ::close(nothing);
  detached.readyFd = ready[1];
  return detached;
}

// Leaving the session comes before the byte, so the command cannot return while the runner is
// still tied to the terminal. A forked child leads no process group, which setsid requires.
void announceReady(int readyFd) {
  ::setsid();
  char byte = 1;
  (void)!::write(readyFd, &byte, 1);
  ::close(readyFd);
}

}  // namespace devrunner
