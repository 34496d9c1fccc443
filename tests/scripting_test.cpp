// What a script can rely on, case by case against devrunner scenarios: the exit status,
// what is on standard output and on standard error, and whether the request reached the
// runner. The README and the man page state these rules under "Scripting".
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/scratch.h"
#include "support/text.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::Finished;
using testing_support::replaceAll;
using testing_support::runProgram;

constexpr auto patience = 20s;

// In a case's arguments: the runner's socket, and a path where nothing listens.
constexpr char socketWord[] = "SOCKET";
constexpr char nowhereWord[] = "NOWHERE";

enum class Reached { yes, no };

struct Case {
  const char* name;
  const char* scenario;
  std::vector<std::string> args;
  int status;
  // Exactly, with any request id written as "ID"; empty means nothing at all.
  std::string out;
  // What standard error begins with, and, where given, ends with.
  std::string errStart;
  std::string errEnd;
  Reached reached;  // whether the journal shows the request
};

constexpr char refusals[] = R"({"methods": {
  "stopComponent": [{"refuse": {"code": "in_use", "message": "worker depends on it"}}],
  "startUpdate": [{"refuse": {"code": "update_in_progress", "message": "busy", "retryable": true}}]}})";

const Case cases[] = {
    // 0: the runner carried the request out; its result, or the whole envelope, alone.
    {"answered", "{}", {"--socket", socketWord, "--compact", "ping"}, 0,
     R"({"protocol_version":1,"runner":"devrunner","status":"ok"})" "\n", "", "", Reached::yes},
    {"answered, --raw", "{}", {"--socket", socketWord, "--raw", "--compact", "ping"}, 0,
     R"({"protocol_version":1,"request_id":"ID","ok":true,"result":{"protocol_version":1,"runner":"devrunner","status":"ok"}})" "\n",
     "", "", Reached::yes},

    // 1, the runner answered: the envelope on standard output under --raw only, with
    // error.code, and error.retryable when it is true.
    {"refused", refusals, {"--socket", socketWord, "--compact", "stop", "--id", "api-server"}, 1, "",
     "runner request failed: in_use: worker depends on it\n", "", Reached::yes},
    {"refused, --raw", refusals, {"--socket", socketWord, "--raw", "--compact", "stop", "--id", "api-server"}, 1,
     R"({"protocol_version":1,"request_id":"ID","ok":false,"error":{"code":"in_use","message":"worker depends on it"}})" "\n",
     "runner request failed: in_use: worker depends on it\n", "", Reached::yes},
    {"refused as retryable, --raw", refusals,
     {"--socket", socketWord, "--raw", "--compact", "start-update", "--component-id", "api-server"}, 1,
     R"({"protocol_version":1,"request_id":"ID","ok":false,"error":{"code":"update_in_progress","message":"busy","retryable":true}})" "\n",
     "runner request failed: update_in_progress: busy\n", "", Reached::yes},

    // 1, no answer after the request was sent: nothing on standard output, also under
    // --raw, and the runner may have carried it out.
    {"closed after the request", R"({"methods": {"getUpdateStatus": [{"close": "after_request"}]}})",
     {"--socket", socketWord, "--raw", "update-status"}, 1, "",
     "runner request failed: read getUpdateStatus response: ", "EOF\n", Reached::yes},
    {"timed out after the request", R"({"methods": {"cancelUpdate": [{"wait": "1h", "answer": {}}]}})",
     {"--socket", socketWord, "--raw", "--timeout", "300ms", "cancel-update"}, 1, "",
     "runner request failed: read cancelUpdate response: ", "i/o timeout\n", Reached::yes},

    // 1, no answer before the request was sent: the runner never got it.
    {"closed before the hello", R"({"connections": [{"close": "after_accept"}]})",
     {"--socket", socketWord, "--raw", "ping"}, 1, "", "runner request failed: read handshake hello: ", "EOF\n",
     Reached::no},
    {"timed out before the hello", R"({"connections": [{"hang": true}]})",
     {"--socket", socketWord, "--raw", "--timeout", "300ms", "ping"}, 1, "",
     "runner request failed: read handshake hello: ", "i/o timeout\n", Reached::no},
    {"nothing listens", "{}", {"--socket", nowhereWord, "--raw", "ping"}, 1, "",
     "runner request failed: connect runner socket ", "no such file or directory\n", Reached::no},
    {"no socket path", "{}", {"--raw", "ping"}, 1, "",
     "failed to initialize runner client: socket path required", "", Reached::no},

    // 1, an argument was wrong: nothing on standard output, nothing sent.
    {"a required option missing", "{}", {"--socket", socketWord, "--raw", "stop"}, 1, "",
     "runner request failed: stop: --id is required\n", "", Reached::no},
    {"params not an object", "{}", {"--socket", socketWord, "--raw", "call", "--method", "ping", "--params", "[]"}, 1,
     "", "runner request failed: call: parse --params JSON: ", "", Reached::no},

    // 2, usage: nothing on standard output, the usage text on standard error.
    {"a global flag unknown", "{}", {"--socket", socketWord, "--raw", "--bogus", "ping"}, 2, "",
     "flag provided but not defined: -bogus\nUsage:\n", "", Reached::no},
    {"a help flag", "{}", {"--socket", socketWord, "--help"}, 2, "", "Usage:\n", "", Reached::no},
    {"an unknown command", "{}", {"--socket", socketWord, "--raw", "pong"}, 2, "",
     "unknown command \"pong\"\n\nUsage:\n", "", Reached::no},
};

// One devrunner with a scenario and a journal, stopped at the end.
class RunnerFixture : public testing::Test {
 protected:
  void start(const std::string& scenario) {
    ::unsetenv("RUNNER_SOCKET");
    std::ofstream(scenario_) << scenario;
    runner_.emplace(std::vector<std::string>{DEVRUNNER_BINARY, "--socket", socket_, "--scenario", scenario_,
                                             "--journal", journal_});
    ASSERT_EQ(runner_->readLine(patience), "devrunner listening on " + socket_);
  }

  void TearDown() override {
    if (runner_) {
      EXPECT_EQ(runner_->stop(SIGTERM), 0) << runner_->err();
    }
  }

  Finished tessarine(std::vector<std::string> args) {
    for (std::string& arg : args) {
      if (arg == socketWord) arg = socket_;
      if (arg == nowhereWord) arg = scratch_.file("nowhere.sock");
    }
    args.insert(args.begin(), TESSARINE_BINARY);
    return runProgram(args);
  }

  std::string journal() {
    std::ifstream file(journal_);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  testing_support::ScratchDirectory scratch_;
  std::string socket_ = scratch_.file("runner.sock");
  std::string scenario_ = scratch_.file("scenario.json");
  std::string journal_ = scratch_.file("journal.jsonl");
  std::optional<Child> runner_;
};

class ScriptingTest : public RunnerFixture, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override { start(GetParam().scenario); }
};

TEST_P(ScriptingTest, StatusOutputAndErrorTellWhatHappened) {
  const Case& c = GetParam();
  Finished finished = tessarine(c.args);
  EXPECT_EQ(finished.status, c.status);
  EXPECT_EQ(std::regex_replace(finished.out, std::regex(R"("request_id":"tessarine-[0-9]+")"), R"("request_id":"ID")"),
            c.out);
  EXPECT_THAT(finished.err, testing::StartsWith(c.errStart));
  EXPECT_THAT(finished.err, testing::EndsWith(c.errEnd));
  // Every failure is said on one line, the usage text aside.
  if (c.status == 1) {
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
  }
  EXPECT_EQ(!journal().empty(), c.reached == Reached::yes) << "whether the runner got the request";
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptingTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The token from a file through a variable, so that the shell's history holds only the
// variable's name: it reaches the runner as it was, get-auth-token prints it on standard
// output, and the journal never shows it.
class TokenTest : public RunnerFixture {};

TEST_F(TokenTest, TravelsThroughAVariableAndIsPrintedOnlyWhenAskedFor) {
  start("{}");
  const std::string tokenFile = scratch_.file("token");
  std::ofstream(tokenFile) << "s3cret word\n";
  Finished set = runProgram({"/bin/sh", "-c", "token=$(cat \"$0\") && exec \"$1\" --socket \"$2\" --compact "
                             "set-auth-token --token \"$token\"",
                             tokenFile, TESSARINE_BINARY, socket_});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "{\"auth_token_set\":true}\n");
  Finished got = tessarine({"--socket", socketWord, "--compact", "get-auth-token"});
  EXPECT_EQ(got.out, "{\"auth_token\":\"s3cret word\"}\n");
  EXPECT_EQ(got.err, "");
  EXPECT_THAT(journal(), testing::Not(testing::HasSubstr("s3cret")));
}

}  // namespace
