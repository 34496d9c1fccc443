// Whole files read into memory, with the system's reason when they cannot be.
#pragma once

#include <string>

#include "runnerclient/error.h"

namespace devrunner {

// The whole of the file at `path`; fails with the system's words ("no such file or
// directory", "is a directory") when it cannot be read.
runnerclient::Error readFileText(const std::string& path, std::string& text);

}  // namespace devrunner
