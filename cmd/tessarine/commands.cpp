/*
 * Maps a command word to the row that says which IPC method to call, which handler builds the
 * request and which options that handler accepts. The rows and their option lists are constexpr
 * arrays, so the pointers and spans given out stay valid for the whole run. A caller looks the
 * word up with findCommand and passes the row to runCommand, which calls the row's handler; the
 * handler gets the same row back and reads its method and options from it.
 */
#include "commands.h"

#include <cerrno>
#include <new>

#include "handlers.h"

namespace tessarine {
namespace {

using runnerclient::Error;

constexpr CommandOption idOption{"id", "<component-id>", "id", "", "Component ID", true};
// Leaving the option out sends the fallback "tessarine" as the reason, while an explicit empty
// value is sent as it is, because the option is not required.
constexpr CommandOption reasonOption{"reason", "<text>", "reason", "tessarine", "Reason string",
                                     false};
// Separate from idOption because startUpdate takes the ID under "component_id", not "id".
constexpr CommandOption componentIdOption{"component-id", "<component-id>", "component_id", "",
                                          "Component ID", true};
// With no --token the empty fallback is sent, so a bare set-auth-token clears the value just as
// --token "" does.
constexpr CommandOption tokenOption{"token", "<value>", "auth_token", "",
                                    "Auth token; empty clears the value", false};
// The key stays empty here and in paramsOption: runGenericCall picks these values by position and
// never reads a key.
constexpr CommandOption methodOption{"method", "<runner-method>", "", "", "Runner IPC method name",
                                     true};
constexpr CommandOption paramsOption{"params", R"('{"key":"value"}')", "", "{}",
                                     "JSON object payload", false};

constexpr CommandOption componentOptions[] = {idOption};
constexpr CommandOption reasonOptions[] = {idOption, reasonOption};
constexpr CommandOption startUpdateOptions[] = {componentIdOption};
constexpr CommandOption setAuthTokenOptions[] = {tokenOption};
// The order is fixed: runGenericCall takes the first value as the method and the second as the
// JSON.
constexpr CommandOption genericCallOptions[] = {methodOption, paramsOption};

// The handler and the options of a row must agree. runWithoutArguments ignores its arguments, so
// options listed on such a row would show in the help but never be parsed, and runWithTextParams
// needs a key in each option it is given.
constexpr Command commands[] = {
    {"ping", "ping", runWithoutArguments, {}, "Probe runner health."},
    {"status", "getStatus", runWithoutArguments, {}, "Get status for all managed components."},
    {"start", "startComponent", runWithTextParams, componentOptions, "Start one component."},
    {"stop", "stopComponent", runWithTextParams, reasonOptions, "Stop one component."},
    {"restart", "restartComponent", runWithTextParams, reasonOptions, "Restart one component."},
    {"reload", "reloadComponent", runWithTextParams, reasonOptions, "Reload one component."},
    {"check-updates", "checkForUpdates", runWithoutArguments, {},
     "Check update candidates from the release index."},
    {"start-update", "startUpdate", runWithTextParams, startUpdateOptions,
     "Start one component update asynchronously."},
    {"update-all", "updateAllServices", runWithoutArguments, {},
     "Apply all available updates in dependency order."},
    {"update-status", "getUpdateStatus", runWithoutArguments, {}, "Get the current updater state."},
    {"cancel-update", "cancelUpdate", runWithoutArguments, {},
     "Cancel the currently running update."},
    {"set-auth-token", "setAuthToken", runWithTextParams, setAuthTokenOptions,
     "Set or clear the in-memory auth token."},
    {"get-auth-token", "getAuthToken", runWithoutArguments, {}, "Read the in-memory auth token."},
    {"start-all", "startAllServices", runWithoutArguments, {}, "Start all stopped services."},
    {"check-deprecated", "checkDeprecated", runWithoutArguments, {},
     "Find components installed but no longer in release-index."},
    {"remove", "removeComponent", runWithTextParams, componentOptions,
     "Remove a deprecated component."},
    {"call", "", runGenericCall, genericCallOptions,
     "Send an arbitrary IPC method with JSON params."},
};

}  // namespace

std::span<const Command> commandTable() { return commands; }

const Command* findCommand(std::string_view word) {
  // "help" has no row, so callers must deal with that word themselves.
  for (const Command& command : commands) {
    if (command.word == word) return &command;
  }
  return nullptr;
}

// The call itself never throws; building a command's parameters may run out of memory.
CallResult runCommand(const Command& command, const Deadline& deadline, const Client& client,
                      Arguments args) try {
  return command.handler(command, deadline, client, args);
} catch (const std::bad_alloc&) {
  // The parameters of a function are still in scope in the handler of its function try block, so
  // the error can name the command.
  return {std::nullopt, Error(std::string(command.word), runnerclient::systemError(ENOMEM))};
}

}  // namespace tessarine
