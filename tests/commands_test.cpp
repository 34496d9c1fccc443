/*
 * Runs whole command lines through `invoke` and checks exit status, both output streams and the
 * exact request text. Where a request should go out, the fixture's scripted runner is given its
 * reply first, the command then runs against the runner's socket path, and the recorded request is
 * compared once its random id is masked. Where the arguments are bad, a tripwire socket takes the
 * runner's place and must stay untouched. The cases with no socket at all depend on the
 * environment variable being cleared before each test.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/invocation.h"
#include "support/scripted_runner.h"

namespace tessarine {
namespace {

using testing_support::invoke;
using testing_support::Outcome;
using testing_support::ScriptedRunner;
using testing_support::Tripwire;
using testing_support::withoutRequestId;

using Args = std::vector<std::string>;

// First frame of the scripted exchanges: the runner speaks before the client does.
constexpr const char* hello = R"({"challenge":"c1","protocol_version":1})";
// A success that carries no result, which the tool prints as `{}`.
constexpr const char* okEmpty = R"({"ok":true})";

// Builds the expected request as text, so member order and spacing count in every comparison. `ID`
// is what `withoutRequestId` must leave where the real id stood. `params` is pasted in as raw
// JSON, and an empty string drops the member altogether: `requestFor("m")` ends in
// `"method":"m"}`.
std::string requestFor(const std::string& method, const std::string& params = "") {
  std::string text = R"({"protocol_version":1,"request_id":"ID","method":")" + method + "\"";
  if (!params.empty()) text += ",\"params\":" + params;
  return text + "}";
}

// Googletest builds a new fixture for each test, so scripted exchanges and recorded requests do
// not carry over from one test to the next.
class CommandsTest : public ::testing::Test {
 protected:
  // A socket path inherited from the developer's shell would stand in for a missing `--socket` and
  // defeat the test that expects none.
  void SetUp() override { unsetenv("RUNNER_SOCKET"); }

  // The request that the runner received for `command`, which must succeed.
  std::string sent(Args command) {
    // The reply has to be scripted before the command runs, since `invoke` returns only with the
    // finished outcome.
    runner_.expectExchange(hello, okEmpty);
    // Global options go before the command word; `command` is a copy, so the caller's table row
    // stays as it was.
    command.insert(command.begin(), {"--socket", runner_.path()});
    Outcome got = invoke(command);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "{}\n");
    EXPECT_EQ(got.err, "");
    return withoutRequestId(runner_.request());
  }

  // One runner serves every `sent` call of a test, each call adding one exchange on the same path.
  ScriptedRunner runner_;
};

TEST_F(CommandsTest, SendsTheParameters) {
  struct Case {
    Args command;
    std::string request;
  };
  // An option without `=` takes the next argument whatever it looks like, so `--reason --id --id
  // -x` gives reason `--id` and id `-x`. With `=`, the first one splits: `--reason=a=b` gives
  // `a=b`. A repeated option keeps its last value, and an explicit empty reason replaces the
  // default `tessarine`. In `call`, `null` and `{}` send no params. Other objects are re-encoded:
  // keys in byte order (`B` before `a`), the last duplicate kept, `<&>` escaped, and numbers
  // rounded to doubles, so 12345678901234567890 becomes 12345678901234567000.
  const Case cases[] = {
      {{"stop", "--id", "api-server"},
       requestFor("stopComponent", R"({"id":"api-server","reason":"tessarine"})")},
      {{"restart", "-id=x", "--reason="}, requestFor("restartComponent", R"({"id":"x","reason":""})")},
      {{"reload", "--reason", "--id", "--id", "-x"},
       requestFor("reloadComponent", R"({"id":"-x","reason":"--id"})")},
      {{"stop", "--id", "a", "--id", "b"}, requestFor("stopComponent", R"({"id":"b","reason":"tessarine"})")},
      {{"stop", "--id", "a", "--"}, requestFor("stopComponent", R"({"id":"a","reason":"tessarine"})")},
      {{"stop", "--id= Mixed Case ", "--reason=a=b"},
       requestFor("stopComponent", R"({"id":" Mixed Case ","reason":"a=b"})")},
      {{"start", "--id", "api-server"}, requestFor("startComponent", R"({"id":"api-server"})")},
      {{"remove", "--id=old"}, requestFor("removeComponent", R"({"id":"old"})")},
      {{"start-update", "--component-id", "api-server"},
       requestFor("startUpdate", R"({"component_id":"api-server"})")},
      {{"set-auth-token"}, requestFor("setAuthToken", R"({"auth_token":""})")},
      {{"set-auth-token", "--token", "t0k"}, requestFor("setAuthToken", R"({"auth_token":"t0k"})")},
      {{"call", "--method", "getStatus"}, requestFor("getStatus")},
      {{"call", "--method", "m", "--params", "null"}, requestFor("m")},
      {{"call", "--method", "m", "--params", " {} "}, requestFor("m")},
      {{"call", "--method", "startUpdate", "--params", R"({"component_id":"api-server"})"},
       requestFor("startUpdate", R"({"component_id":"api-server"})")},
      {{"call", "--method=ping", "--params",
        R"({"z":[1.0,true,null],"B":{"y":"<&>","a":2e0},"a":1,"a":12345678901234567890})"},
       requestFor("ping",
                  R"({"B":{"a":2,"y":"\u003c\u0026\u003e"},"a":12345678901234567000,"z":[1,true,null]})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.command));
    EXPECT_EQ(sent(c.command), c.request);
  }
  // `status` is checked against the generic call. The two sides may be evaluated in either order,
  // which is harmless because both script the same exchange.
  EXPECT_EQ(sent({"call", "--method", "getStatus"}), sent({"status"}));
  EXPECT_EQ(sent({"call", "--method", "m", "--params", "null"}), sent({"call", "-method=m"}));
}

// Arguments rejected locally: one line, status 1, nothing sent, not even a connection.
TEST_F(CommandsTest, RejectsArgumentsWithoutConnecting) {
  // Shared by all the cases and read after the loop, so a single connection from one of them fails
  // the test.
  Tripwire tripwire;
  struct Case {
    Args command;
    std::string error;
  };
  // Parsing stops at the first positional argument and reports all that follows, hence `x --id a`.
  // A lone `-` and an empty string count as positional; the empty one shows as a doubled space. An
  // empty `--id=` is as good as missing, and so is an `--id` swallowed as the value of `--reason`.
  // `call --params [1]` complains of the method because that check precedes reading the JSON.
  const Case cases[] = {
      {{"stop"}, "stop: --id is required"},
      {{"stop", "--id="}, "stop: --id is required"},
      {{"start", "--id", "a", "--reason", "r"}, "start: flag provided but not defined: -reason"},
      {{"stop", "api-server"}, "stop: unexpected positional arguments: api-server"},
      {{"stop", "x", "--id", "a"}, "stop: unexpected positional arguments: x --id a"},
      {{"stop", "--id", "a", "--", "b", "c"}, "stop: unexpected positional arguments: b c"},
      {{"stop", "--id", "a", "-", "b"}, "stop: unexpected positional arguments: - b"},
      {{"stop", "--id", "a", "", "b"}, "stop: unexpected positional arguments:  b"},
      {{"stop", "--id", "a", "--raw"}, "stop: flag provided but not defined: -raw"},
      {{"stop", "--id"}, "stop: flag needs an argument: -id"},
      {{"stop", "--reason", "--id"}, "stop: --id is required"},
      {{"stop", "-h"}, "stop: flag: help requested"},
      {{"restart", "--help=yes", "--id", "a"}, "restart: flag: help requested"},
      {{"reload", "--id", "a", "---reason=x"}, "reload: bad flag syntax: ---reason=x"},
      {{"remove"}, "remove: --id is required"},
      {{"remove", "--ID", "a"}, "remove: flag provided but not defined: -ID"},
      {{"start-update"}, "start-update: --component-id is required"},
      {{"start-update", "--id", "a"}, "start-update: flag provided but not defined: -id"},
      {{"start-update", "--component-id", "a", "b"}, "start-update: unexpected positional arguments: b"},
      {{"set-auth-token", "--token"}, "set-auth-token: flag needs an argument: -token"},
      {{"set-auth-token", "-h"}, "set-auth-token: flag: help requested"},
      {{"call"}, "call: --method is required"},
      {{"call", "--params", "[1]"}, "call: --method is required"},
      {{"call", "--method", "m", "extra"}, "call: unexpected positional arguments: extra"},
      {{"call", "--method", "m", "--params", "{"},
       "call: parse --params JSON: unexpected end of JSON input"},
      {{"call", "--method", "m", "--params", ""},
       "call: parse --params JSON: unexpected end of JSON input"},
      {{"call", "--method", "m", "--params", "{} x"},
       "call: parse --params JSON: invalid character 'x' after top-level value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.command));
    // `--raw` is accepted here, before the command word, while the table shows it refused after
    // the word.
    Args args{"--socket", tripwire.path(), "--raw"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    Outcome got = invoke(args);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "runner request failed: " + c.error + "\n");
  }
  EXPECT_FALSE(tripwire.touched());
}

// The reader's wrong-kind description names the kind; what follows it is its own.
TEST_F(CommandsTest, ParamsMustBeAnObject) {
  Tripwire tripwire;
  // The last entry is an object, but 1e400 is beyond the range of a double, and it fails with the
  // same opening words.
  for (std::string params : {"[1]", "\"text\"", "1", "true", "false", R"({"a":1e400})"}) {
    SCOPED_TRACE(params);
    Outcome got = invoke({"--socket", tripwire.path(), "call", "--method", "m", "--params", params});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    // `rfind` with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(got.err.rfind("runner request failed: call: parse --params JSON: json: cannot unmarshal ", 0), 0u)
        << got.err;
  }
  EXPECT_EQ(invoke({"--socket", tripwire.path(), "call", "--method", "m", "--params", "[1]"}).err,
            "runner request failed: call: parse --params JSON: json: cannot unmarshal array into "
            "parameter object\n");
  EXPECT_FALSE(tripwire.touched());
}

TEST_F(CommandsTest, DeepParamsAreRejectedNotOverflowed) {
  Tripwire tripwire;
  // The brackets balance, so the text is well-formed JSON and its depth, 10001 arrays inside one
  // object, is the only ground for refusing it.
  std::string deep = std::string(10001, '[') + std::string(10001, ']');
  Outcome got = invoke({"--socket", tripwire.path(), "call", "--method", "m", "--params",
                        "{\"a\":" + deep + "}"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err.rfind("runner request failed: call: parse --params JSON: ", 0), 0u) << got.err;
  EXPECT_FALSE(tripwire.touched());
}

TEST_F(CommandsTest, NoSocketIsReportedBeforeTheArguments) {
  // These arguments are wrong twice over, with an unknown option and no `--id`, yet the socket
  // error is the one reported.
  Outcome got = invoke({"stop", "--bogus"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err,
            "failed to initialize runner client: socket path required: set Options.SocketPath or "
            "RUNNER_SOCKET environment variable\n");
}

TEST_F(CommandsTest, RunnerFailuresPassThrough) {
  runner_.expectExchange(hello, R"({"ok":false,"error":{"code":"not_found","message":"no such component"}})");
  Outcome got = invoke({"--socket", runner_.path(), "stop", "--id", "ghost"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  // Code and message are joined by a colon, without the `stop: ` prefix that local argument errors
  // carry.
  EXPECT_EQ(got.err, "runner request failed: not_found: no such component\n");
  EXPECT_EQ(withoutRequestId(runner_.request()),
            requestFor("stopComponent", R"({"id":"ghost","reason":"tessarine"})"));
}

// The token must stay off the terminal whatever goes wrong around a well-formed --token.
TEST_F(CommandsTest, SetAuthTokenNeverEchoesTheToken) {
  const std::string token = "s3cr3t-Token";
  // Demanding a non-empty error keeps a silent failure from passing as a hidden token.
  auto expectHidden = [&](const Outcome& got) {
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out.find(token), std::string::npos) << got.out;
    EXPECT_EQ(got.err.find(token), std::string::npos) << got.err;
    EXPECT_NE(got.err, "");
  };
  {
    Tripwire tripwire;
    // Each command holds the token and one mistake: an unknown option, a stray argument, a second
    // `-token` without a value, and a misspelt option with the token as the next argument.
    for (Args command : {Args{"--token", token, "--bogus"}, Args{"--token=" + token, "extra"},
                         Args{"-token=" + token, "-token"}, Args{"--tokn", token}}) {
      SCOPED_TRACE(::testing::PrintToString(command));
      command.insert(command.begin(), {"--socket", tripwire.path(), "set-auth-token"});
      expectHidden(invoke(command));
    }
    EXPECT_FALSE(tripwire.touched());
  }
  runner_.expectExchange(hello, R"({"ok":false,"error":{"code":"E","message":"rejected"}})");
  expectHidden(invoke({"--socket", runner_.path(), "--raw", "set-auth-token", "--token", token}));
  // Shows that the token did reach the runner, so the rejection above was printed with the token
  // in play.
  EXPECT_EQ(withoutRequestId(runner_.request()),
            requestFor("setAuthToken", "{\"auth_token\":\"" + token + "\"}"));

  // The runner greets, reads two frames and hangs up without answering, so the command fails after
  // its request was sent.
  runner_.serve({{testing_support::sendFrame(hello), testing_support::readFrame(),
                  testing_support::readFrame(), testing_support::closeConnection()}});
  expectHidden(invoke({"--socket", runner_.path(), "set-auth-token", "--token", token}));
  runner_.connections();

  // Comes last because the runner takes no further connections; here the failure is in connecting.
  runner_.stopListening();
  expectHidden(invoke({"--socket", runner_.path(), "set-auth-token", "--token", token}));
}

}  // namespace
}  // namespace tessarine
