// One invocation of the tool, from the arguments to the exit status.
#pragma once

#include <span>
#include <string_view>

#include "fd_writer.h"

namespace tessarine {

// `args` are the arguments after the program name; they outlive the call. Returns 0 for success, 1 for a
// failure after the command word was accepted, 2 for a usage error.
int run(std::span<const std::string_view> args, Writer& out, Writer& err);

}  // namespace tessarine
