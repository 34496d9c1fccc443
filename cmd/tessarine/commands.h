// The command table and the handlers of the commands that take options.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runnerclient/client.h"

namespace tessarine {

using runnerclient::CallResult;
using runnerclient::Client;
using runnerclient::Deadline;
using Arguments = std::span<const std::string>;

enum class Handler { NoArguments, Component, Reason, StartUpdate, SetAuthToken, GenericCall };

struct Command {
  std::string_view word;
  std::string_view method;  // empty where the handler fixes or takes the method
  Handler handler;
};

// The row whose word equals `word` exactly, or nullptr.
const Command* findCommand(std::string_view word);

// Runs one row with the arguments after the command word. A handler that rejects its
// arguments returns no response and an error holding the whole message; nothing is sent.
CallResult runCommand(const Command& command, const Deadline& deadline, const Client& client,
                      Arguments args);

CallResult runComponentCommand(const Deadline& deadline, const Client& client,
                               std::string_view word, std::string_view method, Arguments args);
CallResult runReasonCommand(const Deadline& deadline, const Client& client,
                            std::string_view word, std::string_view method, Arguments args);
CallResult runStartUpdate(const Deadline& deadline, const Client& client, Arguments args);
CallResult runSetAuthToken(const Deadline& deadline, const Client& client, Arguments args);
CallResult runGenericCall(const Deadline& deadline, const Client& client, Arguments args);

}  // namespace tessarine
