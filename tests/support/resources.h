// What this process holds, as the system reports it: open descriptors and peak memory.
#pragma once

#include <cstddef>

namespace testing_support {

// The entries of /dev/fd, which Linux and macOS both list for the process itself.
int openDescriptorCount();

// getrusage's ru_maxrss counts kibibytes on Linux, bytes on macOS.
enum class MaxrssUnit { Kibibytes, Bytes };
#ifdef __APPLE__
inline constexpr MaxrssUnit hostMaxrssUnit = MaxrssUnit::Bytes;
#else
inline constexpr MaxrssUnit hostMaxrssUnit = MaxrssUnit::Kibibytes;
#endif

std::size_t maxrssBytes(long maxrss, MaxrssUnit unit);

// The most memory this process has had resident at once, in bytes.
std::size_t peakResidentBytes();

}  // namespace testing_support
