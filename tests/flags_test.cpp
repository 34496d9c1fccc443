/*
 * Tests how FlagSet reads command-line options: the values it stores, the arguments it leaves
 * over, the error it returns and what it writes on failure. The table tests build a fresh Parsed
 * for each row, whose constructor registers the options, runs the parse and keeps the results for
 * the assertions. changed() then reduces the stored values to one string, so a single comparison
 * covers both the options a row sets and those it must leave alone. The last tests drive a FlagSet
 * directly, because they need another option, writer or usage hook than Parsed provides.
 */
#include "flags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/writers.h"

namespace {

using namespace std::chrono_literals;
using testing_support::StringWriter;

// The option values after a parse; the defaults are where every case starts.
struct Values {
  std::string_view socket;
  std::chrono::nanoseconds timeout = 5s;
  std::string_view clientVersion = "tessarine/1.6.0";
  bool raw = false;
  bool compact = false;
  bool version = false;
};

// The options that differ from their defaults, e.g. "socket=x raw".
std::string changed(const Values& v) {
  const Values d;
  std::string out;
  const auto add = [&out](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
  if (v.socket != d.socket) add("socket=" + std::string(v.socket));
  // Counting in nanoseconds gives each duration one spelling: "1m30s" is 90 seconds and shows as
  // timeout=90000000000ns.
  if (v.timeout != d.timeout) add("timeout=" + std::to_string(v.timeout.count()) + "ns");
  if (v.clientVersion != d.clientVersion) add("client-version=" + std::string(v.clientVersion));
  // The booleans are tested directly rather than against d, which works only while their defaults
  // are false.
  if (v.raw) add("raw");
  if (v.compact) add("compact");
  if (v.version) add("version");
  return out;
}

// A set like the global one, whose usage hook writes a marker to the same output so
// the order of message and usage shows.
struct Parsed {
  Values values;
  StringWriter output;
  int usageCalls = 0;
  std::string error;
  std::vector<std::string> remaining;
  std::vector<std::string_view> views;  // what the set parses; the values view them

  // The string options end up as views into args, so args must outlive any read of them. The table
  // tests pass the row's own args; a temporary is enough only where the test reads just booleans
  // and copied results such as error.
  explicit Parsed(const std::vector<std::string>& args) : views(args.begin(), args.end()) {
    tessarine::FlagSet flags(output, [this] {
      ++usageCalls;
      (void)output.write("<usage>");
    });
    // The set writes through references to these members, and an option must be registered before
    // parse, which reports an unregistered name as not defined.
    flags.stringFlag("socket", values.socket);
    flags.durationFlag("timeout", values.timeout);
    flags.stringFlag("client-version", values.clientVersion);
    flags.boolFlag("raw", values.raw);
    flags.boolFlag("compact", values.compact);
    flags.boolFlag("version", values.version);
    error = flags.parse(views).text();
    // Taken while flags still exists, and as strings so that a test can compare the result with an
    // Args directly.
    remaining.assign(flags.remaining().begin(), flags.remaining().end());
  }
};

using Args = std::vector<std::string>;

struct AcceptedCase {
  Args args;
  std::string changed;
  Args remaining;
};

TEST(FlagSet, Accepted) {
  // A boolean takes a value only after "=": "--raw true" turns raw on and leaves "true" as the
  // first remaining argument, which also ends the options. A value starts after the first "=", so
  // "--socket=a=b" stores "a=b".
  const AcceptedCase cases[] = {
      {{}, "", {}},
      {{"ping"}, "", {"ping"}},
      {{"ping", "--raw"}, "", {"ping", "--raw"}},
      {{"--raw", "ping", "--compact"}, "raw", {"ping", "--compact"}},
      {{"-raw", "-compact"}, "raw compact", {}},
      {{"--raw", "true"}, "raw", {"true"}},
      {{"--version=false", "ping"}, "", {"ping"}},
      {{"--socket", "/tmp/r.sock", "ping"}, "socket=/tmp/r.sock", {"ping"}},
      {{"-socket", "/tmp/r.sock"}, "socket=/tmp/r.sock", {}},
      {{"--socket=/tmp/r.sock", "ping"}, "socket=/tmp/r.sock", {"ping"}},
      {{"--socket=a=b", "ping"}, "socket=a=b", {"ping"}},
      {{"--socket=", "ping"}, "", {"ping"}},
      // A non-boolean option takes the next argument whatever it looks like.
      {{"--socket", "--raw", "ping"}, "socket=--raw", {"ping"}},
      {{"--socket", "-", "ping"}, "socket=-", {"ping"}},
      {{"--socket", "--", "ping"}, "socket=--", {"ping"}},
      {{"--client-version", "-h"}, "client-version=-h", {}},
      {{"--timeout", "-1s", "ping"}, "timeout=-1000000000ns", {"ping"}},
      {{"--timeout=1m30s", "ping"}, "timeout=90000000000ns", {"ping"}},
      {{"-timeout=0"}, "timeout=0ns", {}},
      // Repeats apply in turn.
      {{"--socket=a", "--socket", "b"}, "socket=b", {}},
      {{"--raw", "--raw=false"}, "", {}},
      {{"--timeout=1s", "--timeout=2s"}, "timeout=2000000000ns", {}},
      // "--" ends the options and goes; a lone "-" stops them and stays.
      {{"--", "ping"}, "", {"ping"}},
      {{"--", "--raw"}, "", {"--raw"}},
      {{"--raw", "--", "--", "x"}, "raw", {"--", "x"}},
      {{"-", "ping"}, "", {"-", "ping"}},
      {{"--raw", "-", "--compact"}, "raw", {"-", "--compact"}},
      {{"", "--raw"}, "", {"", "--raw"}},
  };
  for (const auto& c : cases) {
    const Parsed parsed(c.args);
    const auto where = testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error, "") << where;
    EXPECT_EQ(changed(parsed.values), c.changed) << where;
    EXPECT_EQ(parsed.remaining, c.remaining) << where;
    EXPECT_EQ(parsed.output.text(), "") << "descriptions are never printed: " << where;
    EXPECT_EQ(parsed.usageCalls, 0) << where;
  }
}

TEST(FlagSet, BooleanSpellings) {
  for (const std::string spelling : {"1", "t", "T", "true", "TRUE", "True"}) {
    const Parsed parsed({"--raw=" + spelling});
    EXPECT_EQ(parsed.error, "") << spelling;
    EXPECT_TRUE(parsed.values.raw) << spelling;
  }
  for (const std::string spelling : {"0", "f", "F", "false", "FALSE", "False"}) {
    // The leading "--raw" turns the option on first; without it the default of false would let the
    // test pass even if the spelling were ignored.
    const Parsed parsed({"--raw", "--raw=" + spelling});
    EXPECT_EQ(parsed.error, "") << spelling;
    EXPECT_FALSE(parsed.values.raw) << spelling;
  }
}

struct FailureCase {
  Args args;
  std::string error;
  std::string changed = "";  // what was applied before the failure
};

TEST(FlagSet, FailuresWriteMessageThenUsage) {
  // Messages name an option with one dash however it was typed, while a syntax error repeats the
  // whole argument. Bad values are quoted with escapes: a real tab in the input is expected as the
  // two characters \t, which is why those messages are raw strings.
  const FailureCase cases[] = {
      {{"---raw"}, "bad flag syntax: ---raw"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"---"}, "bad flag syntax: ---"},
      {{"--bogus", "ping"}, "flag provided but not defined: -bogus"},
      {{"-bogus=1"}, "flag provided but not defined: -bogus"},
      {{"--RAW"}, "flag provided but not defined: -RAW"},
      {{"--Socket=x"}, "flag provided but not defined: -Socket"},
      {{"--socket"}, "flag needs an argument: -socket"},
      {{"-timeout"}, "flag needs an argument: -timeout"},
      {{"--timeout", "5", "ping"}, R"(invalid value "5" for flag -timeout: parse error)"},
      {{"--timeout=5x", "ping"}, R"(invalid value "5x" for flag -timeout: parse error)"},
      {{"--timeout=00"}, R"(invalid value "00" for flag -timeout: parse error)"},
      {{"--timeout="}, R"(invalid value "" for flag -timeout: parse error)"},
      {{"--timeout", "5\ts\"\xff"}, R"(invalid value "5\ts\"\xff" for flag -timeout: parse error)"},
      {{"--raw=yes", "ping"}, R"(invalid boolean value "yes" for -raw: parse error)"},
      {{"--raw="}, R"(invalid boolean value "" for -raw: parse error)"},
      {{"-compact=\n"}, R"(invalid boolean value "\n" for -compact: parse error)"},
      // Options applied before the failure keep their values; nothing after it is read.
      {{"--raw", "--socket=x", "--bogus", "--compact"}, "flag provided but not defined: -bogus",
       "socket=x raw"},
      {{"--version", "--bogus"}, "flag provided but not defined: -bogus", "version"},
      {{"--timeout=1s", "--timeout=bad"}, R"(invalid value "bad" for flag -timeout: parse error)",
       "timeout=1000000000ns"},
      {{"--raw", "--raw=maybe"}, R"(invalid boolean value "maybe" for -raw: parse error)", "raw"},
  };
  for (const auto& c : cases) {
    const Parsed parsed(c.args);
    const auto where = testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error, c.error) << where;
    // The written message ends in a newline that the returned error lacks, and the marker after it
    // proves that usage comes second.
    EXPECT_EQ(parsed.output.text(), c.error + "\n<usage>") << where;
    EXPECT_EQ(parsed.usageCalls, 1) << where;
    EXPECT_EQ(changed(parsed.values), c.changed) << where;
  }
}

TEST(FlagSet, UndefinedHelpCallsOnlyUsage) {
  // Both names ask for help with one dash or two, and a value after "=" makes no difference.
  for (const Args& args : {Args{"-h"}, Args{"-help"}, Args{"--help"}, Args{"--h"}, Args{"-help=1", "ping"},
                           Args{"--raw", "--h=x"}}) {
    const Parsed parsed(args);
    const auto where = testing::PrintToString(args);
    EXPECT_EQ(parsed.error, "flag: help requested") << where;
    EXPECT_EQ(parsed.output.text(), "<usage>") << where;
    EXPECT_EQ(parsed.usageCalls, 1) << where;
  }
}

TEST(FlagSet, DefinedHelpIsAnOrdinaryOption) {
  StringWriter output;
  bool help = false;
  tessarine::FlagSet flags(output, {});
  flags.boolFlag("help", help);
  // Registering "help" does not cover "h": the first argument sets the boolean, then the second
  // still ends the parse with the help error.
  const std::vector<std::string_view> args = {"-help", "-h"};
  EXPECT_EQ(flags.parse(args).text(), "flag: help requested");
  EXPECT_TRUE(help);
  EXPECT_EQ(output.text(), "");
}

TEST(FlagSet, MessageThatCannotBeWrittenStillFails) {
  testing_support::FailingWriter output;
  int usageCalls = 0;
  tessarine::FlagSet flags(output, [&] { ++usageCalls; });
  const std::vector<std::string_view> args = {"--bogus"};
  // The caller gets the parse error rather than one about writing, and the hook still runs once.
  EXPECT_EQ(flags.parse(args).text(), "flag provided but not defined: -bogus");
  EXPECT_EQ(usageCalls, 1);
}

TEST(FlagSet, EmptyUsageHookIsSkipped) {
  StringWriter output;
  std::string_view id;
  tessarine::FlagSet flags(output, {});
  flags.stringFlag("id", id);
  const std::vector<std::string_view> args = {"--id"};
  EXPECT_EQ(flags.parse(args).text(), "flag needs an argument: -id");
  // With no hook, the output stops after the message and its newline.
  EXPECT_EQ(output.text(), "flag needs an argument: -id\n");
}

}  // namespace
