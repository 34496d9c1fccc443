// What an Error shares between its copies, for the files of this layer that make errors
// of their own kind.
#pragma once

#include <optional>
#include <string>

#include "runnerclient/error.h"

namespace runnerclient {

struct Error::Node {
  std::string message;
  Error cause;
  std::optional<RequestError> request;
  ErrorKind kind = ErrorKind::Other;
  int systemErrno = 0;
};

namespace detail {

// Lower-cases the first letter of the system's description of an errno value, in place,
// unless the second is upper case too (an abbreviation).
void lowerSystemWords(std::string& text);

}  // namespace detail

}  // namespace runnerclient
