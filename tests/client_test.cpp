/*
 * Checks what a client call sends, returns and leaves behind by running it against a runner that
 * plays scripts over a local socket, and then checks how New settles its options. A script lists
 * the steps of one connection, which in full are sending the hello, reading the acknowledgement,
 * reading the request and answering; a failure case cuts this short by closing, stalling or
 * sending bad data. One table covers the ways a call can end, and later tests cover the runner's
 * error fields, exact bytes, concurrent callers and cancellation. Scripts are given to the runner
 * before the call they answer, and one call uses up one connection.
 */
#include "runnerclient/client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runnerclient/internal/conn.h"
#include "support/frame_bytes.h"
#include "support/resources.h"
#include "support/scripted_runner.h"
#include "support/text.h"

namespace runnerclient {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr std::string_view hello = R"({"challenge":"c1","protocol_version":1})";

// The 10 s default is long enough that a case testing a 500 ms bound can tell which of the two
// limits ended the call.
Client makeClient(const std::string& path, std::chrono::nanoseconds timeout = 10s,
                  const std::string& version = "") {
  NewResult made = New({path, timeout, version});
  EXPECT_FALSE(made.error) << made.error.text();
  return *made.client;
}

// A whole successful conversation. The first readFrame takes the acknowledgement and the second
// the request, so the response goes out only after the client has finished writing both.
Script exchange(std::string_view response) {
  return {sendFrame(hello), readFrame(), readFrame(), sendFrame(response)};
}

// Uses the system clock, not the steady one, because the result is compared with the number in a
// request id, which counts nanoseconds since the epoch.
std::int64_t wallClockNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using testing_support::replaceAll;

// Where the client is pointed.
enum class Target { Runner, Missing, Refused, Forbidden, TooLong, FullBacklog };
// How long the call may take: no point in time under a long or a short client timeout,
// a point soon, or one already passed.
enum class Limit { None, ShortTimeout, Soon, Passed };

// One row of the table below. An empty error means the call must report no text. response says
// whether a decoded answer must come back, which also holds for answers with ok false, where an
// error and a response are returned together.
struct Case {
  const char* name;
  std::vector<Script> scripts;  // one per connection the runner accepts
  std::string error;            // PATH stands for the socket path
  bool response = false;
  Target target = Target::Runner;
  Limit limit = Limit::None;
  std::string method = "getStatus";
  bool bigParams = false;  // more than a socket buffer holds
  bool silent = false;     // the client must send nothing
};

// The innermost words of a failure and the kind that tells a program the same without
// reading them; a failure whose words are not here is the runner's refusal or Other.
struct Ending {
  // Compared with the end of the error text, so the step names and paths in front of it do not
  // matter.
  std::string_view words;
  ErrorKind kind;
  int systemErrno;
};
constexpr Ending endings[] = {
    {"i/o timeout", ErrorKind::Timeout, 0},
    {"EOF", ErrorKind::EndOfStream, 0},  // "unexpected EOF" too
    {"connect: no such file or directory", ErrorKind::System, ENOENT},
    {"connect: connection refused", ErrorKind::System, ECONNREFUSED},
    {"connect: permission denied", ErrorKind::System, EACCES},
    {"connect: invalid argument", ErrorKind::System, EINVAL},
    {"write: broken pipe", ErrorKind::System, EPIPE},
};

// Ties the readable text to the values a program tests. The first matching ending decides and
// returns, so the checks after the loop see only texts that match no ending.
void expectKindMatchesWords(const CallResult& result) {
  const std::string text = result.error.text();
  for (const Ending& ending : endings) {
    if (text.ends_with(ending.words)) {
      EXPECT_EQ(result.error.kind(), ending.kind);
      EXPECT_EQ(result.error.systemErrno(), ending.systemErrno);
      return;
    }
  }
  // A success also lands here: its text is empty and it has no request error, so its kind must be
  // Other. An empty error object gives empty text too, but there the request error is present and
  // the kind must be Refused.
  EXPECT_EQ(result.error.kind(), result.error.requestError() ? ErrorKind::Refused : ErrorKind::Other);
  EXPECT_EQ(result.error.systemErrno(), 0);
}

// Each row sets up a target, makes one call under the chosen limits, and then compares the error
// text, kind, errno, response, duration and descriptor count. PATH in an expected text is filled
// in once the real socket path is known.
TEST(ClientTest, EveryWayACallEnds) {
  const std::string connectTimeout = R"(connect runner socket "PATH": dial unix PATH: i/o timeout)";
  const std::string refused = R"(connect runner socket "PATH": dial unix PATH: connect: connection refused)";
  // Linux keeps a caller waiting at a full listen queue; macOS refuses it, which counts as
  // a refusal once the grace is over.
  const std::string fullQueue = detail::hostRefusalGrace == 0ms ? connectTimeout : refused;
  const std::string missingChallenge = "read handshake hello: missing challenge";
  const std::string noDetails = "runner returned ok=false without error details";
  // Fields are positional, so a row that needs a late one spells out those before it: the silent
  // rows repeat "getStatus" and false just to reach the last flag. The empty-method row aims at a
  // missing socket and still expects the method error, which shows that the method is checked
  // before connecting.
  const Case cases[] = {
      {"empty method", {}, "method is required", false, Target::Missing, Limit::None, ""},
      {"nothing at the path", {},
       R"(connect runner socket "PATH": dial unix PATH: connect: no such file or directory)",
       false, Target::Missing},
      {"nobody listening", {}, refused, false, Target::Refused},
      {"no permission", {},
       R"(connect runner socket "PATH": dial unix PATH: connect: permission denied)", false,
       Target::Forbidden},
      {"path too long to address", {},
       R"(connect runner socket "PATH": dial unix PATH: connect: invalid argument)", false,
       Target::TooLong},
      {"listen queue full until the deadline", {}, fullQueue, false, Target::FullBacklog, Limit::Soon},
      {"listen queue full for the whole timeout", {}, fullQueue, false, Target::FullBacklog,
       Limit::ShortTimeout},
      {"deadline already passed", {}, connectTimeout, false, Target::Runner, Limit::Passed},
      {"closed before the hello", {{closeConnection()}},
       "read handshake hello: read length prefix: EOF"},
      {"closed within the hello's prefix", {{sendBytes({"\0\0", 2}), closeConnection()}},
       "read handshake hello: read length prefix: unexpected EOF"},
      {"closed after the hello's prefix", {{sendBytes(lengthPrefix(9)), closeConnection()}},
       "read handshake hello: read payload: EOF"},
      {"hello of length zero", {{sendBytes(lengthPrefix(0)), awaitClose()}},
       "read handshake hello: frame size is zero"},
      {"hello not JSON", {{sendFrame("x"), awaitClose()}},
       "read handshake hello: unmarshal payload: invalid character 'x' looking for beginning of value"},
      {"no hello by the deadline", {{awaitClose()}},
       "read handshake hello: read length prefix: read unix @->PATH: i/o timeout", false,
       Target::Runner, Limit::Soon},
      {"no hello within the timeout after connecting", {{awaitClose()}},
       "read handshake hello: read length prefix: read unix @->PATH: i/o timeout", false,
       Target::Runner, Limit::ShortTimeout},
      {"hello with an empty challenge", {{sendFrame(R"({"challenge":""})"), readBytes(1)}},
       missingChallenge, false, Target::Runner, Limit::None, "getStatus", false, true},
      {"hello that is null", {{sendFrame("null"), readBytes(1)}}, missingChallenge, false,
       Target::Runner, Limit::None, "getStatus", false, true},
      {"hello that is {}", {{sendFrame("{}"), readBytes(1)}}, missingChallenge, false,
       Target::Runner, Limit::None, "getStatus", false, true},
#ifdef __linux__
      // Linux only: a read shutdown fails the peer's writes there; macOS drops the bytes.
      {"acknowledgement refused", {{shutdownRead(), sendFrame(hello), awaitClose()}},
       "write handshake ack: write length prefix: write unix @->PATH: write: broken pipe"},
#endif
      {"request never read", {{sendFrame(hello), readFrame(), awaitClose()}},
       "write getStatus request: write payload: write unix @->PATH: i/o timeout", false,
       Target::Runner, Limit::Soon, "getStatus", true},
      {"closed before the response", {{sendFrame(hello), readFrame(), readFrame(), closeConnection()}},
       "read getStatus response: read length prefix: EOF"},
      {"closed within the response",
       {{sendFrame(hello), readFrame(), readFrame(), sendBytes(frameBytes(R"({"ok":true})").substr(0, 8)),
         closeConnection()}},
       "read getStatus response: read payload: unexpected EOF"},
      {"response not JSON", {exchange("{")},
       "read getStatus response: unmarshal payload: unexpected end of JSON input"},
      {"no response by the deadline", {{sendFrame(hello), readFrame(), readFrame(), awaitClose()}},
       "read getStatus response: read length prefix: read unix @->PATH: i/o timeout", false,
       Target::Runner, Limit::Soon},
      {"ok false with an error object",
       {exchange(R"({"ok":false,"error":{"code":"E1","message":"busy","retryable":true}})")},
       "E1: busy", true},
      {"ok false with an empty error object", {exchange(R"({"ok":false,"error":{}})")}, "", true},
      {"ok false without an error object", {exchange(R"({"ok":false})")}, noDetails, true},
      {"response that is null", {exchange("null")}, noDetails, true},
      {"ok true beside an error object",
       {exchange(R"({"ok":true,"error":{"code":"E1","message":"busy"}})")}, "", true},
      {"other protocol version and request id",
       {{sendFrame(R"({"challenge":"c","protocol_version":2})"), readFrame(), readFrame(),
         sendFrame(R"({"protocol_version":7,"request_id":"elsewhere","ok":true})")}},
       "", true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.target == Target::Forbidden && ::geteuid() == 0) continue;  // root passes any mode
    // Counted before the inner block opens, so that the runner, the client and the result are all
    // destroyed before the second count. Anything still open then was leaked by this case.
    int descriptorsBefore = openDescriptorCount();
    {
      ScriptedRunner runner;
      std::string path = runner.path();
      // Each branch changes the path or the runner just enough to provoke one connect failure. The
      // long path has 5 + 120 = 125 characters, more than a Unix socket address can hold. Later
      // checks use the changed path, since that is the one the error must quote.
      switch (c.target) {
        case Target::Runner: break;
        case Target::Missing: path += "-missing"; break;
        case Target::Refused: runner.stopListening(); break;
        case Target::Forbidden: ::chmod(path.c_str(), 0); break;
        case Target::TooLong: path = "/tmp/" + std::string(120, 'x'); break;
        case Target::FullBacklog: runner.fillBacklog(); break;
      }
      // Without scripts the runner accepts nothing, so an attempt to connect would stay queued,
      // where connectionWaiting can find it.
      if (!c.scripts.empty()) runner.serve(c.scripts);

      json::Document params;
      // 4 << 20 is 4,194,304 bytes. With the runner not reading the request, the write stalls
      // partway through the payload, and the deadline has to end a write instead of a read.
      if (c.bigParams) params = json::Document::stringObject({{"blob", std::string(4 << 20, 'x')}});
      // Short bounds, yet long enough for a loaded machine to reach the stalled step.
      Client client = makeClient(path, c.limit == Limit::ShortTimeout ? 500ms : 10s);
      // ShortTimeout leaves the deadline without a limit, so only the client's own 500 ms can end
      // the call. Soon does the reverse: the deadline is 500 ms away and the client timeout stays
      // at 10 s.
      Deadline deadline = c.limit == Limit::Soon     ? Deadline::after(500ms)
                          : c.limit == Limit::Passed ? Deadline::after(-1s)
                                                     : Deadline();

      auto started = std::chrono::steady_clock::now();
      CallResult result = client.Call(deadline, c.method, c.bigParams ? &params : nullptr);
      auto took = std::chrono::steady_clock::now() - started;

      // A call under a short bound ends by it, not by the other one, whatever step it
      // was at; the slack is for a loaded machine, and still far below the 10 s timeout.
      if (c.limit != Limit::None) {
        EXPECT_LT(took, 5s) << "ended after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
      }
      // The lower bound applies to timeouts alone. Where the host refuses a full listen queue, the
      // call may end with that refusal before the 500 ms are over.
      if ((c.limit == Limit::Soon || c.limit == Limit::ShortTimeout) && result.error.kind() == ErrorKind::Timeout) {
        EXPECT_GE(took, 500ms) << "ended before its bound";
      }

      // Connect errors quote the path twice, and replaceAll fills in both places.
      EXPECT_EQ(result.error.text(), replaceAll(c.error, "PATH", path));
      expectKindMatchesWords(result);
      EXPECT_EQ(result.response.has_value(), c.response);
      // A request error is due only when the answer says ok=false. The row with ok true beside an
      // error object has a response but must give no request error, so the flag decides and not
      // the object.
      bool reported = c.response && !result.response->OK;
      ASSERT_EQ(result.error.requestError() != nullptr, reported);
      if (reported) {
        EXPECT_EQ(result.error.cause(), nullptr) << "returned unwrapped";
      }
      if (c.limit == Limit::Passed) {
        EXPECT_FALSE(runner.connectionWaiting()) << "no attempt";
      }
      // Silent rows run a script that waits for one byte after a hello without a challenge. An
      // empty record therefore means that the client closed the connection without acknowledging.
      for (const Connection& seen : runner.connections()) {
        if (c.silent) {
          EXPECT_EQ(seen.received, "");
        }
      }
    }
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore) << "descriptor leaked";
  }
}

// Reads the runner's refusal through the request error and through the response, which must agree.
// Two scripts serve two calls from the same client, the second answer lacking an error object.
TEST(ClientTest, RequestErrorCarriesTheRunnersFields) {
  ScriptedRunner runner;
  runner.serve({exchange(R"({"ok":false,"error":{"code":"E1","message":"busy","retryable":true}})"),
                exchange(R"({"ok":false})")});
  Client client = makeClient(runner.path());

  CallResult withObject = client.Call(Deadline(), "ping");
  ASSERT_NE(withObject.error.requestError(), nullptr);
  const RequestError& reported = *withObject.error.requestError();
  EXPECT_EQ(reported.Code, "E1");
  EXPECT_EQ(reported.Message, "busy");
  EXPECT_TRUE(reported.Retryable);
  ASSERT_TRUE(withObject.response && withObject.response->Error);
  EXPECT_EQ(withObject.response->Error->Code, "E1");

  // With no error object the client supplies the message itself, while the code stays empty and
  // Retryable stays false, so a caller does not repeat the call by mistake.
  CallResult without = client.Call(Deadline(), "ping");
  ASSERT_NE(without.error.requestError(), nullptr);
  EXPECT_EQ(without.error.requestError()->Code, "");
  EXPECT_EQ(without.error.requestError()->Message, "runner returned ok=false without error details");
  EXPECT_FALSE(without.error.requestError()->Retryable);
}

// Pins the exact bytes on the wire: key order, spacing, escapes and length prefixes. Only the
// request id varies, so the request is matched by a pattern and the acknowledgement by plain
// equality.
TEST(ClientTest, SendsTheAcknowledgementAndRequestByteForByte) {
  struct Case {
    const char* method;
    std::optional<json::Document> params;
    const char* ack;
    const char* request;  // a pattern; the request id is captured
  };
  Case cases[] = {
      {"stopComponent", json::Document::stringObject({{"reason", "tessarine"}, {"id", "api-server"}}),
       R"({"challenge_response":"cA\u003c\u0026\u003e","client_version":"tessarine/0.1.0","protocol_version":1})",
       R"re(\{"protocol_version":1,"request_id":"tessarine-(\d+)","method":"stopComponent","params":\{"id":"api-server","reason":"tessarine"\}\})re"},
      {"ping", std::nullopt,
       R"({"challenge_response":"cA\u003c\u0026\u003e","client_version":"tessarine/0.1.0","protocol_version":1})",
       R"re(\{"protocol_version":1,"request_id":"tessarine-(\d+)","method":"ping"\})re"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    ScriptedRunner runner;
    // The challenge is echoed as the text it decodes to, written again by the wire rules.
    runner.expectExchange(R"({"challenge":"c\u0041<&>"})", R"({"ok":true,"result":{"n":1}})");
    Client client = makeClient(runner.path());

    // The two clock readings enclose the call, so an id taken from the clock while the call runs
    // must lie between them, ends included.
    std::int64_t before = wallClockNanoseconds();
    CallResult result = client.Call(Deadline(), c.method, c.params ? &*c.params : nullptr);
    std::int64_t after = wallClockNanoseconds();

    ASSERT_FALSE(result.error) << result.error.text();
    EXPECT_EQ(runner.ack(), c.ack);
    std::string request = runner.request();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(request, match, std::regex(c.request))) << request;
    std::int64_t id = std::stoll(match[1]);
    EXPECT_LE(before, id);
    EXPECT_LE(id, after);
    // Compares everything the connection received, prefixes included, so a stray byte before,
    // between or after the two frames fails here even when both frames decode correctly.
    EXPECT_EQ(runner.connections()[0].received, frameBytes(runner.ack()) + frameBytes(request));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->Result.root().find("n").number(), 1);
  }
}

// Eight threads make 20 calls each, so 160 copies of one script are queued. As the copies are
// alike, it does not matter which connection serves which call.
TEST(ClientTest, ConcurrentCallsShareOneClient) {
  constexpr int threads = 8, callsEach = 20;
  ScriptedRunner runner;
  // Each answer names the method it answers, so crossed connections would show.
  std::vector<Script> scripts(threads * callsEach,
                              {sendFrame(hello), readFrame(), readFrame(), replyWith([](const Connection& seen) {
                                 // frames[0] is the acknowledgement and frames[1] the request. A
                                 // request for "m3-7" is answered with
                                 // {"ok":true,"result":{"method":"m3-7"}}.
                                 std::smatch match;
                                 std::regex_search(seen.frames[1], match, std::regex(R"re("method":"([^"]+)")re"));
                                 return R"({"ok":true,"result":{"method":")" + match[1].str() + "\"}}";
                               })});
  runner.serve(std::move(scripts));
  const Client client = makeClient(runner.path(), 60s);
  // Has no time limit of its own, so the client's 60 s timeout bounds the calls. Sharing it also
  // puts concurrent use of one Deadline under test.
  const Deadline shared;

  std::vector<std::thread> callers;
  // One counter per thread, sized before the threads start, so no two threads write the same
  // element and no lock is needed.
  std::vector<int> failures(threads, 0);
  for (int t = 0; t < threads; ++t) {
    // t is copied because the loop goes on changing it. The rest is captured by reference, which
    // holds because the threads are joined before those objects go away.
    callers.emplace_back([&, t] {
      for (int i = 0; i < callsEach; ++i) {
        std::string method = "m" + std::to_string(t) + "-" + std::to_string(i);
        CallResult result = client.Call(shared, method);
        bool answered = !result.error && result.response &&
                        result.response->Result.root().find("method").string() == method;
        if (!answered) ++failures[t];
      }
    });
  }
  // The counters may be read only after this, as joining makes the threads' writes visible here.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures, std::vector<int>(threads, 0));
  // 8 * 20 = 160 connections: a client that reused a connection for a second call would show
  // fewer.
  EXPECT_EQ(runner.connections().size(), static_cast<std::size_t>(threads * callsEach));
}

// Once connected, a cancel leaves the exchange alone: the runner, which is cancelled
// while it holds the request, still answers. An interruption ends the wait for an answer
// that never comes at once, long before the deadline's minute.
TEST(ClientTest, CancelAfterConnectingIsAnsweredAndInterruptEndsTheWait) {
  const Deadline cancelled = Deadline::after(60s);
  const Deadline interrupted = Deadline::after(60s);
  ScriptedRunner runner;
  // The first script cancels from inside the reply step, when the request has already been read,
  // then waits 200 ms. A client that wrongly gave up on a cancel would have that time to do so
  // before the answer arrives. The second script never answers.
  runner.serve({{sendFrame(hello), readFrame(), readFrame(), replyWith([&](const Connection&) {
                   cancelled.cancel();
                   std::this_thread::sleep_for(200ms);
                   return std::string(R"({"ok":true,"result":{"answered":true}})");
                 })},
                {sendFrame(hello), readFrame(), readFrame(), awaitClose()}});
  const Client client = makeClient(runner.path(), 60s);

  CallResult answered = client.Call(cancelled, "getStatus");
  EXPECT_FALSE(answered.error) << answered.error.text();
  ASSERT_TRUE(answered.response);
  EXPECT_TRUE(answered.response->Result.root().find("answered").boolean());
  // Confirms that the cancel really took place, since the answer alone would look the same without
  // it.
  EXPECT_TRUE(cancelled.cancelled());

  auto interruptedAt = std::make_shared<std::atomic<Deadline::Clock::time_point::rep>>(0);
  // The thread holds its own copy of the deadline, and interrupting that copy must end the call
  // made with the original, so copies share their state. The 300 ms let the call get as far as
  // waiting for the response, the step named in the expected error.
  std::thread interrupter([interrupted, interruptedAt] {
    std::this_thread::sleep_for(300ms);
    // Stored before interrupting, so the measured span covers the whole reaction. Stored
    // afterwards, it could miss part of it.
    interruptedAt->store(Deadline::Clock::now().time_since_epoch().count());
    interrupted.interrupt();
  });
  CallResult ended = client.Call(interrupted, "getStatus");
  // Taken before the join, so that waiting for the thread is not counted as part of the call.
  auto endedAt = Deadline::Clock::now().time_since_epoch().count();
  interrupter.join();
  EXPECT_EQ(ended.error.text(), "read getStatus response: read length prefix: read unix @->" + runner.path() +
                                    ": operation was interrupted");
  EXPECT_EQ(ended.error.kind(), ErrorKind::Cancelled);
  // At once, with room for a loaded machine; a wait that missed the act would take a minute.
  EXPECT_LT(std::chrono::nanoseconds(endedAt - interruptedAt->load()), 5s);
}

// Saves RUNNER_SOCKET before a test and puts it back afterwards. The environment belongs to the
// whole process, so a value left behind would reach later tests.
class NewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // the variable is set again.
    if (const char* value = std::getenv("RUNNER_SOCKET")) saved_ = value;
  }
  void TearDown() override {
    // A variable that was unset is removed again instead of being set to empty, which keeps the
    // two states apart. gtest also runs this after a failed ASSERT in the test body.
    if (saved_) {
      ::setenv("RUNNER_SOCKET", saved_->c_str(), 1);
    } else {
      ::unsetenv("RUNNER_SOCKET");
    }
  }
  // Empty when the variable was not set; an empty string inside means it was set to nothing.
  std::optional<std::string> saved_;
};

// Shows the order of choice: a path in the options beats the environment, and an empty environment
// value counts as no path. Timeouts of 0 s and -1 s both become 5 s, and an empty version becomes
// "tessarine/0.1.0".
TEST_F(NewTest, SettlesPathTimeoutAndVersion) {
  struct Case {
    const char* name;
    Options options;
    const char* environment;  // nullptr: unset
    const char* path;         // nullptr: New fails
    std::chrono::nanoseconds timeout;
    const char* version;
  } cases[] = {
      {"given path wins", {"/run/a.sock", 2s, "x/1"}, "/run/b.sock", "/run/a.sock", 2s, "x/1"},
      {"path from the environment", {"", 0s, ""}, "/run/b.sock", "/run/b.sock", 5s, "tessarine/0.1.0"},
      {"negative timeout", {"/run/a.sock", -1s, ""}, nullptr, "/run/a.sock", 5s, "tessarine/0.1.0"},
      {"no path anywhere", {"", 1s, ""}, nullptr, nullptr, {}, nullptr},
      {"empty environment", {"", 1s, ""}, "", nullptr, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets or clears the variable for every row, so that the /run/b.sock of an earlier row cannot
    // supply a path to a row that expects none.
    if (c.environment) {
      ::setenv("RUNNER_SOCKET", c.environment, 1);
    } else {
      ::unsetenv("RUNNER_SOCKET");
    }
    NewResult made = New(c.options);
    if (!c.path) {
      EXPECT_FALSE(made.client);
      EXPECT_EQ(made.error.text(),
                "socket path required: set Options.SocketPath or RUNNER_SOCKET environment variable");
      continue;
    }
    // Stops the test here if New failed, because the checks below dereference the client.
    ASSERT_TRUE(made.client) << made.error.text();
    EXPECT_FALSE(made.error);
    EXPECT_EQ(made.client->SocketPath(), c.path);
    EXPECT_EQ(made.client->Timeout(), c.timeout);
    EXPECT_EQ(made.client->ClientVersion(), c.version);
  }
}

}  // namespace
}  // namespace runnerclient
