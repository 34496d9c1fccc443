// Failures as values: a message with an optional wrapped cause.
#pragma once

#include "runnerclient/cxx20.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace runnerclient {

// A failure that the runner reported in its response (`ok` false).
struct RequestError {
  std::string Code;
  std::string Message;
  bool Retryable = false;

  // The code, ": " and the message, or the message alone when the code is empty.
  std::string text() const;
};

// The text of a possibly absent RequestError; "runner request failed" when absent.
std::string requestErrorText(const RequestError* error);

// An error value: empty means success. Copies share one immutable node, so passing
// an error around costs a reference count.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message);
  // Puts `context` in front of `cause`; the cause stays reachable.
  Error(std::string context, Error cause);
  // An error that is the runner's reported failure itself.
  explicit Error(RequestError request);

  explicit operator bool() const { return node_ != nullptr; }

  // Own words, then ": " and the cause's text, down the whole chain.
  std::string text() const;
  // Own words only; empty for success.
  const std::string& message() const;
  // The wrapped cause, or nullptr.
  const Error* cause() const;
  // The RequestError anywhere in the chain, or nullptr.
  const RequestError* requestError() const;

 private:
  struct Node;
  std::shared_ptr<const Node> node_;
};

// The operating system's description of errno value `errnum`, in lower case.
std::string systemErrorText(int errnum);

}  // namespace runnerclient
