#include "runnerclient/errors/internal/allocation.h"

#include <cerrno>

namespace runnerclient::detail {
namespace {

const Error outOfMemoryError(systemErrorText(ENOMEM));

}  // namespace

Error outOfMemory() { return outOfMemoryError; }

bool ranOutOfMemory(const Error& error) {
  const Error* root = &error;
  while (root->cause()) root = root->cause();
  return root->message() == outOfMemoryError.message();
}

}  // namespace runnerclient::detail
