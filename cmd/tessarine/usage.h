// The root usage text: how to call the tool, its global options and its commands.
#pragma once

#include "fd_writer.h"

namespace tessarine {

Error printRootUsage(Writer& out);

}  // namespace tessarine
