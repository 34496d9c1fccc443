/*
 * Keeps a count of serving threads under a mutex and reports endings in two ways: a condition
 * variable wakes wait() at zero, and a pipe lets a poll loop notice each ending. The pipe exists
 * only after open() succeeds.
 */
#include "connection_threads.h"

#include <fcntl.h>
#include <pthread.h>

#include <cerrno>

namespace devrunner {

ConnectionThreads::~ConnectionThreads() {
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

runnerclient::Error ConnectionThreads::open() {
  if (::pipe(wake_) != 0)
    return runnerclient::Error("pipe", runnerclient::systemError(errno));
  // Never blocks a finishing thread: a full pipe already says that threads ended.
  for (int fd : wake_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  return {};
}

void ConnectionThreads::begun() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++active_;
}

void ConnectionThreads::ended() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock is held through the write below, so wait() cannot return, and let the pipe be closed,
  // before it is done.
  if (--active_ == 0) idle_.notify_all();
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
}

int ConnectionThreads::active() {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

void ConnectionThreads::clearEndings() {
  char bytes[64];
  // An empty pipe gives -1 rather than blocking, which ends the loop.
  while (::read(wake_[0], bytes, sizeof bytes) > 0) {
  }
}

ConnectionThreads::SignalsHeld::SignalsHeld() noexcept {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

// Restores the earlier mask instead of unblocking, so a signal already blocked stays so.
ConnectionThreads::SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void ConnectionThreads::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return active_ == 0; });
}

}  // namespace devrunner
