// Durations written like 1m30s, 250ms or -1.5h.
#pragma once

#include "runnerclient/cxx20.h"

#include <chrono>
#include <string_view>

namespace runnerclient {

// Parses an optional sign and either "0" or groups of a decimal number and a unit
// (ns, us, µs, μs, ms, s, m, h). Returns false for every other form and for values
// outside the signed 64-bit nanosecond range.
bool parseDuration(std::string_view text, std::chrono::nanoseconds& out);

}  // namespace runnerclient
