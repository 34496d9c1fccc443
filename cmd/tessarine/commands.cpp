#include "commands.h"

#include <cerrno>
#include <new>
#include <vector>

#include "flags.h"
#include "runnerclient/json.h"

namespace tessarine {
namespace {

namespace json = runnerclient::json;
using runnerclient::Error;

// In the order of the root usage text.
constexpr Command commands[] = {
    {"ping", "ping", Handler::NoArguments},
    {"status", "getStatus", Handler::NoArguments},
    {"start", "startComponent", Handler::Component},
    {"stop", "stopComponent", Handler::Reason},
    {"restart", "restartComponent", Handler::Reason},
    {"reload", "reloadComponent", Handler::Reason},
    {"check-updates", "checkForUpdates", Handler::NoArguments},
    {"start-update", "", Handler::StartUpdate},
    {"update-all", "updateAllServices", Handler::NoArguments},
    {"update-status", "getUpdateStatus", Handler::NoArguments},
    {"cancel-update", "cancelUpdate", Handler::NoArguments},
    {"set-auth-token", "", Handler::SetAuthToken},
    {"get-auth-token", "getAuthToken", Handler::NoArguments},
    {"start-all", "startAllServices", Handler::NoArguments},
    {"check-deprecated", "checkDeprecated", Handler::NoArguments},
    {"remove", "removeComponent", Handler::Component},
    {"call", "", Handler::GenericCall},
};

// A text option of a command; `key` names the parameter that carries its value.
struct CommandOption {
  std::string_view name;
  std::string_view key;
  std::string_view fallback;
  std::string_view description;
  bool required;
};

constexpr CommandOption idOption{"id", "id", "", "Component ID", true};
constexpr CommandOption reasonOption{"reason", "reason", "tessarine", "Reason string", false};
constexpr CommandOption componentIdOption{"component-id", "component_id", "", "Component ID", true};
constexpr CommandOption tokenOption{"token", "auth_token", "", "Auth token; empty clears the value",
                                    false};
constexpr CommandOption methodOption{"method", "", "", "Runner IPC method name", true};
constexpr CommandOption paramsOption{"params", "", "{}", "JSON object payload", false};

constexpr CommandOption componentOptions[] = {idOption};
constexpr CommandOption reasonOptions[] = {idOption, reasonOption};
constexpr CommandOption startUpdateOptions[] = {componentIdOption};
constexpr CommandOption setAuthTokenOptions[] = {tokenOption};
constexpr CommandOption genericCallOptions[] = {methodOption, paramsOption};

// Every pair gets its space, also around empty arguments.
std::string joined(Arguments args) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += args[i];
  }
  return text;
}

// Fills `values`, one per option in order, from a fresh option set that reports
// nothing itself. Checks in a fixed order: parse, left-over arguments, required options.
// Messages name options, never their values, so a --token value stays off the terminal.
Error parseOptions(std::string_view word, std::span<const CommandOption> options, Arguments args,
                   std::vector<std::string>& values) {
  values.assign(options.size(), {});
  DiscardWriter discard;
  FlagSet flags(discard, [] {});
  for (std::size_t i = 0; i < options.size(); ++i) {
    values[i] = options[i].fallback;
    flags.stringFlag(std::string(options[i].name), values[i], std::string(options[i].description));
  }
  std::string command(word);
  if (Error error = flags.parse(args)) return Error(command, error);
  if (!flags.remaining().empty()) {
    return Error(command + ": unexpected positional arguments: " + joined(flags.remaining()));
  }
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].required && values[i].empty()) {
      return Error(command + ": --" + std::string(options[i].name) + " is required");
    }
  }
  return {};
}

// The common shape: every option's value sent as a JSON string under its key.
CallResult callWithTextParams(const Deadline& deadline, const Client& client,
                              std::string_view word, std::string_view method,
                              std::span<const CommandOption> options, Arguments args) {
  std::vector<std::string> values;
  if (Error error = parseOptions(word, options, args, values)) return {std::nullopt, error};
  json::Document params;
  std::vector<json::Member> members;
  for (std::size_t i = 0; i < options.size(); ++i) {
    members.push_back({options[i].key, params.string(values[i])});
  }
  params.setRoot(params.object(members));
  return client.Call(deadline, method, &params);
}

}  // namespace

const Command* findCommand(std::string_view word) {
  for (const Command& command : commands) {
    if (command.word == word) return &command;
  }
  return nullptr;
}

// The call itself never throws; building a command's parameters may run out of memory.
CallResult runCommand(const Command& command, const Deadline& deadline, const Client& client,
                      Arguments args) try {
  switch (command.handler) {
    case Handler::NoArguments:
      break;  // the arguments after the word are not even read
    case Handler::Component:
      return runComponentCommand(deadline, client, command.word, command.method, args);
    case Handler::Reason:
      return runReasonCommand(deadline, client, command.word, command.method, args);
    case Handler::StartUpdate:
      return runStartUpdate(deadline, client, args);
    case Handler::SetAuthToken:
      return runSetAuthToken(deadline, client, args);
    case Handler::GenericCall:
      return runGenericCall(deadline, client, args);
  }
  return client.Call(deadline, command.method);
} catch (const std::bad_alloc&) {
  return {std::nullopt, Error(std::string(command.word), Error(runnerclient::systemErrorText(ENOMEM)))};
}

CallResult runComponentCommand(const Deadline& deadline, const Client& client,
                               std::string_view word, std::string_view method, Arguments args) {
  return callWithTextParams(deadline, client, word, method, componentOptions, args);
}

CallResult runReasonCommand(const Deadline& deadline, const Client& client,
                            std::string_view word, std::string_view method, Arguments args) {
  return callWithTextParams(deadline, client, word, method, reasonOptions, args);
}

CallResult runStartUpdate(const Deadline& deadline, const Client& client, Arguments args) {
  return callWithTextParams(deadline, client, "start-update", "startUpdate", startUpdateOptions,
                            args);
}

// The token is sent even when empty: that clears the runner's copy.
CallResult runSetAuthToken(const Deadline& deadline, const Client& client, Arguments args) {
  return callWithTextParams(deadline, client, "set-auth-token", "setAuthToken",
                            setAuthTokenOptions, args);
}

CallResult runGenericCall(const Deadline& deadline, const Client& client, Arguments args) {
  std::vector<std::string> values;
  if (Error error = parseOptions("call", genericCallOptions, args, values)) {
    return {std::nullopt, error};
  }
  const std::string& method = values[0];
  json::Document params;
  if (Error error = json::parseObject(values[1], "parameter object", params)) {
    return {std::nullopt, Error("call: parse --params JSON", error)};
  }
  // null asks for no parameters, exactly like the default "{}".
  return client.Call(deadline, method, params.root().isNull() ? nullptr : &params);
}

}  // namespace tessarine
