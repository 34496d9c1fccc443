/*
 * Builds the ENOMEM error once during static initialisation; the copies handed out share its node.
 */
#include "runnerclient/errors/internal/allocation.h"

#include <cerrno>

namespace runnerclient::detail {
namespace {

const Error outOfMemoryError = systemError(ENOMEM);

}  // namespace

Error outOfMemory() { return outOfMemoryError; }

}  // namespace runnerclient::detail
