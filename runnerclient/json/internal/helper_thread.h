// A second thread that the library starts for part of one call (validating what
// arrives, printing ahead). It takes no signals: they stay with the program's own
// threads, whose handlers, waits and masks expect them there.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace runnerclient::detail {

// Starts `body` on `thread`; false when no thread can be had, and the call goes on
// without one.
template <typename Body>
bool startHelperThread(std::thread& thread, Body&& body) {
  sigset_t all, kept;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &kept);  // a new thread starts with its creator's mask
  bool started = true;
  try {
    thread = std::thread(std::forward<Body>(body));
  } catch (const std::system_error&) {
    started = false;
  } catch (const std::bad_alloc&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  return started;
}

}  // namespace runnerclient::detail
