// The error that reports running out of memory is handed out without taking any, also
// the first time it is asked for, when its words are looked up. A process of its own, so
// that nothing asked for it before.
#include <cerrno>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "runnerclient/error.h"
#include "runnerclient/errors/internal/allocation.h"

namespace {

// Every allocation through operator new fails while set.
bool failing = false;

}  // namespace

// The replacements pair malloc with free; GCC sees only `new` meeting `free`.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (failing) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace runnerclient {
namespace {

TEST(OutOfMemoryWordsTest, FirstAskedForWhenNothingCanBeAllocated) {
  const std::string words = systemErrorText(ENOMEM);
  failing = true;
  Error first = detail::outOfMemory();
  Error second = detail::outOfMemory();
  failing = false;
  for (const Error* error : {&first, &second}) {
    EXPECT_EQ(error->text(), words);
    EXPECT_EQ(error->kind(), ErrorKind::OutOfMemory);
    EXPECT_EQ(error->systemErrno(), ENOMEM);
  }
  EXPECT_EQ(words, "cannot allocate memory");
}

}  // namespace
}  // namespace runnerclient
