#include "help.h"

#include "runnerclient/quote.h"
#include "usage.h"

namespace tessarine {
namespace {

struct HelpTopic {
  std::string_view word;
  std::string_view summary;
  std::span<const std::string_view> flagLines;
};

constexpr std::string_view idFlags[] = {"  --id <component-id>"};
constexpr std::string_view reasonFlags[] = {"  --id <component-id>", "  --reason <text>"};
constexpr std::string_view startUpdateFlags[] = {"  --component-id <component-id>"};
constexpr std::string_view setAuthTokenFlags[] = {"  --token <value>"};
constexpr std::string_view callFlags[] = {"  --method <runner-method>",
                                          R"(  --params '{"key":"value"}')"};

constexpr HelpTopic topics[] = {
    {"ping", "Probe runner health.", {}},
    {"status", "Get status for all managed components.", {}},
    {"start", "Start one component.", idFlags},
    {"stop", "Stop one component.", reasonFlags},
    {"restart", "Restart one component.", reasonFlags},
    {"reload", "Reload one component.", reasonFlags},
    {"check-updates", "Check update candidates from the release index.", {}},
    {"start-update", "Start one component update asynchronously.", startUpdateFlags},
    {"update-all", "Apply all available updates in dependency order.", {}},
    {"update-status", "Get the current updater state.", {}},
    {"cancel-update", "Cancel the currently running update.", {}},
    {"set-auth-token", "Set or clear the in-memory auth token.", setAuthTokenFlags},
    {"get-auth-token", "Read the in-memory auth token.", {}},
    {"start-all", "Start all stopped services.", {}},
    {"check-deprecated", "Find components installed but no longer in release-index.", {}},
    {"remove", "Remove a deprecated component.", idFlags},
    {"call", "Send an arbitrary IPC method with JSON params.", callFlags},
};

const HelpTopic* findTopic(std::string_view word) {
  for (const HelpTopic& topic : topics) {
    if (topic.word == word) return &topic;
  }
  return nullptr;
}

// Help asked for and not delivered is a failure; a failing standard error stays silent.
int helpPrinted(Error error, Writer& err) {
  if (!error) return 0;
  (void)err.write("failed to print help: " + error.text() + "\n");
  return 1;
}

}  // namespace

Error printCommandUsage(Writer& out, std::string_view word, std::string_view summary,
                        std::span<const std::string_view> flagLines) {
  std::string block = "Usage:\n  tessarine ";
  block += word;
  if (!flagLines.empty()) block += " [flags]";
  block += "\n\n";
  block += summary;
  block += '\n';
  if (!flagLines.empty()) block += "\nFlags:\n";
  for (std::string_view line : flagLines) {
    block += line;
    block += '\n';
  }
  return out.write(block);
}

int runHelp(std::span<const std::string> args, Writer& out, Writer& err) {
  if (args.empty()) return helpPrinted(printRootUsage(out), err);
  const HelpTopic* topic = findTopic(args.front());
  if (!topic) {
    (void)err.write("unknown help topic " + runnerclient::quote(args.front()) + "\n");
    return 2;
  }
  return helpPrinted(printCommandUsage(out, topic->word, topic->summary, topic->flagLines), err);
}

}  // namespace tessarine
