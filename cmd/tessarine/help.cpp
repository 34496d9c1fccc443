#include "help.h"

#include "runnerclient/quote.h"
#include "usage.h"

namespace tessarine {
namespace {

// Help asked for and not delivered is a failure; a failing standard error stays silent.
int helpPrinted(Error error, Writer& err) {
  if (!error) return 0;
  (void)err.write("failed to print help: " + error.text() + "\n");
  return 1;
}

}  // namespace

Error printCommandUsage(Writer& out, const Command& command) {
  const bool hasFlags = !command.options.empty();
  std::string block = "Usage:\n  tessarine ";
  block += command.word;
  if (hasFlags) block += " [flags]";
  block += "\n\n";
  block += command.summary;
  block += '\n';
  if (hasFlags) block += "\nFlags:\n";
  for (const CommandOption& option : command.options) {
    block += "  --";
    block += option.name;
    block += ' ';
    block += option.placeholder;
    block += '\n';
  }
  return out.write(block);
}

// Every row of the command table is a topic; "help" itself is not.
int runHelp(std::span<const std::string_view> args, Writer& out, Writer& err) {
  if (args.empty()) return helpPrinted(printRootUsage(out), err);
  const Command* command = findCommand(args.front());
  if (!command) {
    (void)err.write("unknown help topic " + runnerclient::quote(args.front()) + "\n");
    return 2;
  }
  return helpPrinted(printCommandUsage(out, *command), err);
}

}  // namespace tessarine
