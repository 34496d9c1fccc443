// Failures as values: a message with an optional wrapped cause.
#pragma once

#include "runnerclient/cxx20.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace runnerclient {

class Error;
namespace detail {
Error outOfMemory();
}  // namespace detail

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

// What a failure comes down to, so that a program can act on it without reading its
// text. The innermost error of a chain, where the failure was made, decides.
enum class ErrorKind : std::uint8_t {
  Other,        // none of those below: a malformed answer, an argument, ...
  Timeout,      // the timeout or the deadline passed first
  Cancelled,    // the deadline was cancelled
  EndOfStream,  // the peer closed the connection
  OutOfMemory,
  System,       // a system call failed: systemErrno() says how
  Refused,      // the runner answered `ok` false: requestError() holds what it said
};

// An error value: empty means success. Copies share one immutable node, so passing
// an error around costs a reference count.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message);
  // A failure of a known kind, made where it happened.
  Error(ErrorKind kind, std::string message);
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
  // The innermost error's kind; Other for success too.
  ErrorKind kind() const;
  // The errno of a failed system call at the innermost error (kinds System and
  // OutOfMemory), else 0.
  int systemErrno() const;

  // What the copies share; only the library knows what it holds.
  struct Node;

 private:
  friend Error systemError(int errnum);
  friend Error detail::outOfMemory();
  const Node* innermost() const;
  std::shared_ptr<const Node> node_;
};

// The operating system's description of errno value `errnum`, in lower case.
std::string systemErrorText(int errnum);
// A failed system call: kind System (OutOfMemory for ENOMEM), its errno, and
// systemErrorText for its words.
Error systemError(int errnum);

}  // namespace runnerclient
