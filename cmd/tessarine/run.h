// One invocation of the tool, from the arguments to the exit status.
#pragma once

#include <span>
#include <string>

#include "fd_writer.h"

namespace tessarine {

// `args` are the arguments after the program name. Returns 0 for success, 1 for a
// failure after the command word was accepted, 2 for a usage error.
int run(std::span<const std::string> args, Writer& out, Writer& err);

}  // namespace tessarine
