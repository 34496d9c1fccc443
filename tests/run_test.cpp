/*
 * Checks the command-line tool from argument parsing to exit status, comparing standard output and
 * standard error as whole texts. Most cases call the entry point inside the test process through
 * `invoke`, or through `run` when a case needs its own writers, with a scripted runner on a socket
 * playing the other side. The script has to be in place before the tool starts, and what the
 * runner received is compared afterwards. The last tests fork and execute the real binary, because
 * signals, full devices and non-blocking pipes need a process with its own descriptors.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "support/invocation.h"
#include "support/scripted_runner.h"
#include "support/writers.h"
#include "version.h"

namespace tessarine {
namespace {

using testing_support::FailingWriter;
using testing_support::invoke;
using testing_support::Outcome;
using testing_support::ScriptedRunner;
using testing_support::StringWriter;
using testing_support::views;
using testing_support::Tripwire;
using testing_support::withoutRequestId;

using Args = std::vector<std::string>;

// The challenge `c1` has to come back as `challenge_response` in the ack, which
// SendsTheClientVersion compares.
constexpr const char* hello = R"({"challenge":"c1","protocol_version":1})";
constexpr const char* okResult = R"({"protocol_version":1,"request_id":"r1","ok":true,"result":{"healthy":true}})";
// `ID` is what `withoutRequestId` leaves in place of the request's own id, so the rest can be
// compared as exact text.
constexpr const char* pingRequest = R"({"protocol_version":1,"request_id":"ID","method":"ping"})";
constexpr const char* busy =
    R"({"protocol_version":1,"request_id":"r1","ok":false,"error":{"code":"E1","message":"busy","retryable":true}})";

// A missing socket is a failure with status 1 and this text alone; usage errors give status 2 and
// append the usage text.
const std::string noSocket =
    "failed to initialize runner client: socket path required: set Options.SocketPath or "
    "RUNNER_SOCKET environment variable\n";

// Taken from the tool itself, so the cases below check that each route prints the same text, not
// how it is worded. `help` prints to standard output, while the usage errors put the same text on
// standard error.
std::string rootUsage() { return invoke({"help"}).out; }

std::string versionLine() {
  return "tessarine " + std::string(version) + " (built " + buildTime + ")\n";
}

// The environment variable is cleared on both sides of a test: the cases expecting `noSocket`
// would find a socket if it were inherited, and SocketFromTheEnvironment sets it without undoing
// it.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("RUNNER_SOCKET"); }
  void TearDown() override { unsetenv("RUNNER_SOCKET"); }

  // One exchange with the runner answering `response`; global options come first.
  Outcome exchange(Args globals, Args command, const char* response = okResult) {
    // The script is queued before `invoke`, which returns only once the tool has finished. The
    // arguments then line up as `--socket PATH`, globals, command, so `{"--raw"}` with `{"ping"}`
    // runs `--socket PATH --raw ping`. The order matters because options after the command word
    // have no effect.
    runner_.expectExchange(hello, response);
    Args args{"--socket", runner_.path()};
    args.insert(args.end(), globals.begin(), globals.end());
    args.insert(args.end(), command.begin(), command.end());
    return invoke(args);
  }
  std::string request() { return withoutRequestId(runner_.request()); }

  ScriptedRunner runner_;
};

TEST_F(RunTest, RootUsageIsTheSameTextEverywhere) {
  std::string usage = rootUsage();
  // Pins the number of lines, so adding or removing a line of usage means changing this count too.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 38);
  // `rfind` with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(usage.rfind("Usage:\n", 0), 0u);
  EXPECT_EQ(usage.find(" \n"), std::string::npos) << "trailing space";
}

// What the user sees before any command runs: nothing reaches for the runner.
TEST_F(RunTest, UsageErrorsAndVersion) {
  Tripwire tripwire;
  std::string usage = rootUsage();
  struct Case {
    Args args;
    int status;
    std::string out;
    std::string err;
  };
  // The rows also fix the order of the checks. Flags are parsed up to the command word before the
  // version is printed, so `--version --bogus` fails while `--version ping --whatever` succeeds. A
  // boolean flag does not take the next argument, so in `--raw true` the word `true` becomes the
  // command. The socket is looked for before the command name, so `nope` without a socket reports
  // the socket, while `pin` with one is an unknown command.
  const Case cases[] = {
      {{}, 2, "", usage},
      {{"-h"}, 2, "", usage},
      {{"-help"}, 2, "", usage},
      {{"--help"}, 2, "", usage},
      {{"--help=x", "ping"}, 2, "", usage},
      {{"--bogus", "ping"}, 2, "", "flag provided but not defined: -bogus\n" + usage},
      {{"---raw", "ping"}, 2, "", "bad flag syntax: ---raw\n" + usage},
      {{"--socket"}, 2, "", "flag needs an argument: -socket\n" + usage},
      {{"--version"}, 0, versionLine(), ""},
      {{"--version", "ping", "--whatever"}, 0, versionLine(), ""},
      {{"--compact", "--version=t"}, 0, versionLine(), ""},
      {{"--version", "--bogus"}, 2, "", "flag provided but not defined: -bogus\n" + usage},
      {{"--socket", tripwire.path(), "--timeout", "5", "ping"}, 2, "",
       "invalid value \"5\" for flag -timeout: parse error\n" + usage},
      {{"--socket", tripwire.path(), "--timeout=5x", "ping"}, 2, "",
       "invalid value \"5x\" for flag -timeout: parse error\n" + usage},
      {{"--socket", tripwire.path(), "--timeout=00", "ping"}, 2, "",
       "invalid value \"00\" for flag -timeout: parse error\n" + usage},
      {{"--socket", tripwire.path(), "--raw=yes", "ping"}, 2, "",
       "invalid boolean value \"yes\" for -raw: parse error\n" + usage},
      {{"--socket", tripwire.path(), "--raw", "true"}, 2, "", "unknown command \"true\"\n\n" + usage},
      {{"--socket", tripwire.path(), "-", "ping"}, 2, "", "unknown command \"-\"\n\n" + usage},
      {{"--socket", tripwire.path(), "Ping"}, 2, "", "unknown command \"Ping\"\n\n" + usage},
      {{"--socket", tripwire.path(), "pin"}, 2, "", "unknown command \"pin\"\n\n" + usage},
      {{"--socket", tripwire.path(), "say\t\"hi\""}, 2, "",
       "unknown command \"say\\t\\\"hi\\\"\"\n\n" + usage},
      {{"ping"}, 1, "", noSocket},
      {{"--socket=", "ping"}, 1, "", noSocket},
      {{"nope"}, 1, "", noSocket},
      {{"stop"}, 1, "", noSocket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome got = invoke(c.args);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
  }
  // Checked once after the loop, so it covers every row that was given the tripwire's path.
  EXPECT_FALSE(tripwire.touched());
}

// Where the command word ends and what the runner is asked.
TEST_F(RunTest, RoutesTheCommandWord) {
  struct Case {
    Args globals;
    Args command;
    std::string method;
    std::string out;
  };
  const std::string healthy = "{\n  \"healthy\": true\n}\n";
  const std::string envelope =
      "{\n  \"protocol_version\": 1,\n  \"request_id\": \"r1\",\n  \"ok\": true,\n  \"result\": {\n"
      "    \"healthy\": true\n  }\n}\n";
  // Words after the command are ignored: `ping --raw` still prints the bare result, and `status
  // --id x` sends no parameters. When a flag is repeated the last one wins, as in `-raw
  // --raw=false`.
  const Case cases[] = {
      {{}, {"ping"}, "ping", healthy},
      {{}, {"ping", "a", "b", "c"}, "ping", healthy},
      {{}, {"ping", "--raw"}, "ping", healthy},
      {{"--version=false"}, {"ping"}, "ping", healthy},
      {{"--"}, {"ping"}, "ping", healthy},
      {{"--timeout=1m30s"}, {"ping"}, "ping", healthy},
      {{"--raw=1"}, {"ping"}, "ping", envelope},
      {{"--raw=T"}, {"ping"}, "ping", envelope},
      {{"-raw", "--raw=false"}, {"ping"}, "ping", healthy},
      {{"--compact"}, {"ping"}, "ping", "{\"healthy\":true}\n"},
      {{"--raw", "--compact"}, {"ping"}, "ping",
       "{\"protocol_version\":1,\"request_id\":\"r1\",\"ok\":true,\"result\":{\"healthy\":true}}\n"},
      {{}, {"status", "--id", "x"}, "getStatus", healthy},
      {{}, {"check-updates"}, "checkForUpdates", healthy},
      {{}, {"update-all"}, "updateAllServices", healthy},
      {{}, {"update-status"}, "getUpdateStatus", healthy},
      {{}, {"cancel-update"}, "cancelUpdate", healthy},
      {{}, {"get-auth-token"}, "getAuthToken", healthy},
      {{}, {"start-all"}, "startAllServices", healthy},
      {{}, {"check-deprecated"}, "checkDeprecated", healthy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.globals) + ::testing::PrintToString(c.command));
    Outcome got = exchange(c.globals, c.command);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.outWrites, 1) << "one value, one write";
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(request(), R"({"protocol_version":1,"request_id":"ID","method":")" + c.method + "\"}");
  }
}

TEST_F(RunTest, SendsTheClientVersion) {
  exchange({}, {"ping"});
  EXPECT_EQ(runner_.ack(), R"({"challenge_response":"c1","client_version":"tessarine/)" +
                               std::string(version) + R"(","protocol_version":1})");
  exchange({"--client-version", "probe/2"}, {"ping"});
  EXPECT_EQ(runner_.ack(), R"({"challenge_response":"c1","client_version":"probe/2","protocol_version":1})");
}

TEST_F(RunTest, SocketFromTheEnvironment) {
  runner_.expectExchange(hello, okResult);
  setenv("RUNNER_SOCKET", runner_.path().c_str(), 1);
  // An empty `--socket=` counts as not given, so the environment variable decides.
  Outcome got = invoke({"--socket=", "ping"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(request(), pingRequest);
}

// `--raw` is used up as the path, leaving `ping` as the command. The expected error relies on the
// working directory having no file of that name.
TEST_F(RunTest, SocketOptionTakesTheNextArgumentWhateverItIs) {
  Outcome got = invoke({"--socket", "--raw", "ping"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "runner request failed: connect runner socket \"--raw\": dial unix --raw: connect: no "
            "such file or directory\n");
}

TEST_F(RunTest, PassedDeadlineFailsWithoutConnecting) {
  Tripwire tripwire;
  // These values parse, unlike `00` or a bare `5` in the usage cases, but leave a deadline that
  // has already passed. The result is a timeout with status 1, not a usage error.
  for (std::string timeout : {"0", "-1s", "-0"}) {
    Outcome got = invoke({"--socket", tripwire.path(), "--timeout=" + timeout, "ping"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "runner request failed: connect runner socket \"" + tripwire.path() +
                           "\": dial unix " + tripwire.path() + ": i/o timeout\n");
  }
  EXPECT_FALSE(tripwire.touched());
}

// Absent, null and empty results look alike in every format. The raw envelope leaves `result` out
// for all three, yet prints the absent `protocol_version` and `request_id` with their zero values.
TEST_F(RunTest, MissingOrEmptyResultPrintsAnEmptyObject) {
  for (const char* response : {R"({"ok":true})", R"({"ok":true,"result":null})",
                               R"({"ok":true,"result":{}})"}) {
    SCOPED_TRACE(response);
    EXPECT_EQ(exchange({}, {"status"}, response).out, "{}\n");
    EXPECT_EQ(exchange({"--compact"}, {"status"}, response).out, "{}\n");
    EXPECT_EQ(exchange({"--raw", "--compact"}, {"status"}, response).out,
              "{\"protocol_version\":0,\"request_id\":\"\",\"ok\":true}\n");
  }
}

TEST_F(RunTest, ResultIsRewrittenSortedAndUnescaped) {
  // Keys sort by byte value, so `Beta` comes before `alpha`. Numbers are rewritten in shortest
  // form, `1.0` as `1` and `1e2` as `100`, and `<`, `&` and `>` stay as they are.
  const char* response = R"({"ok":true,"result":{"zeta": 1.0, "alpha": [1e2, "x<y&z>"], "Beta": {}}})";
  EXPECT_EQ(exchange({}, {"status"}, response).out,
            "{\n  \"Beta\": {},\n  \"alpha\": [\n    100,\n    \"x<y&z>\"\n  ],\n  \"zeta\": 1\n}\n");
  EXPECT_EQ(exchange({"--compact"}, {"status"}, response).out,
            "{\"Beta\":{},\"alpha\":[100,\"x<y&z>\"],\"zeta\":1}\n");
}

TEST_F(RunTest, RunnerReportedFailures) {
  struct Case {
    Args globals;
    const char* response;
    std::string out;
    std::string err;
  };
  // With `--raw` the envelope goes to standard output even though the status is 1. An empty code
  // drops the `code: ` prefix, leaving just `disk full`, and a `retryable` that was not sent is
  // not printed.
  const Case cases[] = {
      {{}, busy, "", "runner request failed: E1: busy\n"},
      {{"--raw", "--compact"}, busy,
       R"({"protocol_version":1,"request_id":"r1","ok":false,"error":{"code":"E1","message":"busy","retryable":true}})"
       "\n",
       "runner request failed: E1: busy\n"},
      {{"--raw"}, R"({"ok":false,"error":{"code":"","message":"disk full"}})",
       "{\n  \"protocol_version\": 0,\n  \"request_id\": \"\",\n  \"ok\": false,\n  \"error\": {\n"
       "    \"code\": \"\",\n    \"message\": \"disk full\"\n  }\n}\n",
       "runner request failed: disk full\n"},
      {{}, R"({"ok":false})", "",
       "runner request failed: runner returned ok=false without error details\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    Outcome got = exchange(c.globals, {"status"}, c.response);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
  }
}

TEST_F(RunTest, OtherFailuresPrintTheWholeChainAndNoEnvelope) {
  // The runner reads both the ack and the request before closing, so the failure falls on reading
  // the response. The message names the method `getStatus`, not the command word `status`.
  runner_.serve({{testing_support::sendFrame(hello), testing_support::readFrame(),
                  testing_support::readFrame(), testing_support::closeConnection()}});
  Outcome got = invoke({"--socket", runner_.path(), "--raw", "status"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "runner request failed: read getStatus response: read length prefix: EOF\n");
}

TEST_F(RunTest, OutputThatCannotBeWritten) {
  const std::string full = "write stdout: no space left on device";
  struct Case {
    Args args;
    const char* response;  // nullptr: no exchange
    int status;
    std::string err;
  };
  // A failed print does not hide the runner's own error: with `--raw` and `busy` both lines
  // appear, the print failure first. Without `--raw` a `busy` reply has nothing to print, so the
  // failing writer is not noticed.
  const Case cases[] = {
      {{"--version"}, nullptr, 1, "failed to print version: " + full + "\n"},
      {{"ping"}, okResult, 1, "failed to print JSON: " + full + "\n"},
      {{"--raw", "ping"}, okResult, 1, "failed to print JSON: " + full + "\n"},
      {{"--raw", "ping"}, busy, 1,
       "failed to print response: " + full + "\nrunner request failed: E1: busy\n"},
      {{"ping"}, busy, 1, "runner request failed: E1: busy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Args args = c.args;
    if (c.response) {
      runner_.expectExchange(hello, c.response);
      args.insert(args.begin(), {"--socket", runner_.path()});
    }
    FailingWriter out;
    StringWriter err;
    EXPECT_EQ(run(views(args), out, err), c.status);
    EXPECT_EQ(err.text(), c.err);
    if (c.response) {
      EXPECT_EQ(withoutRequestId(runner_.request()), pingRequest);
    }
  }
}

// Standard error failing as well leaves nothing to report to, and the status stands.
TEST_F(RunTest, FailingStderrKeepsTheStatus) {
  // The three statuses are those of a usage error, a missing socket and a version that could not
  // be printed.
  FailingWriter out, err;
  EXPECT_EQ(run(views(Args{}), out, err), 2);
  EXPECT_EQ(run(views(Args{"ping"}), out, err), 1);
  EXPECT_EQ(run(views(Args{"--version"}), out, err), 1);
}

// The process itself, with standard output on `stdoutFd`; standard error is captured.
struct Finished {
  // As `waitpid` gives it, to be taken apart with WIFEXITED or WIFSIGNALED before its exit code or
  // signal is read; -1 when no pipe could be made.
  int waitStatus;
  std::string err;
};

Finished runBinary(const Args& args, int stdoutFd, bool ignoreBrokenPipe) {
  // The argument list is built before the fork because other threads may be running, such as the
  // reader below, and the child of such a process may make only async-signal-safe calls until it
  // executes. The pointers borrow from `args`, which outlives their use. An ignored SIGPIPE stays
  // ignored across `execv`, which is how the choice reaches the tool; status 127 means it could
  // not be started.
  std::vector<char*> argv{const_cast<char*>(TESSARINE_BINARY)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int errPipe[2];
  if (::pipe(errPipe) != 0) return {-1, "pipe failed"};
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, ignoreBrokenPipe ? SIG_IGN : SIG_DFL);
    ::dup2(stdoutFd, 1);
    ::dup2(errPipe[1], 2);
    ::execv(TESSARINE_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(errPipe[1]);
  std::string err;
  char buffer[4096];
  // Reads until end of file, which comes only because the parent has closed its own copy of the
  // writing end. Draining the pipe before `waitpid` keeps a child with much to say from blocking
  // on a full pipe while the parent waits for it.
  for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
  ::close(errPipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {status, err};
}

// Only Linux has a device whose every write fails with "no space left on device".
#ifdef __linux__
TEST(BinaryTest, FullDeviceIsReported) {
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0) << "open /dev/full: " << std::strerror(errno);
  Finished got = runBinary({"--version"}, full, false);
  ::close(full);
  ASSERT_TRUE(WIFEXITED(got.waitStatus));
  EXPECT_EQ(WEXITSTATUS(got.waitStatus), 1);
  EXPECT_EQ(got.err, "failed to print version: write stdout: no space left on device\n");
}
#endif

// `tessarine --version | head -c0`: the default action ends the process without a word.
TEST(BinaryTest, BrokenPipeEndsQuietly) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::close(pipeFds[0]);
  // The reading end is already closed here, so the tool's first write raises SIGPIPE whatever the
  // timing.
  Finished got = runBinary({"--version"}, pipeFds[1], false);
  ASSERT_TRUE(WIFSIGNALED(got.waitStatus));
  EXPECT_EQ(WTERMSIG(got.waitStatus), SIGPIPE);
  EXPECT_EQ(got.err, "");

  // Where the signal is ignored the write fails like any other.
  got = runBinary({"--version"}, pipeFds[1], true);
  ::close(pipeFds[1]);
  ASSERT_TRUE(WIFEXITED(got.waitStatus));
  EXPECT_EQ(WEXITSTATUS(got.waitStatus), 1);
  EXPECT_EQ(got.err, "failed to print version: write stdout: broken pipe\n");
}

// Terminals, ssh sessions and supervisors may hand over a non-blocking standard output.
// A reader that lags behind still gets every byte; one that leaves ends the printing
// with the write's own error.
TEST(BinaryTest, NonBlockingStdoutWaitsForItsReader) {
  using namespace std::chrono_literals;
  const std::string text(3 << 20, 'x');  // far more than a pipe holds
  struct Case {
    std::string name;
    bool readerLeaves;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a slow reader", false, 0, ""},
      {"a reader that leaves", true, 1, "failed to print JSON: write stdout: broken pipe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    runner.expectExchange(hello, R"({"ok":true,"result":{"a":")" + text + R"("}})");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The tool must not hold the reading end itself, or the pipe never loses its reader.
    for (int fd : pipeFds) ASSERT_EQ(::fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
    // The non-blocking flag belongs to the open file, so it carries over to the tool's descriptor
    // 1 through `dup2` and `execv`. Close-on-exec belongs to the single descriptor and is not
    // copied by `dup2`, so standard output itself stays open.
    ASSERT_EQ(::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK), 0);
    // Filled by the reader thread alone and looked at only after the join, so it needs no lock.
    std::string got;
    // Starts late, so the pipe is full long before, then reads in small bites.
    std::thread reader([&] {
      std::this_thread::sleep_for(200ms);
      if (c.readerLeaves) {
        ::close(pipeFds[0]);
        return;
      }
      char bite[4096];
      for (ssize_t n; (n = ::read(pipeFds[0], bite, sizeof bite)) > 0;) got.append(bite, n);
      ::close(pipeFds[0]);
    });
    // SIGPIPE is ignored so that a reader that leaves shows up as a write error with status 1, not
    // as a death by signal.
    Finished finished = runBinary({"--socket", runner.path(), "--compact", "ping"}, pipeFds[1], true);
    ::close(pipeFds[1]);
    // The test's own writing end has to be closed before this join; while it is open the reader
    // sees no end of file and the join would not return.
    reader.join();
    ASSERT_TRUE(WIFEXITED(finished.waitStatus));
    EXPECT_EQ(WEXITSTATUS(finished.waitStatus), c.status);
    EXPECT_EQ(finished.err, c.err);
    if (!c.readerLeaves) {
      // The nine extra bytes are the six of `{"a":"` before the text and the closing quote, brace
      // and newline after it: 3,145,728 + 9 = 3,145,737.
      EXPECT_EQ(got.size(), text.size() + 9);
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
      EXPECT_TRUE(got == R"({"a":")" + text + "\"}\n") << "the output differs";
    }
  }
}

}  // namespace
}  // namespace tessarine
