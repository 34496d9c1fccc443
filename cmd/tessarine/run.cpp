/*
 * Carries one invocation from its arguments to an exit status. The global options are parsed
 * first, then --version and help are answered without creating a client; any other word needs a
 * client and a deadline before its row is looked up and run. Results go to out and diagnostics to
 * err. A failed call ends in reportFailure and a successful one in printSuccess, and both read the
 * raw and compact settings from the same RootOptions.
 */
#include "run.h"

#include <cerrno>
#include <chrono>
#include <new>

#include "commands.h"
#include "flags.h"
#include "help.h"
#include "output.h"
#include "runnerclient/quote.h"
#include "usage.h"
#include "version.h"

namespace tessarine {
namespace {

using namespace std::chrono_literals;

// The initial values are the defaults, since an option that is not given leaves its target
// untouched. The text members are views and own nothing.
struct RootOptions {
  std::string_view socketPath;
  std::chrono::nanoseconds timeout = 5s;
  std::string_view clientVersion;
  bool raw = false;
  bool compact = false;
  bool showVersion = false;
};

// A diagnostic that cannot be written has nowhere left to be reported.
void tell(Writer& err, const std::string& line) { (void)err.write(line); }

void printUsage(Writer& err) { (void)printRootUsage(err); }

int printVersion(Writer& out, Writer& err) {
  std::string line = "tessarine " + std::string(version) + " (built " + buildTime + ")\n";
  if (Error error = out.write(line)) {
    tell(err, "failed to print version: " + error.text() + "\n");
    return 1;
  }
  return 0;
}

// Under --raw the runner's own envelope comes first, then the one-line reason.
int reportFailure(const CallResult& result, const RootOptions& options, Writer& out, Writer& err) {
  if (options.raw && result.response) {
    // A failed write here is reported but does not return, so the reason for the failed request
    // still follows.
    if (Error error = writeJSON(out, *result.response, options.compact)) {
      tell(err, "failed to print response: " + error.text() + "\n");
    }
  }
  const runnerclient::RequestError* request = result.error.requestError();
  std::string reason = request ? runnerclient::requestErrorText(request) : result.error.text();
  tell(err, "runner request failed: " + reason + "\n");
  return 1;
}

// The writing reports running out of memory itself; the empty object allocates too.
int printSuccess(const runnerclient::Response& response, const RootOptions& options, Writer& out,
                 Writer& err) {
  Error error;
  try {
    // Declared outside the condition below so that it is still alive when writeJSON reads the
    // value made from it.
    runnerclient::json::Document emptyObject;
    runnerclient::json::Value result = response.Result.root();
    // Without --raw, a null result is printed as {}, so the output is an object in that case too.
    // Under --raw the whole response is written instead and this value is not used.
    if (result.isNull()) result = emptyObject.object({});
    error = options.raw ? writeJSON(out, response, options.compact)
                        : writeJSON(out, result, options.compact);
  } catch (const std::bad_alloc&) {
    error = runnerclient::systemError(ENOMEM);
  }
  if (error) {
    tell(err, "failed to print JSON: " + error.text() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int run(std::span<const std::string_view> args, Writer& out, Writer& err) {
  // Kept in a named local because options.clientVersion only views it; a temporary would leave
  // that view dangling.
  const std::string defaultClientVersion = std::string("tessarine/") + version;
  RootOptions options;
  options.clientVersion = defaultClientVersion;
  FlagSet flags(err, [&err] { printUsage(err); });
  flags.stringFlag("socket", options.socketPath);
  flags.durationFlag("timeout", options.timeout);
  flags.stringFlag("client-version", options.clientVersion);
  flags.boolFlag("raw", options.raw);
  flags.boolFlag("compact", options.compact);
  flags.boolFlag("version", options.showVersion);
  // An undefined -h or --help ends here as well, with the usage text on err and status 2, unlike
  // the word help, which is handed out as well.
  if (flags.parse(args)) return 2;  // the option set has already said why

  // Tested before the command word is required, so --version works alone; any words after it are
  // ignored.
  if (options.showVersion) return printVersion(out, err);

  // Parsing stopped at the command word, so options placed after it are still here for the
  // handler: "--raw help x" leaves help and x.
  std::span<const std::string_view> rest = flags.remaining();
  if (rest.empty()) {
    printUsage(err);
    return 2;
  }
  std::string_view word = rest.front();
  std::span<const std::string_view> commandArgs = rest.subspan(1);
  if (word == "help") return runHelp(commandArgs, out, err);

  runnerclient::NewResult made =
      runnerclient::New({std::string(options.socketPath), options.timeout, std::string(options.clientVersion)});
  if (made.error) {
    tell(err, "failed to initialize runner client: " + made.error.text() + "\n");
    return 1;
  }
  // The deadline covers the whole exchange; a non-positive timeout has already passed.
  const Deadline deadline = Deadline::after(options.timeout);

  // The lookup follows client creation, so when both would fail, the client's error and status 1
  // win over the unknown word's status 2.
  const Command* command = findCommand(word);
  if (!command) {
    tell(err, "unknown command " + runnerclient::quote(word) + "\n\n");
    printUsage(err);
    return 2;
  }

  CallResult result = runCommand(*command, deadline, *made.client, commandArgs);
  if (result.error) return reportFailure(result, options, out, err);
  // Relies on a result without an error holding a response, since the optional is dereferenced
  // unchecked.
  return printSuccess(*result.response, options, out, err);
}

}  // namespace tessarine
