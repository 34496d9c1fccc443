// What the C interface's handles hold, and how its functions keep C++ failures inside.
#pragma once

#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "runnerclient/client.h"
#include "runnerclient/deadline.h"
#include "runnerclient/error.h"
#include "runnerclient/errors/internal/allocation.h"
#include "runnerclient/response.h"
#include "runnerclient/runnerclient.h"

struct runnerclient_client {
  runnerclient::Client client;
};

struct runnerclient_deadline {
  runnerclient::Deadline deadline;
};

struct runnerclient_response {
  runnerclient::Response response;
  std::string result;
  // Made on request, by whichever thread asks first.
  mutable std::mutex envelopeMutex;
  mutable std::optional<std::string> envelope;
};

struct runnerclient_error {
  runnerclient::Error error;
  std::string text;  // the whole chain, kept for the pointer handed out
};

namespace runnerclient::detail {

// Compact, with "<>&" as they are: what the tool prints under --compact.
inline constexpr json::Style cStyle{.indent = false, .escapeHTML = false};

// A new handle for `error`; a shared one, which freeing leaves alone, when there is no
// memory for it.
runnerclient_error* errorHandle(const Error& error) noexcept;

// Runs the body of a C function that reports failures as handles. Only allocations
// throw inside the library; none of it may reach the C caller.
template <typename Body>
runnerclient_error* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return errorHandle(outOfMemory());
  }
}

// "FUNCTION: NAME is NULL", for an out-pointer or handle the caller left out.
Error nullArgument(const char* function, const char* name);

}  // namespace runnerclient::detail
