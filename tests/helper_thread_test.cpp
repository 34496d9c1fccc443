// The library's own threads take no signals, whatever the mask of the thread that
// starts them, and starting one leaves that thread's mask as it was.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "runnerclient/json/internal/helper_thread.h"

namespace {

TEST(HelperThread, TakesNoSignalsAndLeavesTheCallersMask) {
  constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM, SIGCHLD};
  sigset_t callers;
  sigemptyset(&callers);
  sigaddset(&callers, SIGUSR2);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &callers, &before), 0);

  sigset_t helpers;
  std::thread thread;
  ASSERT_TRUE(runnerclient::detail::startHelperThread(thread, [&] { pthread_sigmask(SIG_SETMASK, nullptr, &helpers); }));
  thread.join();
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, &before, &after);

  for (int signal : signals) {
    EXPECT_TRUE(sigismember(&helpers, signal)) << "signal " << signal << " reaches the helper";
    EXPECT_FALSE(sigismember(&after, signal)) << "signal " << signal << " left blocked in the caller";
  }
  EXPECT_TRUE(sigismember(&after, SIGUSR2));
}

}  // namespace
