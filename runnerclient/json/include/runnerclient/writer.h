// Where text goes: the reader of printed JSON, a file, a socket or a test's buffer.
#pragma once

#include "runnerclient/cxx20.h"

#include <string_view>

#include "runnerclient/error.h"

namespace runnerclient {

class Writer {
 public:
  virtual ~Writer() = default;
  // Hands `text` on whole, or fails. The first failure stops whatever is writing,
  // which returns it. Called in order on the thread that asked for the writing, even
  // while a large value is formatted on a second thread meanwhile.
  virtual Error write(std::string_view text) = 0;
};

}  // namespace runnerclient
