// `help`: the root usage text, or the usage block of one command, on standard output.
#pragma once

#include <span>
#include <string_view>

#include "commands.h"
#include "fd_writer.h"

namespace tessarine {

// `args` are the arguments after "help"; only the first is looked at. Returns 0, 1 when
// the help text could not be written, or 2 for an unknown topic.
int runHelp(std::span<const std::string_view> args, Writer& out, Writer& err);

// The row's word, its summary and one flag line per option, "  --name placeholder".
Error printCommandUsage(Writer& out, const Command& command);

}  // namespace tessarine
