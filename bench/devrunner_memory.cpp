// What a local user can make devrunner hold: 64 clients send it the largest request it
// takes, all but the last byte, then the last bytes together. With --ack, they pad
// their handshake acknowledgements to BYTES instead and then send a ping. Prints how the
// requests were answered and devrunner's peak resident set.
//   devrunner_memory [--ack] DEVRUNNER BYTES [DEVRUNNER_OPTION...]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"
#include "support/frame_bytes.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int clients = 64;

// A ping request of exactly `bytes` bytes, when that is enough for one.
std::string largestRequest(std::size_t bytes) {
  std::string text = R"({"protocol_version":1,"request_id":"bench","method":"ping","params":{"a":")";
  const std::string end = "\"}}";
  if (text.size() + end.size() < bytes) text.append(bytes - text.size() - end.size(), 'x');
  return text + end;
}

// An acknowledgement of `challenge`, padded with spaces to `bytes` when that is enough.
std::string paddedAcknowledgement(const std::string& challenge, std::size_t bytes) {
  std::string text = R"({"challenge_response":")" + challenge + R"(","client_version":"bench/1","protocol_version":1})";
  if (text.size() < bytes) text.append(bytes - text.size(), ' ');
  return text;
}

// Starts `argv`, its standard output on a pipe returned in `out`, its log discarded.
pid_t startRunner(std::vector<std::string> argv, int& out) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out = fds[0];
  return pid;
}

bool awaitReadyLine(int out) {
  std::string seen;
  char byte = 0;
  while (seen.find('\n') == std::string::npos && ::read(out, &byte, 1) == 1) seen += byte;
  return seen.rfind("devrunner listening on ", 0) == 0;
}

// Handshakes, sends all of `request` but its last byte, waits for the others to get as
// far, sends the last byte and says how the request was answered. With `ackBytes`, the
// acknowledgement is what is padded to that size and held back, and a ping follows it.
std::string sendOne(const std::string& socket, std::string request, std::size_t ackBytes, std::latch& sent) {
  std::unique_ptr<runnerclient::detail::UnixConn> conn;
  runnerclient::detail::handshakeHello hello;
  runnerclient::Error e =
      runnerclient::detail::dialUnix(socket, runnerclient::Deadline::Clock::now() + 30s, runnerclient::Deadline(), conn);
  if (!e) e = conn->setDeadline(runnerclient::Deadline::Clock::now() + 60s);
  if (!e) e = runnerclient::detail::readFrame(*conn, hello);
  std::string follow;
  if (!e && ackBytes > 0) {
    follow = testing_support::frameBytes(request);
    request = paddedAcknowledgement(hello.Challenge, ackBytes);
  } else if (!e) {
    e = runnerclient::detail::writeFrame(*conn, runnerclient::detail::handshakeAck{hello.Challenge, "bench/1", 1});
  }
  const std::string_view text = request;
  if (!e) e = conn->write(testing_support::lengthPrefix(static_cast<std::uint32_t>(text.size())));
  if (!e) e = conn->write(text.substr(0, text.size() - 1));
  sent.arrive_and_wait();
  if (e) return "no answer: " + e.text();
  runnerclient::Response response;
  if (!(e = conn->write(text.substr(text.size() - 1))) && !follow.empty()) e = conn->write(follow);
  if (!e) e = runnerclient::detail::readFrame(*conn, response);
  if (e) return "no answer: " + e.text();
  return response.OK ? "ok" : response.Error->Code;
}

}  // namespace

int main(int argc, char** argv) {
  const bool padAck = argc > 1 && std::string_view(argv[1]) == "--ack";
  if (padAck) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: devrunner_memory [--ack] DEVRUNNER BYTES [DEVRUNNER_OPTION...]\n");
    return 2;
  }
  char directory[] = "/tmp/devrunner-memory-XXXXXX";
  if (!::mkdtemp(directory)) return 1;
  const std::string socket = std::string(directory) + "/runner.sock";
  std::vector<std::string> command{argv[1], "--socket", socket};
  command.insert(command.end(), argv + 3, argv + argc);
  const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
  const std::string request = largestRequest(padAck ? 0 : bytes);
  const std::size_t ackBytes = padAck ? bytes : 0;
  ::signal(SIGPIPE, SIG_IGN);

  int out = -1;
  pid_t runner = startRunner(command, out);
  if (runner < 0 || !awaitReadyLine(out)) {
    std::fprintf(stderr, "devrunner did not start\n");
    return 1;
  }
  std::map<std::string, int> answers;
  std::mutex mutex;
  std::latch sent(clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      std::string answer = sendOne(socket, request, ackBytes, sent);
      std::lock_guard<std::mutex> lock(mutex);
      ++answers[answer];
    });
  for (std::thread& thread : threads) thread.join();

  ::kill(runner, SIGTERM);
  int status = 0;
  rusage usage{};
  ::wait4(runner, &status, 0, &usage);
  ::rmdir(directory);
#ifdef __APPLE__
  double peakMiB = static_cast<double>(usage.ru_maxrss) / (1 << 20);  // bytes there, KiB elsewhere
#else
  double peakMiB = static_cast<double>(usage.ru_maxrss) / (1 << 10);
#endif
  if (padAck)
    std::printf("%d clients, acknowledgements of %zu bytes:", clients, bytes);
  else
    std::printf("%d clients, requests of %zu bytes:", clients, request.size());
  for (const auto& [answer, count] : answers) std::printf(" %d %s;", count, answer.c_str());
  std::printf(" devrunner peak RSS %.0f MiB\n", peakMiB);
  return 0;
}
