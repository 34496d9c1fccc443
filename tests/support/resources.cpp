/*
 * Measures the process's open descriptors and its peak memory, scaling the latter to bytes by the
 * host's unit.
 */
#include "support/resources.h"

#include <sys/resource.h>

#include <filesystem>

namespace testing_support {

int openDescriptorCount() {
  int count = 0;
  // The count takes in the descriptor this listing itself holds open.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/dev/fd")) ++count;
  return count;
}

std::size_t maxrssBytes(long maxrss, MaxrssUnit unit) {
  auto value = static_cast<std::size_t>(maxrss);
  return unit == MaxrssUnit::Kibibytes ? value << 10 : value;
}

std::size_t peakResidentBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return maxrssBytes(usage.ru_maxrss, hostMaxrssUnit);
}

}  // namespace testing_support
