#include "handlers.h"

#include <string_view>
#include <vector>

#include "flags.h"
#include "runnerclient/json.h"

namespace tessarine {
namespace {

namespace json = runnerclient::json;
using runnerclient::Error;

// Every pair gets its space, also around empty arguments.
std::string joined(Arguments args) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += args[i];
  }
  return text;
}

// Fills `values`, one per option of the row in order, from a fresh option set that reports
// nothing itself. Checks in a fixed order: parse, left-over arguments, required options.
// Messages name options, never their values, so a --token value stays off the terminal.
Error parseOptions(const Command& command, Arguments args, std::vector<std::string_view>& values) {
  const std::span<const CommandOption> options = command.options;
  values.assign(options.size(), {});
  DiscardWriter discard;
  FlagSet flags(discard, [] {});
  for (std::size_t i = 0; i < options.size(); ++i) {
    values[i] = options[i].fallback;
    flags.stringFlag(options[i].name, values[i]);
  }
  std::string word(command.word);
  if (Error error = flags.parse(args)) return Error(word, error);
  if (!flags.remaining().empty()) {
    return Error(word + ": unexpected positional arguments: " + joined(flags.remaining()));
  }
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].required && values[i].empty()) {
      return Error(word + ": --" + std::string(options[i].name) + " is required");
    }
  }
  return {};
}

}  // namespace

CallResult runWithoutArguments(const Command& command, const Deadline& deadline,
                               const Client& client, Arguments) {
  return client.Call(deadline, command.method);
}

// A value is sent even when empty: an empty token clears the runner's copy.
CallResult runWithTextParams(const Command& command, const Deadline& deadline,
                             const Client& client, Arguments args) {
  std::vector<std::string_view> values;
  if (Error error = parseOptions(command, args, values)) return {std::nullopt, error};
  json::Document params;
  std::vector<json::Member> members;
  for (std::size_t i = 0; i < values.size(); ++i) {
    members.push_back({command.options[i].key, params.string(values[i])});
  }
  params.setRoot(params.object(members));
  return client.Call(deadline, command.method, &params);
}

CallResult runGenericCall(const Command& command, const Deadline& deadline, const Client& client,
                          Arguments args) {
  std::vector<std::string_view> values;
  if (Error error = parseOptions(command, args, values)) return {std::nullopt, error};
  std::string_view method = values[0];  // the row lists --method, then --params
  json::Document params;
  // The text is an argument or the row's fallback, both outliving the call: the object
  // stays in it rather than in a copy.
  if (Error error = json::parseObject(values[1], nullptr, "parameter object", params)) {
    return {std::nullopt, Error(std::string(command.word) + ": parse --params JSON", error)};
  }
  // null asks for no parameters, exactly like the default "{}".
  return client.Call(deadline, method, params.root().isNull() ? nullptr : &params);
}

}  // namespace tessarine
