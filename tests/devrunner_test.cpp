// The devrunner stand-in, driven through the library and through the tool.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runnerclient/client.h"
#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"
#include "runnerclient/json.h"
#include "detach.h"
#include "listener.h"
#include "support/frame_bytes.h"
#include "support/process.h"
#include "support/runner_calls.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::callSummary;
using testing_support::Child;
using testing_support::dialWithin;
using testing_support::Finished;
using testing_support::frameBytes;
using testing_support::lengthPrefix;
using testing_support::runProgram;
using testing_support::ScratchDirectory;
using testing_support::exists;

namespace json = runnerclient::json;

// Generous: only a runner that never answers makes a test wait this long.
constexpr auto patience = 20s;

// Waits until `condition` holds; false only if it does not within `patience`.
bool eventually(const std::function<bool()>& condition) {
  // The condition is tried before the clock is looked at, so one that already holds returns
  // without a sleep. It may run many times, and a slow one can carry the wait past the limit, as
  // the time is checked between tries.
  for (auto until = std::chrono::steady_clock::now() + patience; !condition();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A file that does not exist yet gives an empty text, so this can be polled before the runner has
// created its journal.
std::string contentOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The search goes on behind each match, so matches do not overlap: "aa" is found once in "aaa".
// The part must not be empty, or the search would stay in the same place for good.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

#ifndef TESSARINE_SANITIZED
// A shell that sets a resource limit, then runs the rest of its arguments.
std::vector<std::string> underLimit(const std::string& ulimitOption, const std::string& value) {
  // The caller appends the program and its arguments. The shell sees the program as $0 and the
  // rest as $@. Because of exec the runner takes the shell's place, so signals and exit status are
  // its own, and && keeps it from starting when the limit could not be set.
  return {"/bin/sh", "-c", "ulimit " + ulimitOption + " " + value + " && exec \"$0\" \"$@\""};
}
#endif

// One step of a conversation with the runner: the method, its params, and what comes
// back, as `call` shows it.
struct Exchange {
  std::string method;
  std::string params;
  std::string answer;
};

// One devrunner on a socket of its own, stopped with SIGTERM at the end.
// A request whose payload is exactly `bytes` long, padded inside its parameters.
std::string requestOfSize(std::size_t bytes, const std::string& method = "ping") {
  std::string text = R"({"protocol_version":1,"request_id":"test-1","method":")" + method + R"(","params":{"pad":")";
  // The 3 stands for the closing quote and two braces added below. For ping the text so far is 77
  // characters, so 403 bytes need 403 - 77 - 3 = 323 of padding. The size asked for must be at
  // least the fixed part, here 80, or the unsigned subtraction would wrap around.
  text.append(bytes - text.size() - 3, 'x');
  return text + "\"}}";
}

// How the runner answered on `conn`: "ok", or the refusal as call() shows it.
std::string answerOn(runnerclient::detail::UnixConn& conn) {
  // A failure to read an answer is turned into text too, so a caller can compare any outcome with
  // one string.
  runnerclient::Response response;
  if (runnerclient::Error e = runnerclient::detail::readFrame(conn, response)) return "no answer: " + e.text();
  if (response.OK) return "ok";
  return response.Error->Code + ": " + response.Error->Message + (response.Error->Retryable ? " (retryable)" : "");
}

// A request's size and how the runner answers it.
struct SizedCase {
  std::size_t bytes;
  std::string answer;
};

class DevRunnerTest : public testing::Test {
 protected:
  // The tests name their sockets on the command line, and one checks what happens without any, so
  // a value inherited from the environment would falsify it.
  void SetUp() override { ::unsetenv("RUNNER_SOCKET"); }

  // Tests that start no runner, or that stopped theirs and reset it, pass through. For all others
  // a clean stop means status 0 and a socket file that is gone.
  void TearDown() override {
    if (!runner_) return;
    EXPECT_EQ(runner_->stop(SIGTERM), 0);
    EXPECT_FALSE(exists(socket_)) << "the socket outlived the runner";
  }

  // Starts the runner, through `launcher` when given, and waits for its ready line.
  void start(std::vector<std::string> extra = {}, std::vector<std::string> launcher = {}) {
    // The launcher comes first, then the runner, then the extra options, so a launcher such as the
    // one from underLimit() receives the whole runner command as its arguments.
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {DEVRUNNER_BINARY, "--socket", socket_});
    argv.insert(argv.end(), extra.begin(), extra.end());
    runner_.emplace(argv);
    // Until this line is read, a connection could fail because the socket does not exist yet. A
    // failed ASSERT returns from start() and not from the test.
    ASSERT_EQ(runner_->readLine(patience), "devrunner listening on " + socket_);
  }

  // Calls `method` with `params` (JSON text) and returns the compact result, or
  // "code: message" with " (retryable)" for a refusal.
  std::string call(const std::string& method, const std::string& params = "{}") {
    return callSummary(socket_, method, params, patience);
  }

  void converse(const std::vector<Exchange>& script) {
    // Every step meets the state left by those before it, so the order of a script is part of what
    // it checks. A wrong answer is reported and the script goes on.
    for (const Exchange& step : script)
      EXPECT_EQ(call(step.method, step.params), step.answer) << step.method << " " << step.params;
  }

  Finished tessarine(std::vector<std::string> args) {
    // The socket option goes in front of the command word, where the tool takes its global
    // options.
    args.insert(args.begin(), {TESSARINE_BINARY, "--socket", socket_});
    return runProgram(args);
  }

  std::unique_ptr<runnerclient::detail::UnixConn> dial() { return dialWithin(socket_, patience); }

  // A connection past the handshake, where the request goes next.
  std::unique_ptr<runnerclient::detail::UnixConn> handshake() {
    // Errors convert to true, so each condition reads as "if this failed". A null result lets the
    // caller stop with an assertion, and for success the returned connection has had its hello
    // read and its challenge echoed.
    auto conn = dial();
    runnerclient::detail::handshakeHello hello;
    if (!conn || runnerclient::detail::readFrame(*conn, hello)) return nullptr;
    runnerclient::detail::handshakeAck ack{hello.Challenge, "test/1", 1};
    if (runnerclient::detail::writeFrame(*conn, ack)) return nullptr;
    return conn;
  }

  // Starts a runner that holds 600 bytes of requests at once, and sends it a request of
  // `bytes` whose answer hangs: the connection that holds it, once the runner has it.
  std::unique_ptr<runnerclient::detail::UnixConn> startHoldingARequestOfSize(std::size_t bytes) {
    const std::string journal = scratch_.file("journal.jsonl");
    std::ofstream(scratch_.file("hold.json")) << R"({"methods": {"hold": [{"hang": true}]}})";
    start({"--max-request-bytes", "1000", "--max-bytes-in-flight", "600", "--scenario", scratch_.file("hold.json"),
           "--journal", journal});
    auto holding = handshake();
    if (!holding || holding->write(frameBytes(requestOfSize(bytes, "hold")))) return nullptr;
    if (!eventually([&] { return occurrences(contentOf(journal), R"("method":"hold")") > 0; })) return nullptr;
    return holding;
  }

  // How the runner answers a request of `bytes` on a connection of its own.
  std::string answerToRequestOfSize(std::size_t bytes) {
    auto conn = handshake();
    if (!conn) return "no handshake";
    if (runnerclient::Error e = conn->write(frameBytes(requestOfSize(bytes)))) return "not sent: " + e.text();
    return answerOn(*conn);
  }

  // The socket path is built from scratch_, which must therefore come first. The runner is last
  // and so is destroyed before the directory.
  ScratchDirectory scratch_;
  std::string socket_ = scratch_.file("runner.sock");
  std::optional<Child> runner_;
};

TEST_F(DevRunnerTest, AnswersEveryMethod) {
  // Updates slow enough that none has made progress when it is cancelled, however slowly
  // this machine, or an emulator, gets from one call to the next.
  start({"--update-time", "1h"});
  const std::vector<Exchange> script = {
      {"ping", "{}", R"({"protocol_version":1,"runner":"devrunner","status":"ok"})"},
      {"getStatus", "{}",
       R"({"components":[)"
       R"({"depends_on":[],"id":"api-server","state":"running","version":"2.4.1"},)"
       R"({"depends_on":["api-server"],"id":"scheduler","state":"running","version":"1.8.0"},)"
       R"({"depends_on":["api-server","scheduler"],"id":"worker","state":"running","version":"3.2.0"},)"
       R"({"depends_on":["api-server"],"id":"web-ui","state":"stopped","version":"1.12.3"},)"
       R"({"depends_on":[],"id":"legacy-agent","state":"running","version":"0.9.7"}]})"},
      {"startComponent", R"({"id":"web-ui"})",
       R"({"depends_on":["api-server"],"id":"web-ui","last_action":"start","state":"running","version":"1.12.3"})"},
      {"stopComponent", R"({"id":"web-ui","reason":"manual-debug"})",
       R"({"depends_on":["api-server"],"id":"web-ui","last_action":"stop","last_reason":"manual-debug","state":"stopped","version":"1.12.3"})"},
      {"restartComponent", R"({"id":"worker","reason":"tessarine"})",
       R"({"depends_on":["api-server","scheduler"],"id":"worker","last_action":"restart","last_reason":"tessarine","state":"running","version":"3.2.0"})"},
      {"reloadComponent", R"({"id":"api-server","reason":"config"})",
       R"({"depends_on":[],"id":"api-server","last_action":"reload","last_reason":"config","state":"running","version":"2.4.1"})"},
      {"checkForUpdates", "{}",
       R"({"updates":[)"
       R"({"available_version":"2.5.0","current_version":"2.4.1","id":"api-server"},)"
       R"({"available_version":"1.9.0","current_version":"1.8.0","id":"scheduler"},)"
       R"({"available_version":"1.13.0","current_version":"1.12.3","id":"web-ui"}]})"},
      {"startUpdate", R"({"component_id":"scheduler"})",
       R"({"completed":[],"component_id":"scheduler","from_version":"1.8.0","progress":0,"queue":[],"state":"running","to_version":"1.9.0"})"},
      {"cancelUpdate", "{}",
       R"({"completed":[],"component_id":"scheduler","from_version":"1.8.0","progress":0,"queue":[],"state":"cancelled","to_version":"1.9.0"})"},
      // Dependencies first, whatever order the components were installed in.
      {"updateAllServices", "{}",
       R"({"queued":[)"
       R"({"available_version":"2.5.0","current_version":"2.4.1","id":"api-server"},)"
       R"({"available_version":"1.9.0","current_version":"1.8.0","id":"scheduler"},)"
       R"({"available_version":"1.13.0","current_version":"1.12.3","id":"web-ui"}]})"},
      {"cancelUpdate", "{}",
       R"({"completed":[],"component_id":"api-server","from_version":"2.4.1","progress":0,"queue":["scheduler","web-ui"],"state":"cancelled","to_version":"2.5.0"})"},
      {"getUpdateStatus", "{}",
       R"({"completed":[],"component_id":"api-server","from_version":"2.4.1","progress":0,"queue":["scheduler","web-ui"],"state":"cancelled","to_version":"2.5.0"})"},
      {"startAllServices", "{}", R"({"started":["web-ui"]})"},
      {"checkDeprecated", "{}", R"({"deprecated":[{"id":"legacy-agent","version":"0.9.7"}]})"},
      {"removeComponent", R"({"id":"legacy-agent"})", R"({"id":"legacy-agent","removed":true})"},
      {"checkDeprecated", "{}", R"({"deprecated":[]})"},
      {"setAuthToken", R"({"auth_token":"s3cret-token"})", R"({"auth_token_set":true})"},
      {"getAuthToken", "{}", R"({"auth_token":"s3cret-token"})"},
      {"setAuthToken", R"({"auth_token":""})", R"({"auth_token_set":false})"},
      {"getAuthToken", "{}", R"({"auth_token":""})"},
  };
  converse(script);
  EXPECT_THAT(runner_->err(), Not(HasSubstr("s3cret"))) << "the token reached the log";
}

TEST_F(DevRunnerTest, RefusesWithStableCodes) {
  start();
  // Most rows change nothing, so the initial state holds until api-server is stopped near the end.
  // The last two rows need that stop: web-ui and scheduler depend on api-server and cannot start
  // without it. The stop was given no reason, so last_reason is absent from its answer.
  const std::vector<Exchange> script = {
      {"fetchEverything", "{}", R"(unknown_method: unknown method "fetchEverything")"},
      {"startComponent", R"({"id":"db"})", R"(unknown_component: unknown component "db")"},
      {"stopComponent", "{}", R"(invalid_params: missing text parameter "id")"},
      {"stopComponent", R"({"id":5})", R"(invalid_params: parameter "id" must be a text)"},
      {"stopComponent", R"({"id":"worker","reason":true})",
       R"(invalid_params: parameter "reason" must be a text)"},
      {"setAuthToken", "{}", R"(invalid_params: missing text parameter "auth_token")"},
      {"reloadComponent", R"({"id":"web-ui"})", "not_running: web-ui is not running"},
      {"removeComponent", R"({"id":"api-server"})",
       "not_deprecated: api-server is still in the release index; only deprecated components "
       "can be removed"},
      {"removeComponent", R"({"id":"db"})", R"(unknown_component: unknown component "db")"},
      {"startUpdate", R"({"component_id":"legacy-agent"})",
       "not_in_release_index: legacy-agent is not in the release index"},
      {"startUpdate", R"({"component_id":"worker"})", "up_to_date: worker is already at version 3.2.0"},
      {"cancelUpdate", "{}", "no_update_running: no update is running"},
      {"stopComponent", R"({"id":"api-server"})",
       R"({"depends_on":[],"id":"api-server","last_action":"stop","state":"stopped","version":"2.4.1"})"},
      {"startComponent", R"({"id":"web-ui"})",
       "dependency_not_running: web-ui needs api-server, which is not running"},
      {"restartComponent", R"({"id":"scheduler"})",
       "dependency_not_running: scheduler needs api-server, which is not running"},
  };
  converse(script);
}

TEST_F(DevRunnerTest, RefusesWhileAnUpdateRunsAndSaysRetrying) {
  start();
  EXPECT_THAT(call("startUpdate", R"({"component_id":"api-server"})"), HasSubstr(R"("state":"running")"));
  // These refusals hold as long as the update runs, so they follow its start directly. They are
  // marked retryable because waiting is enough to make the same call succeed, unlike a refusal for
  // a wrong id.
  const std::vector<Exchange> script = {
      {"startUpdate", R"({"component_id":"scheduler"})",
       "update_in_progress: an update of api-server is running (retryable)"},
      {"updateAllServices", "{}", "update_in_progress: an update of api-server is running (retryable)"},
      {"stopComponent", R"({"id":"api-server"})",
       "update_in_progress: api-server is being updated (retryable)"},
      {"removeComponent", R"({"id":"api-server"})",
       "update_in_progress: api-server is being updated (retryable)"},
  };
  converse(script);
  // Other components stay in reach.
  EXPECT_THAT(call("stopComponent", R"({"id":"worker"})"), HasSubstr(R"("state":"stopped")"));
}

TEST_F(DevRunnerTest, UpdateFinishesAndInstallsTheNewVersion) {
  start();
  call("startUpdate", R"({"component_id":"api-server"})");
  std::string status;
  // Asks every 100ms until the state is no longer running. When time runs out, the last status is
  // kept and the checks below fail with it.
  for (auto until = std::chrono::steady_clock::now() + patience;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    status = call("getUpdateStatus");
    if (status.find(R"("state":"running")") == std::string::npos) break;
  }
  EXPECT_THAT(status, HasSubstr(R"("completed":["api-server"],"component_id":"api-server")"));
  EXPECT_THAT(status, HasSubstr(R"("progress":100,"queue":[],"state":"completed")"));
  // The version moves from 2.4.1 to 2.5.0, and the component runs again once the update is
  // through.
  EXPECT_THAT(call("getStatus"), HasSubstr(R"("id":"api-server","state":"running","version":"2.5.0")"));
  // With the new version installed there is nothing left to offer for this component, while others
  // may still be listed.
  EXPECT_THAT(call("checkForUpdates"), Not(HasSubstr("api-server")));
}

TEST_F(DevRunnerTest, StartAllFollowsDependencies) {
  start();
  // Stopping a component does not stop those that depend on it: worker goes on running and is
  // therefore missing from the list of started ones below.
  call("stopComponent", R"({"id":"api-server"})");
  call("stopComponent", R"({"id":"scheduler"})");
  // Three are down: the two stopped here and web-ui, which starts out stopped. The api-server has
  // to come first, because the other two need it running.
  EXPECT_EQ(call("startAllServices"), R"({"started":["api-server","scheduler","web-ui"]})");
  // A second call finds everything running, which is an empty list and not an error.
  EXPECT_EQ(call("startAllServices"), R"({"started":[]})");
}

TEST_F(DevRunnerTest, ReadsTheReleaseIndexFromAFile) {
  // Lists api-server at its installed version, worker at a newer one, and leaves out the other
  // three. That gives one update and three deprecated components.
  std::ofstream(scratch_.file("index.json")) << R"({"api-server": "2.4.1", "worker": "4.0.0"})";
  start({"--release-index", scratch_.file("index.json")});
  EXPECT_EQ(call("checkForUpdates"),
            R"({"updates":[{"available_version":"4.0.0","current_version":"3.2.0","id":"worker"}]})");
  EXPECT_EQ(call("checkDeprecated"),
            R"({"deprecated":[{"id":"scheduler","version":"1.8.0"},{"id":"web-ui","version":"1.12.3"},)"
            R"({"id":"legacy-agent","version":"0.9.7"}]})");
  // Components that others depend on stay.
  EXPECT_EQ(call("removeComponent", R"({"id":"scheduler"})"), "in_use: worker depends on scheduler");
}

TEST_F(DevRunnerTest, RejectsABadReleaseIndex) {
  struct Case {
    std::string content;
    std::string message;
  };
  // A wrong type at the top, a wrong type for one version, and text that is not complete JSON.
  // Each has a message of its own.
  const Case cases[] = {
      {"[1]", "json: cannot unmarshal array into release index"},
      {R"({"worker": 4})", "version of worker is not a text"},
      {"{", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    std::ofstream(scratch_.file("index.json")) << c.content;
    Finished finished = runProgram({DEVRUNNER_BINARY, "--socket", socket_, "--release-index",
                                    scratch_.file("index.json")});
    // Status 1 stands for a start that failed on what it found, whereas a mistake in the options
    // gives 2.
    EXPECT_EQ(finished.status, 1) << c.content;
    EXPECT_THAT(finished.err, HasSubstr(c.message)) << c.content;
    EXPECT_FALSE(exists(socket_));
  }
}

TEST_F(DevRunnerTest, DropsAClientThatGetsTheChallengeWrong) {
  start();
  auto conn = dial();
  ASSERT_TRUE(conn);
  runnerclient::detail::handshakeHello hello;
  ASSERT_FALSE(runnerclient::detail::readFrame(*conn, hello));
  // One character too many makes the response wrong while its form stays valid, so the runner
  // rejects it for the value and not for a decoding error.
  runnerclient::detail::handshakeAck ack{hello.Challenge + "0", "test/1", 1};
  // This write has to succeed: the runner is still waiting for the response and has no reason yet
  // to hang up.
  ASSERT_FALSE(runnerclient::detail::writeFrame(*conn, ack));
  runnerclient::detail::request ping{1, "test-1", "ping", {}};
  (void)runnerclient::detail::writeFrame(*conn, ping);  // the runner may have hung up already
  runnerclient::Response response;
  // Closed without an answer: the end of the stream, or a reset for the unread request.
  runnerclient::Error e = runnerclient::detail::readFrame(*conn, response);
  // The failure must come at the very start of a frame, which shows that no part of an answer was
  // sent.
  EXPECT_THAT(e.text(), StartsWith("read length prefix: ")) << e.text();
  EXPECT_THAT(e.text(), testing::AnyOf(testing::EndsWith(": EOF"), HasSubstr("connection reset")));
  // Nothing waits for the message here, so the runner has to report the drop before it closes the
  // connection.
  EXPECT_THAT(runner_->err(), HasSubstr("dropped a connection: wrong challenge response"));
}

TEST_F(DevRunnerTest, ChallengesAreFreshPerConnection) {
  start();
  std::vector<std::string> challenges;
  for (int i = 0; i < 2; ++i) {
    // Each connection ends with its round of the loop. The hello is all that is needed, so no
    // response is sent.
    auto conn = dial();
    ASSERT_TRUE(conn);
    runnerclient::detail::handshakeHello hello;
    ASSERT_FALSE(runnerclient::detail::readFrame(*conn, hello));
    EXPECT_EQ(hello.ProtocolVersion, 1);
    // 32 hexadecimal digits stand for 16 bytes. The next check allows lower case digits and
    // nothing else.
    EXPECT_EQ(hello.Challenge.size(), 32u);
    EXPECT_EQ(hello.Challenge.find_first_not_of("0123456789abcdef"), std::string::npos);
    challenges.push_back(hello.Challenge);
  }
  // A repeated challenge would let a response seen on one connection be used again on another.
  EXPECT_NE(challenges[0], challenges[1]);
}

TEST_F(DevRunnerTest, AStalledClientHoldsNoOneElseUp) {
  start();
  auto stalled = dial();  // never answers the hello
  ASSERT_TRUE(stalled);
  // The ping gets through just when the runner serves connections side by side. One that took them
  // in turn would wait for the stalled client's response.
  EXPECT_THAT(call("ping"), HasSubstr(R"("status":"ok")"));
}

TEST_F(DevRunnerTest, RemovesItsSocketOnInterrupt) {
  start();
  // SIGINT must clean up in the same way as the SIGTERM that TearDown sends.
  EXPECT_EQ(runner_->stop(SIGINT), 0);
  EXPECT_FALSE(exists(socket_));
  // Leaves TearDown nothing to stop, as the process has ended.
  runner_.reset();
}

TEST_F(DevRunnerTest, LeavesAFileThatIsNotASocket) {
  // An ordinary file at the socket path, as after a mistyped option. Replacing it would destroy
  // someone's data.
  std::ofstream(socket_) << "precious";
  Finished finished = runProgram({DEVRUNNER_BINARY, "--socket", socket_});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.err, "devrunner: refusing to replace " + socket_ + ": not a socket\n");
  // The message alone does not prove that the file was left as it was, so its content is read
  // back.
  std::ifstream file(socket_);
  std::string content;
  std::getline(file, content);
  EXPECT_EQ(content, "precious");
}

TEST_F(DevRunnerTest, LeavesASocketThatIsInUse) {
  start();
  // The second runner must find out that the path is in use by a live listener and not merely that
  // a socket file exists.
  Finished second = runProgram({DEVRUNNER_BINARY, "--socket", socket_});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "devrunner: another runner is listening on " + socket_ + "\n");
  // The first runner must still be reachable by its path, so the second one may not have removed
  // or replaced the socket.
  EXPECT_THAT(call("ping"), HasSubstr(R"("status":"ok")"));
}

TEST_F(DevRunnerTest, TakesOverAStaleSocket) {
  // A socket file that nothing listens on, as a runner that crashed leaves behind.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds. The structure starts zeroed, so the path
  // stays terminated.
  socket_.copy(address.sun_path, sizeof address.sun_path - 1);
  // Binding creates the file in the file system, and closing the descriptor does not remove it.
  // That leaves a socket that refuses connections.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(exists(socket_));
  // The ready line shows that the stale file was replaced instead of reported as in use.
  start();
  EXPECT_THAT(call("ping"), HasSubstr(R"("status":"ok")"));
}

// As a script uses it: the next line talks to the runner, with no wait of its own.
TEST_F(DevRunnerTest, DetachReturnsOnceListeningWithTheProcessId) {
  // The command substitution ends only when nothing holds the command's output open.
  Child script({"/bin/sh", "-c", "runner=$(\"$0\" --socket \"$1\" --detach) && echo \"$runner\"",
                DEVRUNNER_BINARY, socket_});
  // The shell prints the id once the substitution has ended. If the detached runner kept the
  // output open, no line would come before the time limit.
  std::string line = script.readLine(patience);
  // Asserted, because the text is converted to a number and then used as the target of a signal.
  ASSERT_THAT(line, testing::MatchesRegex("[1-9][0-9]*"));
  const pid_t detached = std::stoi(line);
  EXPECT_THAT(call("ping"), HasSubstr(R"("status":"ok")"));
  // A session of its own: a hang-up or Ctrl-C at the terminal that started it does not reach it.
  EXPECT_EQ(::getsid(detached), detached);
  // Signal 0 delivers nothing, so this waits for the shell to end by itself and checks that it
  // succeeded.
  EXPECT_EQ(script.stop(0), 0);
  ASSERT_EQ(::kill(detached, SIGTERM), 0);
  // The detached runner is no child of the test, so its exit status cannot be collected. The
  // disappearance of its socket is taken as the sign that it stopped.
  EXPECT_TRUE(eventually([&] { return !exists(socket_); })) << "still listening after SIGTERM";
}

TEST_F(DevRunnerTest, DetachFailsAsTheRunnerWouldWithNothingOnStandardOutput) {
  // Any cause for a refused start would do here. This one has a message already known from the run
  // without --detach.
  std::ofstream(socket_) << "precious";
  Finished finished = runProgram({DEVRUNNER_BINARY, "--socket", socket_, "--detach"});
  EXPECT_EQ(finished.status, 1);
  // A script takes standard output for the process id, so a failure has to leave it empty and
  // speak on standard error.
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err, "devrunner: refusing to replace " + socket_ + ": not a socket\n");
}

TEST(DetachReadiness, TellsListeningFromEndedAndFromSilent) {
  struct Case {
    const char* name;
    bool writeByte;
    bool closeWriteEnd;
    devrunner::Readiness expected;
  };
  // The byte decides: once written it stays in the pipe, so it counts even when the writer has
  // closed its end. An end without a byte means the process ended before it was ready, and neither
  // means it is still silent at the time limit.
  const Case cases[] = {
      {"a byte", true, false, devrunner::Readiness::listening},
      {"a byte, then the end", true, true, devrunner::Readiness::listening},
      {"the end without a byte", false, true, devrunner::Readiness::ended},
      {"nothing at all", false, false, devrunner::Readiness::silent},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    if (c.writeByte) {
      ASSERT_EQ(::write(fds[1], "x", 1), 1);
    }
    // Closing the write end is what gives the reader an end of file. Where the row does not ask
    // for that, the end has to stay open during the wait.
    if (c.closeWriteEnd) ::close(fds[1]);
    // The 50ms are spent in full by the silent row alone. In the others the byte or the end is in
    // place before the wait begins.
    EXPECT_EQ(devrunner::awaitReadiness(fds[0], 50ms), c.expected) << c.name;
    ::close(fds[0]);
    // Closes the end kept open for the wait, and skips it where it was closed above so that no
    // descriptor is closed twice.
    if (!c.closeWriteEnd) ::close(fds[1]);
  }
}

TEST_F(DevRunnerTest, NeedsASocketPath) {
  Finished finished = runProgram({DEVRUNNER_BINARY});
  // Status 2 marks a wrong command line, in contrast to 1 for a start that fails later. An option
  // without its value and an unknown option count as the same kind of mistake.
  EXPECT_EQ(finished.status, 2);
  EXPECT_THAT(finished.err, StartsWith("devrunner: no socket path: give --socket or set RUNNER_SOCKET\n"));
  EXPECT_EQ(runProgram({DEVRUNNER_BINARY, "--socket"}).status, 2);
  EXPECT_EQ(runProgram({DEVRUNNER_BINARY, "--port", "80"}).status, 2);
}

// The tool against the runner: every command word, with a success and, where the
// runner can refuse it, a refusal.
TEST_F(DevRunnerTest, ToolRunsEveryCommand) {
  // Updates outlast the calls that watch them run, however loaded the machine.
  start({"--update-time", "1m"});
  // An empty out matches any output, so rows that fail leave standard output unchecked. An empty
  // err demands that nothing was written there.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // contained in standard output
    std::string err;  // all of standard error
  };
  // The rows run in order against one runner. For instance web-ui is started and stopped, so
  // reload is refused, then restart brings it up and reload works. It is stopped again later so
  // that start-all has exactly one component to start. A restart without a reason sends
  // "tessarine", set-auth-token without a token clears it, and with --raw a refusal is also
  // printed in full on standard output.
  const Case cases[] = {
      {{"ping"}, 0, R"("status": "ok")", ""},
      {{"status"}, 0, R"("id": "legacy-agent")", ""},
      {{"start", "--id", "web-ui"}, 0, R"("last_action": "start")", ""},
      {{"start", "--id", "db"}, 1, "", "runner request failed: unknown_component: unknown component \"db\"\n"},
      {{"stop", "--id", "web-ui", "--reason", "manual-debug"}, 0, R"("last_reason": "manual-debug")", ""},
      {{"stop", "--id", "db"}, 1, "", "runner request failed: unknown_component: unknown component \"db\"\n"},
      {{"reload", "--id", "web-ui"}, 1, "", "runner request failed: not_running: web-ui is not running\n"},
      {{"restart", "--id", "web-ui"}, 0, R"("last_reason": "tessarine")", ""},
      {{"reload", "--id", "web-ui"}, 0, R"("last_action": "reload")", ""},
      {{"restart", "--id", "db"}, 1, "", "runner request failed: unknown_component: unknown component \"db\"\n"},
      {{"check-updates"}, 0, R"("available_version": "2.5.0")", ""},
      {{"start-update", "--component-id", "worker"}, 1, "",
       "runner request failed: up_to_date: worker is already at version 3.2.0\n"},
      {{"start-update", "--component-id", "scheduler"}, 0, R"("state": "running")", ""},
      {{"update-status"}, 0, R"("component_id": "scheduler")", ""},
      {{"update-all"}, 1, "", "runner request failed: update_in_progress: an update of scheduler is running\n"},
      {{"cancel-update"}, 0, R"("state": "cancelled")", ""},
      {{"cancel-update"}, 1, "", "runner request failed: no_update_running: no update is running\n"},
      {{"update-all"}, 0, R"("id": "web-ui")", ""},
      {{"cancel-update"}, 0, R"("state": "cancelled")", ""},
      {{"set-auth-token", "--token", "abc"}, 0, R"("auth_token_set": true)", ""},
      {{"get-auth-token"}, 0, R"("auth_token": "abc")", ""},
      {{"set-auth-token"}, 0, R"("auth_token_set": false)", ""},
      {{"stop", "--id", "web-ui"}, 0, R"("state": "stopped")", ""},
      {{"start-all"}, 0, "\"started\": [\n    \"web-ui\"\n  ]", ""},
      {{"check-deprecated"}, 0, R"("id": "legacy-agent")", ""},
      {{"remove", "--id", "api-server"}, 1, "",
       "runner request failed: not_deprecated: api-server is still in the release index; only "
       "deprecated components can be removed\n"},
      {{"remove", "--id", "legacy-agent"}, 0, R"("removed": true)", ""},
      {{"call", "--method", "getAuthToken"}, 0, R"("auth_token": "")", ""},
      {{"call", "--method", "setAuthToken", "--params", R"({"auth_token":1})"}, 1, "",
       "runner request failed: invalid_params: parameter \"auth_token\" must be a text\n"},
      {{"call", "--method", "reboot"}, 1, "", "runner request failed: unknown_method: unknown method \"reboot\"\n"},
      {{"--raw", "--compact", "start", "--id", "db"}, 1,
       R"("ok":false,"error":{"code":"unknown_component","message":"unknown component \"db\""}})",
       "runner request failed: unknown_component: unknown component \"db\"\n"},
      {{"help", "stop"}, 0, "Usage:\n  tessarine stop [flags]\n", ""},
  };
  for (const Case& c : cases) {
    // Names the row in failure messages by its arguments, since the same command word occurs in
    // several rows.
    std::string shown = testing::PrintToString(c.args);
    Finished finished = tessarine(c.args);
    EXPECT_EQ(finished.status, c.status) << shown;
    EXPECT_THAT(finished.out, HasSubstr(c.out)) << shown;
    EXPECT_EQ(finished.err, c.err) << shown;
  }
}

// The process's umask for as long as it lives.
class Umask {
 public:
  // umask() sets the new value and returns the old one, which is kept for the destructor. The
  // setting belongs to the whole process, and children started meanwhile inherit it.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(DevRunnerTest, SocketIsOwnerOnlyWhateverTheUmask) {
  {
    // A mask of 0 takes no permission away, so whatever restriction the socket has must come from
    // the runner. The block ends once the runner is ready, which puts the old mask back.
    Umask open(0);
    start();
  }
  struct stat info {};
  ASSERT_EQ(::lstat(socket_.c_str(), &info), 0);
  // The mask drops the bits for the file type and keeps those for permissions. 0600 is read and
  // write for the owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(DevRunnerTest, HelpListsEveryOptionOnStandardOutput) {
  Finished help = runProgram({DEVRUNNER_BINARY, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_THAT(help.out, StartsWith("usage: devrunner --socket PATH [options]\n"));
  // Each row must begin a line, indented by two spaces. The blank at the end keeps an option from
  // being satisfied by a longer one that begins with the same letters.
  for (std::string row : {"--socket PATH ", "--release-index FILE ", "--max-request-bytes N ",
                          "--max-bytes-in-flight N ", "--max-connections N ", "--update-time DURATION ", "--help "})
    EXPECT_THAT(help.out, HasSubstr("\n  " + row)) << row;
  // The defaults are checked as they are printed, so changing one in the runner means changing it
  // here as well.
  EXPECT_THAT(help.out, HasSubstr(" (default: $RUNNER_SOCKET)\n"));
  EXPECT_THAT(help.out, HasSubstr(" (default: 1048576)\n"));
  EXPECT_THAT(help.out, HasSubstr(" (default: 8388608)\n"));
  EXPECT_THAT(help.out, HasSubstr(" (default: 64)\n"));
  EXPECT_THAT(help.out, HasSubstr(" (default: 2s)\n"));
  // Help is no licence for unknown options.
  EXPECT_EQ(runProgram({DEVRUNNER_BINARY, "--help", "--verbose"}).status, 2);
}

TEST_F(DevRunnerTest, RejectsOptionValuesOutOfRange) {
  // Zero, trailing letters, an empty text, a sign and an exponent are all refused. 4294967296 is 2
  // to the 32nd power, one more than a 32-bit length prefix can announce. Both ways of giving a
  // value, after a blank and after "=", are covered.
  const std::vector<std::vector<std::string>> cases = {
      {"--max-connections", "0"},       {"--max-connections", "12x"},
      {"--max-connections", ""},        {"--max-request-bytes=4294967296"},
      {"--max-request-bytes", "-1"},    {"--max-request-bytes", "1e6"},
      {"--max-bytes-in-flight", "0"},   {"--max-bytes-in-flight=4294967296"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{DEVRUNNER_BINARY, "--socket", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    Finished finished = runProgram(argv);
    EXPECT_EQ(finished.status, 2) << testing::PrintToString(args);
    // The highest value differs between options and is left open. The end of the pattern admits
    // the usage lines that follow the message.
    EXPECT_THAT(finished.err, testing::MatchesRegex("devrunner: option --max-[a-z-]+ needs a whole number from 1 "
                                                    "to [0-9]+, not \"[^\"]*\"\n.*"))
        << testing::PrintToString(args);
    EXPECT_FALSE(exists(socket_));
  }
  // Zero and negative durations fail for their value, "2" for its missing unit and "soon" for not
  // being a duration at all.
  for (std::string duration : {"0", "-1s", "2", "soon"}) {
    Finished finished = runProgram({DEVRUNNER_BINARY, "--socket", socket_, "--update-time", duration});
    EXPECT_EQ(finished.status, 2) << duration;
    EXPECT_THAT(finished.err, StartsWith("devrunner: option --update-time needs a positive duration such as 500ms "
                                         "or 2s, not \"" + duration + "\"\n"));
    EXPECT_FALSE(exists(socket_));
  }
  // A flag that takes no value must refuse one, and must not print the help as if the value were
  // absent.
  EXPECT_EQ(runProgram({DEVRUNNER_BINARY, "--help=yes"}).err,
            "devrunner: option --help takes no value\nusage: devrunner --socket PATH [options]\n"
            "devrunner --help lists the options\n");
}

TEST_F(DevRunnerTest, RefusesARequestOverTheLimitAndServesOthers) {
  // The limit is given explicitly, so the numbers below do not hang on the default.
  start({"--max-request-bytes", "1048576"});
  // More than the socket buffers hold: the client reads the answer only once it has sent all.
  std::string params = R"({"pad":")" + std::string(4 << 20, 'x') + R"("})";
  std::string refusal = call("ping", params);
  // 4 << 20 is 4194304, and the envelope around the padding adds a hundred bytes or so. The total
  // therefore starts with 41944, and its last digits are left open.
  EXPECT_THAT(refusal, StartsWith("request_too_large: a request of 41944"));
  EXPECT_THAT(refusal, testing::EndsWith(" bytes is more than the 1048576 this runner accepts (--max-request-bytes)"));
  EXPECT_THAT(call("ping"), HasSubstr(R"("status":"ok")"));
}



TEST_F(DevRunnerTest, AnswersARequestOfExactlyTheLimitAndRefusesOneByteMore) {
  start({"--max-request-bytes", "403"});
  SizedCase cases[] = {
      {403, "ok"},
      {404, "request_too_large: a request of 404 bytes is more than the 403 this runner accepts "
            "(--max-request-bytes)"},
  };
  for (const SizedCase& c : cases) EXPECT_EQ(answerToRequestOfSize(c.bytes), c.answer) << c.bytes;
}

TEST_F(DevRunnerTest, RefusesARequestTheBytesInFlightLeaveNoRoomForAsBusy) {
  // More than the budget, but alone: it is taken, and held while its answer hangs.
  auto holding = startHoldingARequestOfSize(700);
  ASSERT_TRUE(holding);
  // However small, a request finds no room now, and is told so as its bytes come.
  auto turnedAway = handshake();
  ASSERT_TRUE(turnedAway);
  ASSERT_FALSE(turnedAway->write(frameBytes(requestOfSize(200))));
  EXPECT_EQ(answerOn(*turnedAway),
            "busy: other requests take up the 600 bytes this runner holds at once (--max-bytes-in-flight); try again "
            "shortly (retryable)");
  // The room comes back once the held request's connection ends.
  holding.reset();
  EXPECT_TRUE(eventually([&] { return call("ping").find(R"("status":"ok")") != std::string::npos; }));
}

// The room left is the budget less what is held: a request that fills it exactly is
// taken, one byte more is not.
TEST_F(DevRunnerTest, TakesARequestThatExactlyFillsTheRoomLeft) {
  auto holding = startHoldingARequestOfSize(400);
  ASSERT_TRUE(holding);
  SizedCase cases[] = {
      {200, "ok"},
      {201, "busy: other requests take up the 600 bytes this runner holds at once (--max-bytes-in-flight); try "
            "again shortly (retryable)"},
  };
  for (const SizedCase& c : cases) EXPECT_EQ(answerToRequestOfSize(c.bytes), c.answer) << c.bytes;
}

TEST_F(DevRunnerTest, AnswersAHugeLengthPrefixBeforeAnyOfThePayload) {
  start();
  auto conn = handshake();
  ASSERT_TRUE(conn);
  // Announces 4294967295 bytes and sends none of them. A runner that first made room for the
  // payload or waited for it would give no answer here.
  ASSERT_FALSE(conn->write(lengthPrefix(UINT32_MAX)));
  runnerclient::Response response;
  // The read succeeds as a frame although the request is refused: the refusal is a proper answer,
  // not a dropped connection.
  ASSERT_FALSE(runnerclient::detail::readFrame(*conn, response));
  EXPECT_FALSE(response.OK);
  ASSERT_TRUE(response.Error);
  EXPECT_EQ(response.Error->Code, "request_too_large");
  EXPECT_EQ(response.Error->Message,
            "a request of 4294967295 bytes is more than the 1048576 this runner accepts (--max-request-bytes)");
  // What the client goes on sending is read and forgotten, and others are served meanwhile.
  EXPECT_FALSE(conn->write(std::string(8 << 20, ' ')));
  // Sent on a connection of its own while the first is still open and far from the length it
  // announced.
  EXPECT_THAT(call("ping"), HasSubstr(R"("status":"ok")"));
}

// How long the runner waits for a client's next byte, as its manual page states.
constexpr auto idleBound = 5s;

TEST_F(DevRunnerTest, StalledRequestsHoldNoRoomAndEveryWaitEndsOnTheFirstStop) {
  start();
  std::vector<std::unique_ptr<runnerclient::detail::UnixConn>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(handshake());
    ASSERT_TRUE(stalled.back());
    ASSERT_FALSE(stalled.back()->write(lengthPrefix(1 << 20)));
  }
  auto beforeHello = dial();
  ASSERT_TRUE(beforeHello);
  // Eight announced mebibytes fill the default budget; what has not arrived holds none of it.
  EXPECT_THAT(call("ping"), HasSubstr(R"("status":"ok")"));
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(runner_->stop(SIGTERM), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, idleBound) << "the stop waited for stalled clients";
  runner_.reset();
}

TEST_F(DevRunnerTest, DropsAClientOnlyOnceItStopsSending) {
  start();
  auto stalled = handshake();
  ASSERT_TRUE(stalled);
  ASSERT_FALSE(stalled->write(lengthPrefix(1 << 20)));
  const auto stalledSince = std::chrono::steady_clock::now();
  // Longer in all than the idle bound, but never idle for long.
  auto trickling = handshake();
  ASSERT_TRUE(trickling);
  const std::string request = frameBytes(requestOfSize(120));
  constexpr std::size_t pieces = 12;
  for (std::size_t at = 0; at < request.size(); at += request.size() / pieces + 1) {
    ASSERT_FALSE(trickling->write(request.substr(at, request.size() / pieces + 1))) << at;
    std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(answerOn(*trickling), "ok");
  // Dropped after the idle bound, with slack for a loaded machine.
  ASSERT_FALSE(stalled->setDeadline(stalledSince + idleBound + 8s));
  char byte = 0;
  std::size_t got = 1;
  runnerclient::Error e = stalled->read(&byte, 1, got);
  EXPECT_TRUE((!e && got == 0) || e.text().find("connection reset") != std::string::npos) << e.text();
}

// The acknowledgement that `conn` was challenged for, padded with spaces to `bytes`.
std::string paddedAcknowledgement(runnerclient::detail::UnixConn& conn, std::size_t bytes) {
  runnerclient::detail::handshakeHello hello;
  if (runnerclient::detail::readFrame(conn, hello)) return "";
  std::string text =
      R"({"challenge_response":")" + hello.Challenge + R"(","client_version":"test/1","protocol_version":1})";
  text.append(bytes - text.size(), ' ');
  return text;
}

TEST_F(DevRunnerTest, HoldsTheAcknowledgementToItsOwnCap) {
  // A request limit far above the cap, and one below any acknowledgement: neither moves it.
  for (const char* requestLimit : {"8388608", "10"}) {
    start({"--max-request-bytes", requestLimit});
    struct Case {
      std::size_t bytes;
      bool served;
    } cases[] = {{4096, true}, {4097, false}};
    for (const Case& c : cases) {
      auto conn = dial();
      ASSERT_TRUE(conn);
      std::string ack = paddedAcknowledgement(*conn, c.bytes);
      ASSERT_FALSE(ack.empty());
      ASSERT_FALSE(conn->write(frameBytes(ack)));
      (void)conn->write(frameBytes(requestOfSize(100)));  // the runner may have hung up already
      std::string answer = answerOn(*conn);
      if (!c.served) {
        EXPECT_THAT(answer, StartsWith("no answer: read length prefix: ")) << requestLimit << " " << c.bytes;
      } else if (std::string(requestLimit) == "10") {
        EXPECT_EQ(answer, "request_too_large: a request of 100 bytes is more than the 10 this runner accepts "
                          "(--max-request-bytes)");
      } else {
        EXPECT_EQ(answer, "ok") << requestLimit;
      }
    }
    EXPECT_THAT(runner_->err(), HasSubstr("dropped a connection: the handshake acknowledgement is too large"));
    EXPECT_EQ(runner_->stop(SIGTERM), 0);
    runner_.reset();
  }
}

TEST_F(DevRunnerTest, HoldsToTheConnectionLimitAndTakesTheNextInTurn) {
  start({"--max-connections", "2"});
  std::vector<std::unique_ptr<runnerclient::detail::UnixConn>> held;
  runnerclient::detail::handshakeHello hello;
  for (int i = 0; i < 2; ++i) {
    held.push_back(dial());
    ASSERT_TRUE(held.back());
    // A connection succeeds as soon as the system queues it. Receiving the hello is what proves
    // that the runner has taken it in and that it counts towards the limit.
    ASSERT_FALSE(runnerclient::detail::readFrame(*held.back(), hello));
  }
  // Connecting works beyond the limit as well, since the system's queue takes it without the
  // runner's help.
  auto waiting = dial();
  ASSERT_TRUE(waiting);
  // A runner that took it in would greet it at once; the limit keeps it in the queue.
  ASSERT_FALSE(waiting->setDeadline(runnerclient::Deadline::Clock::now() + 300ms));
  EXPECT_THAT(runnerclient::detail::readFrame(*waiting, hello).text(), testing::EndsWith("i/o timeout"));
  // Ends one of the two held connections, which makes room for the one in the queue.
  held.pop_back();
  // The earlier deadline has passed and would fail any further read at once, so a later one is set
  // first.
  ASSERT_FALSE(waiting->setDeadline(runnerclient::Deadline::Clock::now() + patience));
  EXPECT_FALSE(runnerclient::detail::readFrame(*waiting, hello));
  // One report for reaching the limit, however long it lasted.
  EXPECT_EQ(occurrences(runner_->err(), "devrunner: 2 connections open, the most allowed (--max-connections); "
                                        "new ones wait\n"),
            1u);
}

#ifndef TESSARINE_SANITIZED
// The sanitizers open descriptors for their own checks and report a failure when they
// cannot; the plain and libc++ builds run this.
double processorSeconds(const rusage& usage) {
  // Adds the whole seconds to the microseconds. The sum of user and system time matters, as a loop
  // of failing calls spends much of its time in the system.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST_F(DevRunnerTest, BacksOffAndSaysSoOnceWhenDescriptorsRunOut) {
  // The system counts a child's time here once it has ended and been waited for. Taking the value
  // before the start and after the stop leaves the runner's own share as the difference.
  rusage before{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  // With 32 descriptors, part of them in use by the runner itself, the 40 connections below cannot
  // all be accepted.
  start({}, underLimit("-n", "32"));
  std::vector<std::unique_ptr<runnerclient::detail::UnixConn>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(dial());
    // Connections the runner cannot accept still succeed on this side, because they wait in the
    // queue.
    ASSERT_TRUE(idle.back());
  }
  const std::string report =
      "devrunner: cannot accept connections: too many open files; waiting for some to close\n";
  ASSERT_TRUE(eventually([&] { return occurrences(runner_->err(), report) > 0; })) << runner_->err();
  std::this_thread::sleep_for(2s);  // many rounds of trying again
  // The runner has tried again many times by now, and the report must not have been repeated for
  // each attempt.
  EXPECT_EQ(occurrences(runner_->err(), report), 1u);
  // Closing the idle connections gives descriptors back. The ping then shows that the runner
  // recovers without a restart.
  idle.clear();
  EXPECT_THAT(call("ping"), HasSubstr(R"("status":"ok")"));
  // Stopped here and not in TearDown, as the processor time becomes visible once the process has
  // been waited for.
  EXPECT_EQ(runner_->stop(SIGTERM), 0);
  runner_.reset();
  rusage after{};
  ::getrusage(RUSAGE_CHILDREN, &after);
  // Waiting costs next to no processor time; a loop retrying accept burns most of a core,
  // so this bound, far above a waiting runner's use, catches it on any but a saturated machine.
  EXPECT_LT(processorSeconds(after) - processorSeconds(before), 0.5);
}
#endif

#ifdef __linux__
// Linux refuses a connection to a full queue with EAGAIN. macOS refuses it as if nothing
// listened, so there a listener that never accepts looks like a stale file.
TEST_F(DevRunnerTest, RefusesASocketThatListensButNeverAccepts) {
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The smallest queue there is, so a few connections fill it.
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> queued;
  // Connects until the system refuses, which means the queue is full. The sockets do not block, or
  // the attempt that finds no room would wait for ever.
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    // Recorded before the attempt, so the socket that fails is closed with the others at the end.
    queued.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    // A bound on the loop, in case the system goes on taking connections.
    ASSERT_LT(queued.size(), 1000u);
  }
  // Run as a child with a time limit on its output, so that a runner that hangs on the full queue
  // fails the test instead of stopping it.
  Child second({DEVRUNNER_BINARY, "--socket", socket_});
  EXPECT_EQ(second.readLine(patience), "");  // the output ends without a ready line
  // Status 1 shows that it had ended by itself. One that was still running would be killed by the
  // signal and end differently.
  EXPECT_EQ(second.stop(SIGKILL), 1);
  EXPECT_EQ(second.err(),
            "devrunner: something is listening on " + socket_ + " but does not accept connections; leaving it alone\n");
  // The listener may be alive and just slow, so its socket must not be removed as if it were
  // stale.
  EXPECT_TRUE(exists(socket_));
  for (int fd : queued) ::close(fd);
  ::close(listener);
}
#endif

// Whether a connection to `socket` is taken, without a request that would be logged.
bool listening(const std::string& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket.copy(address.sun_path, sizeof address.sun_path - 1);
  // Fails both when the file is missing and when nothing listens on it, so it can be polled from
  // the moment the runner is launched.
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The file that descriptor `fd` of process `pid` is open on: Linux shows it in /proc,
// macOS through lsof, whose field output names it on the line that starts with "n".
std::string openFileOf(pid_t pid, int fd) {
#ifdef __linux__
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length < 0 ? "(not open)" : std::string(target, static_cast<std::size_t>(length));
#else
  Finished lsof = runProgram({"lsof", "-a", "-p", std::to_string(pid), "-d", std::to_string(fd), "-Fn"});
  auto at = lsof.out.find("\nn");
  if (at == std::string::npos) return "(not open)";
  return lsof.out.substr(at + 2, lsof.out.find('\n', at + 2) - at - 2);
#endif
}

// What a careless start or another process leaves around the runner. Each row lays out
// a directory of its own with shell commands, then starts the runner through a shell
// that may close descriptors first. The runner must then refuse to start with one line,
// or keep to what the row checks while it runs.
TEST_F(DevRunnerTest, StartUpConditions) {
  struct Paths {
    std::string socket, journal;
  };
  struct Case {
    std::string name;
    std::string layout;      // shell commands run in the directory
    std::string redirects;   // for the runner, as the shell starts it
    std::vector<std::string> options;  // "@" stands for the directory
    std::string refusal;     // standard error of a runner that must not start; "@" as above
    std::function<void(Child& runner, const Paths& paths)> whileRunning;
  };
  auto pingOk = [](const std::string& socket) {
    return callSummary(socket, "ping", "{}", patience).find(R"("status":"ok")") != std::string::npos;
  };
  auto servesOnAndOn = [&](Child& runner, const Paths& paths) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pingOk(paths.socket)) << "request " << i;
    EXPECT_EQ(runner.stop(SIGTERM), 0);
  };
  // Those closed at the start are filled with /dev/null, so that no pipe or socket the
  // runner makes takes their number.
  auto fillsClosedWithDevNull = [&](std::vector<int> closed) {
    return [&, closed](Child& runner, const Paths& paths) {
      for (int fd : closed) EXPECT_EQ(openFileOf(runner.pid(), fd), "/dev/null") << "descriptor " << fd;
      servesOnAndOn(runner, paths);
    };
  };
  // Another runner takes the path while this one runs; stopping this one leaves its socket.
  auto leavesTheNextRunnersSocket = [&](std::vector<int> stopSignals, std::vector<int> statuses) {
    return [&, stopSignals, statuses](Child& runner, const Paths& paths) {
      ASSERT_EQ(::unlink(paths.socket.c_str()), 0);
      Child next({DEVRUNNER_BINARY, "--socket", paths.socket});
      ASSERT_EQ(next.readLine(patience), "devrunner listening on " + paths.socket);
      // Signals sent to a stopped process arrive together when it goes on, so a second one
      // comes before the first stop has run its course.
      runner.signal(SIGSTOP);
      for (int signal : stopSignals) runner.signal(signal);
      EXPECT_THAT(runner.stop(SIGCONT), testing::AnyOfArray(statuses));
      EXPECT_TRUE(pingOk(paths.socket));
      EXPECT_EQ(next.stop(SIGTERM), 0);
    };
  };
  const Case cases[] = {
      {"standard output and error closed", "", ">&- 2>&-", {}, "", fillsClosedWithDevNull({1, 2})},
      {"standard error closed", "", "2>&-", {}, "", fillsClosedWithDevNull({2})},
      {"every standard descriptor closed", "", "<&- >&- 2>&-", {}, "", fillsClosedWithDevNull({0, 1, 2})},
      {"socket taken over by another runner, one stop signal", "", "", {}, "",
       leavesTheNextRunnersSocket({SIGTERM}, {0})},
      {"socket taken over by another runner, two stop signals at once", "", "", {}, "",
       leavesTheNextRunnersSocket({SIGINT, SIGTERM}, {128 + SIGINT, 128 + SIGTERM})},
      {"journal a symbolic link", "echo precious > kept.jsonl && ln -s kept.jsonl journal.jsonl", "",
       {"--journal", "@/journal.jsonl"}, "devrunner: journal @/journal.jsonl: refusing a symbolic link\n", nullptr},
      {"journal removed while it runs", "", "", {"--journal", "@/journal.jsonl"}, "",
       [&](Child& runner, const Paths& paths) {
         const std::string notice =
             "devrunner: journal " + paths.journal + " was removed or replaced; writing to a new one there\n";
         EXPECT_TRUE(pingOk(paths.socket));
         ASSERT_EQ(::unlink(paths.journal.c_str()), 0);
         EXPECT_TRUE(pingOk(paths.socket));
         EXPECT_TRUE(pingOk(paths.socket));
         EXPECT_EQ(occurrences(contentOf(paths.journal), R"("method":"ping")"), 2u);
         EXPECT_EQ(occurrences(runner.err(), notice), 1u) << runner.err();
         EXPECT_EQ(runner.stop(SIGTERM), 0);
       }},
      {"scenario a directory", "mkdir scenario.json", "", {"--scenario", "@/scenario.json"},
       "devrunner: scenario @/scenario.json: cannot read file: is a directory\n", nullptr},
  };
  auto placed = [](std::string text, const std::string& directory) {
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + directory.size()))
      text.replace(at, 1, directory);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string directory = scratch.file("").substr(0, scratch.file("").size() - 1);
    const Paths paths{scratch.file("runner.sock"), scratch.file("journal.jsonl")};
    if (!c.layout.empty()) {
      ASSERT_EQ(runProgram({"/bin/sh", "-c", "cd \"$0\" && " + c.layout, directory}).status, 0);
    }
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" " + c.redirects, DEVRUNNER_BINARY, "--socket",
                                  paths.socket};
    for (const std::string& option : c.options) argv.push_back(placed(option, directory));
    Child runner(argv);
    if (!c.refusal.empty()) {
      EXPECT_EQ(runner.readLine(patience), "");  // the output ends without a ready line
      EXPECT_EQ(runner.stop(SIGKILL), 1);
      EXPECT_EQ(runner.err(), placed(c.refusal, directory));
      EXPECT_FALSE(exists(paths.socket));
      continue;
    }
    if (!eventually([&] { return listening(paths.socket); })) {
      ADD_FAILURE() << "nothing listens on " << paths.socket;
      continue;
    }
    c.whileRunning(runner, paths);
    EXPECT_FALSE(exists(paths.socket));
  }
}

TEST(StaleSocketProbe, BelievesARefusalOnlyWhenTheSecondLookSaysTheSame) {
  using devrunner::Look;
  struct Case {
    std::string name;
    std::vector<Look> looks;
    Look verdict;
  };
  // A refusal alone is ambiguous, so it is the one result that leads to a second look, and that
  // look decides. Any other first result is final.
  const Case cases[] = {
      {"a runner that accepts", {Look::accepted}, Look::accepted},
      {"a listener whose queue is full, on Linux", {Look::queueFull}, Look::queueFull},
      {"a file that is gone", {Look::gone}, Look::gone},
      {"a stale file", {Look::refused, Look::refused}, Look::refused},
      {"a busy runner, on macOS, that took a connection by the second look", {Look::refused, Look::accepted},
       Look::accepted},
      {"a file removed between the looks", {Look::refused, Look::gone}, Look::gone},
  };
  for (const Case& c : cases) {
    std::size_t looked = 0;
    int pauses = 0;
    // Hands out the prepared results one at a time. A look beyond them gives failed, which no row
    // expects, so looking too often shows up as a wrong verdict.
    Look verdict = devrunner::lookTwiceIfRefused(
        [&] { return looked < c.looks.size() ? c.looks[looked++] : Look::failed; }, [&] { ++pauses; });
    EXPECT_EQ(verdict, c.verdict) << c.name;
    // All prepared results must have been used, which catches a probe that stops after the first
    // refusal.
    EXPECT_EQ(looked, c.looks.size()) << c.name;
    // The pause belongs between two looks: one when there is a second, none otherwise.
    EXPECT_EQ(pauses, c.looks.size() > 1 ? 1 : 0) << c.name;
  }
}

// Objects nested `depth` deep, the innermost empty.
std::string nestedObject(int depth) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += R"({"a":)";
  return text + "{}" + std::string(depth - 1, '}');
}

TEST_F(DevRunnerTest, TakesParamsAsDeepAsTheToolSends) {
  start();
  // 10000 levels is the deepest that is accepted. The request wraps the params in one more object,
  // so the runner must not count that level against them. One level more is refused in the test of
  // requests that cannot be decoded.
  Finished deepest = tessarine({"--compact", "call", "--method", "ping", "--params", nestedObject(10000)});
  EXPECT_EQ(deepest.err, "");
  EXPECT_EQ(deepest.status, 0);
  EXPECT_THAT(deepest.out, HasSubstr(R"("status":"ok")"));
}

TEST_F(DevRunnerTest, AnswersARequestItCannotDecode) {
  start();
  struct Case {
    std::string payload;
    std::string problem;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {R"({"method":)", "unexpected end of JSON input"},
      {"[1]", "json: cannot unmarshal array into record request"},
      {R"({"method":"ping","params":[1]})", "json: cannot unmarshal array into object field params of request"},
      {R"({"method":"ping","params":)" + nestedObject(10001) + "}", "invalid character '{' exceeded max depth"},
  };
  for (const Case& c : cases) {
    std::string shown = c.payload.substr(0, 40);
    auto conn = handshake();
    ASSERT_TRUE(conn) << shown;
    ASSERT_FALSE(conn->write(frameBytes(c.payload))) << shown;
    runnerclient::Response response;
    ASSERT_FALSE(runnerclient::detail::readFrame(*conn, response)) << shown;
    EXPECT_FALSE(response.OK) << shown;
    ASSERT_TRUE(response.Error) << shown;
    EXPECT_EQ(response.Error->Code, "invalid_request") << shown;
    EXPECT_EQ(response.Error->Message, "cannot decode the request: " + c.problem) << shown;
  }
  EXPECT_THAT(call("ping"), HasSubstr(R"("status":"ok")"));
}

#if defined(__linux__) && !defined(TESSARINE_SANITIZED)
// macOS does not enforce an address-space limit, and AddressSanitizer ends the process on
// a failed allocation by design; the plain and libc++ builds on Linux run this.
TEST_F(DevRunnerTest, AnswersWhenMemoryRunsOutAndGoesOn) {
  start({"--max-request-bytes", "200000000"}, underLimit("-v", "65536"));
  std::string emptyArrays;
  for (int i = 0; i < 5'500'000; ++i) emptyArrays += "[],";
  struct Case {
    std::string name;
    std::uint32_t announced;
    std::string sent;
  };
  const Case cases[] = {
      // The payload's room doubles towards 100 MB: 50 MB holds the first half, and the
      // growth to all of it fails under the limit.
      {"a frame too long to hold", 100'000'000, std::string(60 << 20, ' ')},
      {"a request too large to decode", 0, R"({"method":"ping","params":{"a":[)" + emptyArrays + "0]}}"},
  };
  for (const Case& c : cases) {
    auto conn = handshake();
    ASSERT_TRUE(conn) << c.name;
    std::uint32_t announced = c.announced ? c.announced : static_cast<std::uint32_t>(c.sent.size());
    ASSERT_FALSE(conn->write(lengthPrefix(announced) + c.sent)) << c.name;
    runnerclient::Response response;
    ASSERT_FALSE(runnerclient::detail::readFrame(*conn, response)) << c.name;
    ASSERT_TRUE(response.Error) << c.name;
    EXPECT_EQ(response.Error->Code, "out_of_memory") << c.name;
    EXPECT_EQ(response.Error->Message, "the runner ran out of memory for this request") << c.name;
    EXPECT_TRUE(response.Error->Retryable) << c.name;
    EXPECT_THAT(call("ping"), HasSubstr(R"("status":"ok")")) << c.name;
  }
}
#endif

TEST_F(DevRunnerTest, ASecondStopSignalEndsItAtOnce) {
  // A journal that nobody reads holds a request's connection in its write, which is no
  // wait on the client, past the first signal.
  const std::string journal = scratch_.file("journal.fifo");
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  int reader = ::open(journal.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  start({"--journal", journal});
  auto conn = handshake();
  ASSERT_TRUE(conn);
  ASSERT_FALSE(conn->write(frameBytes(requestOfSize(256 << 10))));  // a line more than a pipe holds
  ASSERT_TRUE(eventually([&] {
    int waiting = 0;
    return ::ioctl(reader, FIONREAD, &waiting) == 0 && waiting > 0;
  }));
  runner_->signal(SIGTERM);
  ASSERT_TRUE(eventually([&] {
    return occurrences(runner_->err(), "devrunner: waiting for 1 open connection to end; stop it again to end at "
                                       "once\n") > 0;
  })) << runner_->err();
  EXPECT_FALSE(exists(socket_));
  EXPECT_EQ(runner_->stop(SIGTERM), 128 + SIGTERM);
  runner_.reset();
  ::close(reader);
}

}  // namespace
