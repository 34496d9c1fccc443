// Calls to a running runner as end-to-end tests make them: through the library, with
// the outcome summed up in one comparable text.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "runnerclient/internal/conn.h"

namespace testing_support {

// Calls `method` with `params` (JSON text) on the runner at `socket`, bounded by
// `timeout`. Returns the compact result, "code: message" with " (retryable)" for a
// refusal, or "no answer: ..." for a failure on the way.
std::string callSummary(const std::string& socket, const std::string& method, const std::string& params,
                        std::chrono::nanoseconds timeout);

// A connection to `socket`, with `patience` to connect and for what is read or written
// on it afterwards; null (and a test failure) if it cannot be made.
std::unique_ptr<runnerclient::detail::UnixConn> dialWithin(const std::string& socket, std::chrono::nanoseconds patience);

}  // namespace testing_support
