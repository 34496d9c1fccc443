#include "run.h"

namespace tessarine {

int run(std::span<const std::string>, Writer&, Writer&) { return 2; }

}  // namespace tessarine
