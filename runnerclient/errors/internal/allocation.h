// Running out of memory as an ordinary failure, for the library's entry points.
#pragma once

#include <new>

#include "runnerclient/error.h"

namespace runnerclient::detail {

// "cannot allocate memory", the system's words for ENOMEM. Its room is taken at start-up,
// so handing it out takes no memory, the first time too.
Error outOfMemory();

// What `step` returns, or outOfMemory() when an allocation in it failed. Whatever the
// step was filling in is then unfinished: the caller drops it.
template <typename Step>
Error catchingOutOfMemory(Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

}  // namespace runnerclient::detail
