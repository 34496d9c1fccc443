// devrunner scenarios and its journal, driven through the library as a script's
// tool would meet them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runnerclient/client.h"
#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"
#include "runnerclient/json.h"
#include "support/process.h"
#include "support/runner_calls.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;
using testing::AllOf;
using testing::AnyOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::callSummary;
using testing_support::Child;
using testing_support::dialWithin;
using testing_support::Finished;
using testing_support::runProgram;
using testing_support::ScratchDirectory;
using testing_support::exists;

namespace json = runnerclient::json;

// Generous: only a runner that never answers makes a test wait this long.
constexpr auto patience = 20s;
// For calls that are meant to time out.
constexpr auto impatience = 300ms;

// A file that cannot be opened gives no lines, so a missing journal shows up as a wrong count in
// the caller. A last line without a newline still counts.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> found;
  for (std::string line; std::getline(file, line);) found.push_back(line);
  return found;
}

// A journal line without its time, which is checked for its form only.
std::string timeless(const std::string& line) {
  // The prefix is 9 characters and the stamp 24, so the stamp takes up positions 9 to 32 of a
  // line.
  static const std::string start = R"({"time":")";
  constexpr std::size_t stampLength = 24;
  EXPECT_THAT(line, StartsWith(start));
  std::string stamp = line.substr(start.size(), stampLength);
  // 'd' stands for any digit.
  constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd.dddZ";
  // substr returns fewer characters when the line is short. Comparing the sizes first keeps the
  // loop from reading past the end of the stamp.
  bool matches = stamp.size() == form.size();
  for (std::size_t i = 0; matches && i < form.size(); ++i)
    matches = form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0
                             : form[i] == stamp[i];
  EXPECT_TRUE(matches) << line;
  // The 2 skips the quote and comma behind the stamp, so the rest starts at position 35. With the
  // brace put back, the line reads {"method":... and can be compared whole.
  return "{" + line.substr(start.size() + stampLength + 2);
}

// Gives each test a scratch directory with its own socket, scenario and journal paths. Tests that
// need a running runner call start(), and TearDown stops it. Tests of a refused start run the
// program themselves and leave runner_ empty.
class ScenarioTest : public testing::Test {
 protected:
  // Without RUNNER_SOCKET in the environment, a path from the developer's shell cannot stand in
  // for the socket a test names.
  void SetUp() override {
    ASSERT_TRUE(scratch_.made());
    ::unsetenv("RUNNER_SOCKET");
  }

  // A runner still held here must end with status 0 on SIGTERM, whatever connections it has open.
  // A test that has already stopped its runner has to reset runner_ first.
  void TearDown() override {
    if (runner_) {
      EXPECT_EQ(runner_->stop(SIGTERM), 0) << runner_->err();
    }
  }

  std::string file(const std::string& name) const { return scratch_.file(name); }

  // The temporary stream closes at the end of the statement, so the whole text is in the file
  // before the runner is started or told to reload. Earlier content is replaced.
  void writeScenario(const std::string& text) { std::ofstream(scenario_) << text; }

  // Starts the runner with `text` as its scenario and a journal.
  void start(const std::string& text) {
    writeScenario(text);
    // The scenario has to be on disk by now, since the runner reads it while starting.
    runner_.emplace(std::vector<std::string>{DEVRUNNER_BINARY, "--socket", socket_, "--scenario",
                                             scenario_, "--journal", journal_});
    // The ready line tells that clients can connect. A failed ASSERT here leaves start() and not
    // the calling test, which then goes on and fails at its first call.
    ASSERT_EQ(runner_->readLine(patience), "devrunner listening on " + socket_);
  }

  // Works just for a scenario the runner accepts. A broken one brings no "reloaded" line, so a
  // test of that case sends SIGHUP itself and watches standard error.
  void reload() {
    runner_->signal(SIGHUP);
    ASSERT_EQ(runner_->readLine(patience), "devrunner reloaded " + scenario_);
  }

  // The compact result, "code: message" with " (retryable)" for a refusal, or
  // "no answer: ..." for a failure on the way.
  std::string call(const std::string& method, const std::string& params = "{}",
                   std::chrono::nanoseconds timeout = patience) {
    return callSummary(socket_, method, params, timeout);
  }

  // A bare connection on which the test does the handshake itself, for steps that a normal call
  // would hide. Callers check it for null before use.
  std::unique_ptr<runnerclient::detail::UnixConn> dial() { return dialWithin(socket_, patience); }

  // The order of these fields matters. The paths are built from scratch_, so it comes first, and
  // runner_ comes last so that it is destroyed before the directory its files are in.
  ScratchDirectory scratch_;
  std::string socket_ = file("runner.sock");
  std::string scenario_ = file("scenario.json");
  std::string journal_ = file("journal.jsonl");
  std::optional<Child> runner_;
};

TEST_F(ScenarioTest, AnswersAndRefusesInOrderThenRepeatsTheLastStep) {
  start(R"({"methods": {
    "startUpdate": [
      {"refuse": {"code": "update_in_progress", "message": "busy", "retryable": true}},
      {"refuse": {"code": "not_allowed", "message": "no"}},
      {"answer": {"state": "running", "component_id": "web-ui"}}
    ]}})");
  // Each call takes the next step of the list: two refusals, then the answer. The fourth call
  // finds no step left and gets the third one again.
  EXPECT_EQ(call("startUpdate"), "update_in_progress: busy (retryable)");
  EXPECT_EQ(call("startUpdate"), "not_allowed: no");
  // Keys come back sorted, so component_id stands before state although the scenario has them the
  // other way round.
  EXPECT_EQ(call("startUpdate"), R"({"component_id":"web-ui","state":"running"})");
  EXPECT_EQ(call("startUpdate"), R"({"component_id":"web-ui","state":"running"})");
  // Methods the file does not name are the demo runner's.
  EXPECT_EQ(call("startComponent", R"({"id":"db"})"),
            R"(unknown_component: unknown component "db")");
}

TEST_F(ScenarioTest, FallsBackToTheDemoRunner) {
  start(R"({"methods": {"getUpdateStatus": [{"answer": {"state": "running"}}, {"demo": true}]}})");
  EXPECT_EQ(call("getUpdateStatus"), R"({"state":"running"})");
  // The second step hands the request to the demo runner, which has no update going and so reports
  // idle. As the last step it repeats for the third call.
  EXPECT_EQ(call("getUpdateStatus"), R"({"completed":[],"progress":0,"queue":[],"state":"idle"})");
  EXPECT_EQ(call("getUpdateStatus"), R"({"completed":[],"progress":0,"queue":[],"state":"idle"})");
}

TEST_F(ScenarioTest, WaitsBeforeItAnswers) {
  start(R"({"methods": {
    "ping": [{"wait": "1h", "demo": true}, {"wait": "10ms", "answer": {"late": true}}]}})");
  // The client gives up after 300ms while the step waits an hour. The step is used up all the
  // same, so the next call gets the second one.
  EXPECT_THAT(call("ping", "{}", impatience),
              AllOf(StartsWith("no answer: "), EndsWith("i/o timeout")));
  EXPECT_EQ(call("ping"), R"({"late":true})");
  // The first connection still waits out its hour; stopping the runner ends it.
}

TEST_F(ScenarioTest, ClosesTheConnectionWhereTold) {
  start(R"({"connections": [{"close": "after_accept"}, {"close": "after_hello"}, {"serve": true}],
            "methods": {"ping": [{"close": "after_request"}]}})");
  // The connection list is used up one step per connection: the first is closed at once, the
  // second after the hello, and the third and later ones are served.
  runnerclient::detail::handshakeHello hello;
  auto conn = dial();
  ASSERT_TRUE(conn);
  // End of stream before even the length prefix shows that no hello was sent.
  EXPECT_EQ(runnerclient::detail::readFrame(*conn, hello).text(), "read length prefix: EOF");

  // After the hello, and after the request: the client sees the end before any answer.
  for (const char* point : {"after_hello", "after_request"}) {
    // In the first round the runner hangs up after its hello. In the second it serves the
    // connection, reads the ping, and the method's own step closes it.
    conn = dial();
    ASSERT_TRUE(conn);
    ASSERT_FALSE(runnerclient::detail::readFrame(*conn, hello)) << point;
    // Echoing the challenge completes the handshake, so in the second round the runner goes on to
    // read the request.
    runnerclient::detail::handshakeAck ack{hello.Challenge, "test/1", 1};
    (void)runnerclient::detail::writeFrame(*conn, ack);  // the runner may have hung up already
    runnerclient::detail::request ping{1, "test-1", "ping", {}};
    (void)runnerclient::detail::writeFrame(*conn, ping);
    runnerclient::Response response;
    runnerclient::Error e = runnerclient::detail::readFrame(*conn, response);
    // Which of the two ends the client sees depends on whether the runner closed with unread data
    // still waiting, so both are accepted.
    EXPECT_THAT(e.text(), AnyOf(EndsWith(": EOF"), HasSubstr("connection reset"))) << point;
  }
  // Only the request that was read is in the journal.
  std::vector<std::string> journal = lines(journal_);
  // Three connections were made so far, but the first two ended before the runner read a request.
  // The count is asserted because the next line indexes the list.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(timeless(journal[0]),
            R"({"method":"ping","params":{},"reply":{"close":"after_request"}})");
  // The last connection step repeats: from now on connections are served.
  EXPECT_EQ(call("getStatus").substr(0, 15), R"({"components":[)");
}

TEST_F(ScenarioTest, HangsUntilTheClientLeavesOrTheRunnerStops) {
  start(R"({"methods": {"ping": [{"hang": true}, {"demo": true}]}})");
  // The first step never answers, so it takes the client's own timeout to end the call. The next
  // call then moves on to the demo step.
  EXPECT_THAT(call("ping", "{}", impatience),
              AllOf(StartsWith("no answer: "), EndsWith("i/o timeout")));
  EXPECT_THAT(call("ping"), HasSubstr(R"("status":"ok")"));

  // A connection held before its hello, still open when the runner is told to stop.
  writeScenario(R"({"connections": [{"hang": true}]})");
  // The held connection must be made after the new scenario is in play, or it would be greeted and
  // served under the old one.
  reload();
  auto held = dial();
  ASSERT_TRUE(held);
  // The runner must not wait for the held client, which is still connected, before it ends with
  // status 0.
  EXPECT_EQ(runner_->stop(SIGTERM), 0);
  // Already stopped above, so TearDown must find nothing left to stop.
  runner_.reset();
  EXPECT_FALSE(exists(socket_));
}

TEST_F(ScenarioTest, ReloadsOnHangupAndStartsOver) {
  start(R"({"methods": {"ping": [{"answer": {"n": 1}}, {"answer": {"n": 2}}]}})");
  EXPECT_EQ(call("ping"), R"({"n":1})");
  reload();
  // The file did not change, yet the list starts again at its first step: a reload resets the
  // positions too. Without that this call would give n 2.
  EXPECT_EQ(call("ping"), R"({"n":1})");
  EXPECT_EQ(call("ping"), R"({"n":2})");

  writeScenario(R"({"methods": {"ping": [{"answer": {"n": 3}}]}})");
  reload();
  EXPECT_EQ(call("ping"), R"({"n":3})");

  // A broken file leaves the scenario in play as it was, positions included.
  writeScenario(R"({"methods": {"ping": [{"answer": 3}]}})");
  // Sent directly, since reload() would wait for a line that does not come for a broken file.
  runner_->signal(SIGHUP);
  // Looks every 10ms for the end of the error report. If it does not come within the limit, the
  // check below fails and shows what was written instead.
  for (auto until = std::chrono::steady_clock::now() + patience;
       std::chrono::steady_clock::now() < until &&
       runner_->err().find("the scenario in play stays") == std::string::npos;)
    ::usleep(10'000);
  // The path in the message leads to the faulty value: method ping, first step, key answer.
  EXPECT_THAT(runner_->err(), HasSubstr("devrunner: scenario " + scenario_ +
                                        ": methods.ping[0].answer: must be an object: the result; "
                                        "the scenario in play stays\n"));
  EXPECT_EQ(call("ping"), R"({"n":3})");
}

// A test goes on as soon as `kill -HUP` returns: the next client meets the new scenario,
// every time, however long the file takes to read.
TEST_F(ScenarioTest, AReloadComesBeforeTheNextClient) {
  // Pads the file with an array of 200,001 zeros, so that reading it takes noticeably longer than
  // it takes a client to connect. The extra step belongs to getStatus, which is not called here.
  std::string slowToRead = R"("getStatus": [{"answer": {"padding": [0)";
  for (int i = 0; i < 200'000; ++i) slowToRead += ",0";
  slowToRead += "]}}]";
  start(R"({"methods": {"ping": [{"answer": {"n": 0}}]}})");
  // Twenty rounds give a race between reload and connection many chances to show. The number in
  // each scenario tells a new answer from the one before.
  for (int n = 1; n <= 20; ++n) {
    writeScenario(R"({"methods": {"ping": [{"answer": {"n": )" + std::to_string(n) + "}}], " + slowToRead + "}}");
    // There is deliberately no wait for the "reloaded" line: the call that follows has to meet the
    // new scenario without it.
    runner_->signal(SIGHUP);
    ASSERT_EQ(call("ping"), R"({"n":)" + std::to_string(n) + "}") << "reload " << n;
  }
}

// Still accepted, as `tessarine call` may send any method, but said at start and on
// each reload: a misspelt name leaves the real method to the demo runner.
TEST_F(ScenarioTest, WarnsOfMethodsTheDemoRunnerDoesNotHave) {
  start(R"({"methods": {"startUpdat": [{"answer": {"typo": true}}], "get status": [{"answer": {}}],
                        "startUpdate": [{"answer": {"state": "running"}}]}})");
  // Builds the full line so that the checks cover its wording and its place. A plain name is
  // written methods.name, one with a space as methods["get status"].
  auto warning = [&](const std::string& place) {
    return "devrunner: warning: scenario " + scenario_ + ": " + place +
           ": the demo runner has no such method; only requests that name it exactly take these steps\n";
  };
  // An exact comparison, so startUpdate, which the demo runner has, must bring no warning. The
  // lines come in the order of the names, not of the file: "get status" before "startUpdat".
  EXPECT_EQ(runner_->err(), warning("methods[\"get status\"]") + warning("methods.startUpdat"));
  EXPECT_EQ(call("startUpdat"), R"({"typo":true})");
  EXPECT_EQ(call("startUpdate"), R"({"state":"running"})");

  writeScenario(R"({"methods": {"getUpdateStatu": [{"demo": true}]}})");
  reload();
  // Standard error keeps the two warnings from the start, so the new one is looked for at the end.
  EXPECT_THAT(runner_->err(), EndsWith(warning("methods.getUpdateStatu")));
}

TEST_F(ScenarioTest, JournalsEveryRequestWithTheTokenMasked) {
  start(R"({"methods": {"stopComponent": [
      {"refuse": {"code": "busy", "message": "try later", "retryable": true}},
      {"wait": "1ms", "demo": true}]}})");
  // What these calls return does not matter here, as the journal is compared below. Their order
  // does: the first stopComponent takes the refusal and the second the delayed demo step.
  call("stopComponent", R"({"id":"web-ui"})");
  call("stopComponent", R"({"id":"web-ui","reason":"test"})");
  call("setAuthToken", R"({"auth_token":"s3cret"})");
  call("getAuthToken");
  call("setAuthToken", R"({"auth_token":""})");
  // A demo step is recorded as the answer it produced, with its wait beside it. A token is masked
  // in params and in replies alike, while an empty one stays empty, so clearing a token can be
  // told from setting one.
  std::vector<std::string> expected = {
      R"({"method":"stopComponent","params":{"id":"web-ui"},"reply":{"refuse":{"code":"busy","message":"try later","retryable":true}}})",
      R"({"method":"stopComponent","params":{"id":"web-ui","reason":"test"},"reply":{"answer":{"depends_on":["api-server"],"id":"web-ui","last_action":"stop","last_reason":"test","state":"stopped","version":"1.12.3"},"wait":"1ms"}})",
      R"({"method":"setAuthToken","params":{"auth_token":"********"},"reply":{"answer":{"auth_token_set":true}}})",
      R"({"method":"getAuthToken","params":{},"reply":{"answer":{"auth_token":"********"}}})",
      R"({"method":"setAuthToken","params":{"auth_token":""},"reply":{"answer":{"auth_token_set":false}}})",
  };
  std::vector<std::string> journal = lines(journal_);
  // Asserted before the loop, which uses the same index for both lists.
  ASSERT_EQ(journal.size(), expected.size());
  for (std::size_t i = 0; i < journal.size(); ++i) EXPECT_EQ(timeless(journal[i]), expected[i]);

  // Truncated between cases, as with ": > FILE": the next line starts the file.
  ASSERT_EQ(::truncate(journal_.c_str(), 0), 0);
  call("ping");
  std::ifstream text(journal_, std::ios::binary);
  // Reads the raw bytes instead of lines, so that anything in front of the first entry is seen.
  std::string content((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  EXPECT_THAT(content, StartsWith(R"({"time":")"));
  ASSERT_EQ(lines(journal_).size(), 1u);
  EXPECT_EQ(
      timeless(lines(journal_)[0]),
      R"({"method":"ping","params":{},"reply":{"answer":{"protocol_version":1,"runner":"devrunner","status":"ok"}}})");
}

// Each content must end the start with one exact message naming the place of the fault, before any
// socket appears.
TEST_F(ScenarioTest, RefusesAMalformedFileAndServesNothing) {
  struct Case {
    std::string name;
    std::string content;
    std::string problem;  // what follows "devrunner: scenario FILE: "
  };
  // Syntax errors give line and column, both counted from 1: in the third line of "syntax", four
  // spaces, "ping" in quotes, colon, space and bracket fill columns 1 to 13, so the stray brace is
  // in column 14. Faults of structure give a path such as methods.ping[1], with steps counted from
  // 0.
  const Case cases[] = {
      {"empty", "", "line 1, column 1: unexpected end of JSON input"},
      {"syntax", "{\n  \"methods\": {\n    \"ping\": [}\n",
       "line 3, column 14: invalid character '}' looking for beginning of value"},
      {"not an object", "[]", "top level: must be an object with connections or methods"},
      {"unknown top key", R"({"method": {}})",
       "method: unknown key; the top level takes connections and methods"},
      {"methods not an object", R"({"methods": []})",
       "methods: must be an object from method names to lists of steps"},
      {"empty method name", R"({"methods": {"": [{"demo": true}]}})",
       R"(methods[""]: a method name cannot be empty)"},
      {"steps not a list", R"({"methods": {"ping": {"demo": true}}})",
       "methods.ping: must be a list of steps"},
      {"no steps", R"({"methods": {"ping": []}})", "methods.ping: must have at least one step"},
      {"step not an object", R"({"methods": {"ping": ["demo"]}})",
       "methods.ping[0]: must be an object"},
      {"no action", R"({"methods": {"ping": [{"demo": true}, {"wait": "1s"}]}})",
       "methods.ping[1]: needs one of answer, refuse, demo, close, hang"},
      {"two actions", R"({"methods": {"ping": [{"answer": {}, "demo": true}]}})",
       "methods.ping[0]: has both answer and demo; a step does one thing"},
      {"unknown step key", R"({"methods": {"ping": [{"answr": {}}]}})",
       "methods.ping[0].answr: unknown key"},
      {"connection action in a method", R"({"methods": {"ping": [{"serve": true}]}})",
       "methods.ping[0].serve: not allowed here; this step takes one of answer, refuse, demo, "
       "close, hang"},
      {"method action in a connection", R"({"connections": [{"answer": {}}]})",
       "connections[0].answer: not allowed here; this step takes one of serve, close, hang"},
      {"answer not an object", R"({"methods": {"ping": [{"answer": [1]}]}})",
       "methods.ping[0].answer: must be an object: the result"},
      {"bad wait", R"({"methods": {"ping": [{"wait": 5, "demo": true}]}})",
       R"(methods.ping[0].wait: must be a duration such as "1.5s" or "250ms")"},
      {"negative wait", R"({"methods": {"ping": [{"wait": "-1s", "demo": true}]}})",
       "methods.ping[0].wait: must not be negative"},
      {"demo false", R"({"methods": {"ping": [{"demo": false}]}})",
       "methods.ping[0].demo: must be true"},
      {"close point of a connection", R"({"methods": {"ping": [{"close": "after_hello"}]}})",
       R"(methods.ping[0].close: must be "after_request")"},
      {"close point of a method", R"({"connections": [{"close": "after_request"}]})",
       R"(connections[0].close: must be "after_accept" or "after_hello")"},
      {"refusal not an object", R"({"methods": {"ping": [{"refuse": "busy"}]}})",
       "methods.ping[0].refuse: must be an object with code, message and retryable"},
      {"refusal without code", R"({"methods": {"ping": [{"refuse": {"message": "m"}}]}})",
       "methods.ping[0].refuse.code: missing or empty"},
      {"refusal without message", R"({"methods": {"ping": [{"refuse": {"code": "c"}}]}})",
       "methods.ping[0].refuse.message: missing"},
      {"refusal code not a text", R"({"methods": {"ping": [{"refuse": {"code": 1}}]}})",
       "methods.ping[0].refuse.code: must be a text"},
      {"retryable not a boolean",
       R"({"methods": {"ping": [{"refuse": {"code": "c", "message": "m", "retryable": "yes"}}]}})",
       "methods.ping[0].refuse.retryable: must be true or false"},
      {"unknown refusal key",
       R"({"methods": {"ping": [{"refuse": {"code": "c", "message": "m", "retry": true}}]}})",
       "methods.ping[0].refuse.retry: unknown key; a refusal takes code, message and retryable"},
      {"odd method name", R"({"methods": {"a b": [7]}})",
       R"(methods["a b"][0]: must be an object)"},
  };
  for (const Case& c : cases) {
    writeScenario(c.content);
    // Runs the program to its end without start(), as no ready line is expected. The socket path
    // can be shared by all cases because none may create it.
    Finished finished =
        runProgram({DEVRUNNER_BINARY, "--socket", socket_, "--scenario", scenario_});
    EXPECT_EQ(finished.status, 1) << c.name;
    // Compared whole, so a second message or a usage text after the first would fail too.
    EXPECT_EQ(finished.err, "devrunner: scenario " + scenario_ + ": " + c.problem + "\n") << c.name;
    EXPECT_EQ(finished.out, "") << c.name;
    // The scenario has to be checked before the runner listens, or a client could connect to a
    // runner that is about to give up.
    EXPECT_FALSE(exists(socket_)) << c.name;
  }
  // A file that is absent must fail as well, and not be taken for an empty scenario.
  Finished missing =
      runProgram({DEVRUNNER_BINARY, "--socket", socket_, "--scenario", file("absent.json")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "devrunner: scenario " + file("absent.json") + ": cannot read file: no such file or directory\n");
}

TEST_F(ScenarioTest, RefusesAJournalItCannotOpen) {
  Finished finished =
      runProgram({DEVRUNNER_BINARY, "--socket", socket_, "--journal", file("no/such/dir/journal")});
  EXPECT_EQ(finished.status, 1);
  // The part after the path is the reason for the failure, which is left open here.
  EXPECT_THAT(finished.err, StartsWith("devrunner: journal " + file("no/such/dir/journal") + ": "));
  EXPECT_FALSE(exists(socket_));
}

}  // namespace
