#include "runnerclient/errors/internal/allocation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "runnerclient/errors/internal/error_node.h"

namespace runnerclient::detail {
namespace {

// Room for the system's words for ENOMEM, which are a few dozen bytes in any language;
// longer ones would be cut short rather than take memory that may not be there.
constexpr std::size_t wordsRoom = 256;

// The error and the room for its words, taken at start-up. The words are looked up only
// when first asked for: looking them up at start-up cost every process a few page faults
// of the system's message code and tables, though nearly none ever runs out.
struct Reserved {
  Reserved() : node(std::make_shared<Error::Node>()) {
    node->message.reserve(wordsRoom);
    node->kind = ErrorKind::OutOfMemory;
    node->systemErrno = ENOMEM;
  }
  std::shared_ptr<Error::Node> node;
};

const Reserved reserved;

}  // namespace

Error outOfMemory() {
  // Written once, by whichever thread comes first, before any copy of the error exists;
  // read-only from then on.
  static const bool worded = [] {
    const char* words = std::strerror(ENOMEM);
    reserved.node->message.assign(words, std::min(std::strlen(words), reserved.node->message.capacity()));
    lowerSystemWords(reserved.node->message);
    return true;
  }();
  (void)worded;
  Error error;
  error.node_ = reserved.node;
  return error;
}

}  // namespace runnerclient::detail
