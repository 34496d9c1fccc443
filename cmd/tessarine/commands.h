// The command table: one row per command word, holding all that runs it and all that
// its help shows. A new command is one row here plus its lines in the usage text, the
// completions and the man page.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runnerclient/client.h"

namespace tessarine {

using runnerclient::CallResult;
using runnerclient::Client;
using runnerclient::Deadline;
using Arguments = std::span<const std::string_view>;

// A text option of a command.
struct CommandOption {
  std::string_view name;         // as typed after the hyphens
  std::string_view placeholder;  // stands for the value in the help's flag line
  std::string_view key;          // the parameter that carries the value, where one does
  std::string_view fallback;
  std::string_view description;  // what the zsh completion says of it; never printed
  bool required;                 // an empty value is refused
};

struct Command;

// Runs a row with the arguments after its word. One that rejects its arguments returns
// no response and an error holding the whole message; nothing is sent.
using Handler = CallResult (*)(const Command& command, const Deadline& deadline,
                               const Client& client, Arguments args);

struct Command {
  std::string_view word;
  std::string_view method;  // empty where an option names it
  Handler handler;
  std::span<const CommandOption> options;  // in the order they are registered and shown
  std::string_view summary;                // the help's one sentence
};

// Every row, in the order of the root usage text.
std::span<const Command> commandTable();

// The row whose word equals `word` exactly, or nullptr.
const Command* findCommand(std::string_view word);

// Runs the row's handler; running out of memory fails the row like any other error.
CallResult runCommand(const Command& command, const Deadline& deadline, const Client& client,
                      Arguments args);

}  // namespace tessarine
