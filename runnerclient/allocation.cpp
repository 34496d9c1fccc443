/*
 * Builds the out-of-memory error once at start-up and returns it on request.
 */
#include "runnerclient/internal/allocation.h"

#include <cerrno>

namespace runnerclient {
namespace {

const Error outOfMemoryError(systemErrorText(ENOMEM));

}  // namespace

Error outOfMemory() { return outOfMemoryError; }

}  // namespace runnerclient
