/*
 * Checks what the tessarine help command prints, on which stream, and with which status. Most
 * tests pass a word list to invoke and compare the captured status, stdout and stderr, while the
 * stream failure tests call run directly so that they can choose a writer that fails. The expected
 * root text is spelled out once, and the topic texts come from a table that drives one
 * parameterized test. Status 0 means the help was delivered, 1 that stdout failed, and 2 that the
 * topic or a global flag was unknown.
 */
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "support/invocation.h"
#include "support/writers.h"

namespace tessarine {
namespace {

using testing_support::FailingWriter;
using testing_support::invoke;
using testing_support::Outcome;
using testing_support::StringWriter;
using testing_support::views;

// Compared byte for byte, so column spacing and the newline after the last example count.
// Summaries here are worded apart from those in the topic blocks: status reads "Get component
// status" here but "Get status for all managed components." under its own topic, so a change to
// one does not carry over to the other.
constexpr std::string_view rootUsage = R"(Usage:
  tessarine [global flags] <command> [command flags]

Global flags:
  --socket <path>           Runner socket path
  --timeout <duration>      Request timeout (default 5s)
  --client-version <text>   Handshake client version
  --raw                     Print the full response envelope
  --compact                 Print compact JSON
  --version                 Print tessarine version

Commands:
  ping             Probe runner health
  status           Get component status
  start            Start one component
  stop             Stop one component
  restart          Restart one component
  reload           Reload one component
  check-updates    Check update candidates
  start-update     Start one component update
  update-all       Apply all updates
  update-status    Get updater status
  cancel-update    Cancel the running update
  set-auth-token   Set or clear the auth token
  get-auth-token   Read the auth token
  start-all        Start all stopped services
  check-deprecated Find deprecated components
  remove           Remove a deprecated component
  call             Call an arbitrary IPC method
  help             Show command help

Examples:
  tessarine ping
  tessarine status
  tessarine start --id api-server
  tessarine stop --id api-server --reason manual-debug
  tessarine update-all
  tessarine call --method startUpdate --params '{"component_id":"api-server"}'
)";

// Help must never need a runner: every case here runs without any socket setting.
class HelpTest : public ::testing::Test {
 protected:
  // Runs before each test, TopicBlockTest's included, so a value exported in the developer's shell
  // cannot reach a case.
  void SetUp() override { unsetenv("RUNNER_SOCKET"); }
};

TEST_F(HelpTest, WithoutTopicPrintsRootUsageOnStdout) {
  Outcome got = invoke({"help"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, rootUsage);
  EXPECT_EQ(got.err, "");
}

// The block is the whole expected stdout, final newline included, not a fragment to search for.
struct TopicCase {
  std::string topic;
  std::string block;
};

// Failure messages name the case by its topic rather than by its bytes.
void PrintTo(const TopicCase& topicCase, std::ostream* out) { *out << topicCase.topic; }

// WithParamInterface adds only the parameter access. TestWithParam would bring in a second
// ::testing::Test base beside the one from HelpTest.
class TopicBlockTest : public HelpTest, public ::testing::WithParamInterface<TopicCase> {};

TEST_P(TopicBlockTest, PrintsTheBlockOnStdout) {
  Outcome got = invoke({"help", GetParam().topic});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, GetParam().block);
  EXPECT_EQ(got.err, "");
}

// Builds the layout shared by the topic blocks. Flag lines carry their own two-space indent. With
// "start" and idFlag the usage line ends in " [flags]" and a blank line, "Flags:" and "  --id
// <component-id>" follow the summary; with no flags the text stops after the summary line.
std::string block(std::string word, std::string summary, std::vector<std::string> flags = {}) {
  std::string text = "Usage:\n  tessarine " + word + (flags.empty() ? "" : " [flags]") + "\n\n" +
                     summary + "\n";
  if (!flags.empty()) text += "\nFlags:\n";
  for (const std::string& flag : flags) text += flag + "\n";
  return text;
}

const std::vector<std::string> idFlag = {"  --id <component-id>"};
const std::vector<std::string> reasonFlags = {"  --id <component-id>", "  --reason <text>"};

// The first five cases are written out in full, with and without flags, so the layout is also
// pinned by text that does not come from block().
INSTANTIATE_TEST_SUITE_P(
    AllTopics, TopicBlockTest,
    ::testing::Values(
        TopicCase{"call",
                  "Usage:\n"
                  "  tessarine call [flags]\n"
                  "\n"
                  "Send an arbitrary IPC method with JSON params.\n"
                  "\n"
                  "Flags:\n"
                  "  --method <runner-method>\n"
                  "  --params '{\"key\":\"value\"}'\n"},
        TopicCase{"ping",
                  "Usage:\n"
                  "  tessarine ping\n"
                  "\n"
                  "Probe runner health.\n"},
        TopicCase{"stop",
                  "Usage:\n"
                  "  tessarine stop [flags]\n"
                  "\n"
                  "Stop one component.\n"
                  "\n"
                  "Flags:\n"
                  "  --id <component-id>\n"
                  "  --reason <text>\n"},
        TopicCase{"set-auth-token",
                  "Usage:\n"
                  "  tessarine set-auth-token [flags]\n"
                  "\n"
                  "Set or clear the in-memory auth token.\n"
                  "\n"
                  "Flags:\n"
                  "  --token <value>\n"},
        TopicCase{"check-deprecated",
                  "Usage:\n"
                  "  tessarine check-deprecated\n"
                  "\n"
                  "Find components installed but no longer in release-index.\n"},
        TopicCase{"status", block("status", "Get status for all managed components.")},
        TopicCase{"start", block("start", "Start one component.", idFlag)},
        TopicCase{"restart", block("restart", "Restart one component.", reasonFlags)},
        TopicCase{"reload", block("reload", "Reload one component.", reasonFlags)},
        TopicCase{"check-updates",
                  block("check-updates", "Check update candidates from the release index.")},
        TopicCase{"start-update", block("start-update", "Start one component update asynchronously.",
                                        {"  --component-id <component-id>"})},
        TopicCase{"update-all",
                  block("update-all", "Apply all available updates in dependency order.")},
        TopicCase{"update-status", block("update-status", "Get the current updater state.")},
        TopicCase{"cancel-update", block("cancel-update", "Cancel the currently running update.")},
        TopicCase{"get-auth-token", block("get-auth-token", "Read the in-memory auth token.")},
        TopicCase{"start-all", block("start-all", "Start all stopped services.")},
        TopicCase{"remove", block("remove", "Remove a deprecated component.", idFlag)}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "check-updates"
      // becomes "check_updates". Two topics that differ only in '-' against '_' would collide.
      std::string name;
      for (char c : info.param.topic) name += c == '-' ? '_' : c;
      return name;
    });

TEST_F(HelpTest, WordsAfterTheTopicAreIgnored) {
  // Even "--id", a real flag of stop, is not parsed once a topic has been taken.
  Outcome got = invoke({"help", "stop", "--id", "x", "more"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, invoke({"help", "stop"}).out);
  EXPECT_EQ(got.err, "");
}

TEST_F(HelpTest, UnknownTopicsAreQuotedOnStderr) {
  struct Case {
    std::string topic;
    std::string quoted;
  };
  const Case cases[] = {
      {"help", R"("help")"},
      {"STOP", R"("STOP")"},
      {"--id", R"("--id")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable, kept
      {"zero\xe2\x80\x8bwidth", R"("zero\u200bwidth")"},
      {"tag\xf3\xa0\x80\x81", R"("tag\U000e0001")"},
  };
  for (const Case& c : cases) {
    // Traces the escaped form, so control bytes stay out of the failure output.
    SCOPED_TRACE(c.quoted);
    Outcome got = invoke({"help", c.topic});
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "unknown help topic " + c.quoted + "\n");
  }
}

TEST_F(HelpTest, GlobalOptionsComeFirst) {
  // Output flags are accepted but leave the help text unchanged.
  Outcome formatted = invoke({"--raw", "--compact", "--timeout=1s", "help", "ping"});
  EXPECT_EQ(formatted.status, 0);
  EXPECT_EQ(formatted.out, invoke({"help", "ping"}).out);

  // The version flag wins over the command, so no usage appears.
  Outcome version = invoke({"--version", "help"});
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check that holds for any version number.
  EXPECT_EQ(version.out.rfind("tessarine ", 0), 0u) << version.out;
  EXPECT_EQ(version.out.find("Usage:"), std::string::npos);

  // Unlike an unknown topic, an unknown flag is followed by the root usage on stderr, and it is
  // named with one dash though two were typed.
  Outcome bogus = invoke({"--bogus", "help"});
  EXPECT_EQ(bogus.status, 2);
  EXPECT_EQ(bogus.out, "");
  EXPECT_EQ(bogus.err, "flag provided but not defined: -bogus\n" + std::string(rootUsage));
}

// Help that was asked for and could not be delivered must not look like success.
TEST_F(HelpTest, FailedStdoutIsReported) {
  // Covers both the root usage and a topic block. The first element spells out its type because
  // the bare braces of the second give the loop nothing to deduce from.
  for (std::vector<std::string> args : {std::vector<std::string>{"help"}, {"help", "call"}}) {
    FailingWriter out;
    StringWriter err;
    EXPECT_EQ(run(views(args), out, err), 1);
    EXPECT_EQ(err.text(), "failed to print help: write stdout: no space left on device\n");
  }
}

// The unknown topic decides the status even when its message cannot be written. The second run,
// with a readable stderr, shows that the failing stdout adds no message of its own.
TEST_F(HelpTest, FailedStreamsLeaveTheUnknownTopicStatus) {
  std::vector<std::string> args{"help", "nope"};
  FailingWriter out, err;
  EXPECT_EQ(run(views(args), out, err), 2);
  StringWriter visibleErr;
  EXPECT_EQ(run(views(args), out, visibleErr), 2);
  EXPECT_EQ(visibleErr.text(), "unknown help topic \"nope\"\n");
}

// A successful help leaves stderr empty, so a broken stderr must not turn status 0 into a failure.
TEST_F(HelpTest, FailedStderrDoesNotChangeSuccess) {
  std::vector<std::string> args{"help", "ping"};
  StringWriter out;
  FailingWriter err;
  EXPECT_EQ(run(views(args), out, err), 0);
  EXPECT_EQ(out.text(), invoke({"help", "ping"}).out);
}

}  // namespace
}  // namespace tessarine
