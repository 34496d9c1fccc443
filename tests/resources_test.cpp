// The test support's view of the process: descriptors from /dev/fd, peak memory from
// getrusage in either system's unit.
#include "support/resources.h"

#include <unistd.h>

#include <string>
#include <memory>

#include <gtest/gtest.h>

namespace testing_support {
namespace {

TEST(ResourcesTest, MaxrssInEachSystemsUnit) {
  struct Case {
    const char* name;
    long maxrss;
    MaxrssUnit unit;
    std::size_t bytes;
  } cases[] = {
      {"Linux: 3 MiB in kibibytes", 3072, MaxrssUnit::Kibibytes, 3 << 20},
      {"macOS: 3 MiB in bytes", 3 << 20, MaxrssUnit::Bytes, 3 << 20},
      {"Linux: 8 GiB in kibibytes", 8L << 20, MaxrssUnit::Kibibytes, std::size_t{8} << 30},
      {"macOS: nothing yet", 0, MaxrssUnit::Bytes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maxrssBytes(c.maxrss, c.unit), c.bytes);
  }
}

TEST(ResourcesTest, PeakResidentGrowsWithMemoryTouched) {
  constexpr std::size_t size = 64 << 20;
  std::size_t before = peakResidentBytes();
  // Volatile writes: a compiler may leave out an allocation that nothing observes.
  std::unique_ptr<char[]> block(new char[size]);
  volatile char* touched = block.get();
  for (std::size_t at = 0; at < size; at += 4096) touched[at] = 'x';
  std::size_t after = peakResidentBytes();
  // Within bounds that a unit read wrongly (a factor of 1024) falls outside of either way.
  EXPECT_GE(after - before, std::size_t{32} << 20) << "before " << before << ", after " << after;
  EXPECT_LT(after - before, std::size_t{1} << 30) << "before " << before << ", after " << after;
}

TEST(ResourcesTest, DescriptorsOpenedAndClosedAreCounted) {
  int before = openDescriptorCount();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(openDescriptorCount(), before + 2);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace testing_support
