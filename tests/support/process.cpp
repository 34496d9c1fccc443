/*
 * Starts programs with posix_spawn and gathers what they print. A one-shot run sends both streams
 * to scratch files, waits, reads them back and deletes them. A long-lived child writes standard
 * output to a pipe, whose bytes are buffered until a whole line is there, and standard error to a
 * scratch file. A positive pid_ marks a child that has not been waited for yet.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testing_support {

namespace {

std::string scratchFile() {
  char path[] = "/tmp/tessarine-child-XXXXXX";
  int fd = ::mkstemp(path);
  // Just the path is needed, but the file has to stay: spawn opens it without O_CREAT.
  if (fd >= 0) ::close(fd);
  return path;
}

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Starts `argv` with standard output and error on the given descriptors (-1: a file
// named by `outPath`), standard input from /dev/null.
pid_t spawn(const std::vector<std::string>& argv, int outFd, const std::string& outPath,
            const std::string& errPath) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    // These actions run in the child in the order added, so the descriptor is copied to 1 before
    // it is closed.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addclose(&actions, outFd);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t pid = -1;
  // The program path is used as given, with no search of PATH.
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  return 128 + WTERMSIG(status);
}

}  // namespace

Finished runProgram(const std::vector<std::string>& argv) {
  std::string outPath = scratchFile();
  std::string errPath = scratchFile();
  Finished finished;
  pid_t pid = spawn(argv, -1, outPath, errPath);
  // With files instead of pipes, the child can't block on a full pipe during this wait.
  if (pid > 0) finished.status = waitFor(pid);
  finished.out = slurp(outPath);
  finished.err = slurp(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return finished;
}

Child::Child(const std::vector<std::string>& argv) : errPath_(scratchFile()) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return;
  ::fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
  // The parent's write end is closed right after this, or readLine would not see the output end.
  pid_ = spawn(argv, pipeFds[1], "", errPath_);
  ::close(pipeFds[1]);
  out_ = pipeFds[0];
}

Child::~Child() {
  if (pid_ > 0) stop(SIGKILL);
  if (out_ >= 0) ::close(out_);
  ::unlink(errPath_.c_str());
}

std::string Child::readLine(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked at before polling, since one read may have brought several lines.
    if (auto newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    // Worked out afresh on each pass, so output that trickles in can't stretch the timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd watched{out_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return "";
    char buffer[256];
    ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got <= 0) return "";
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

int Child::stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = waitFor(pid_);
  // After the wait the system may give this pid to another process, so it must not be signalled
  // again.
  pid_ = -1;
  return status;
}

void Child::signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

std::string Child::err() const { return slurp(errPath_); }

}  // namespace testing_support
