// Frames over plain descriptors for the benchmark programs, which measure the tool
// against the least code that speaks the protocol.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

#include "support/frame_bytes.h"

namespace bench {

inline bool readExactly(int fd, char* buffer, std::size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, buffer, size);
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool readFrame(int fd, std::string& payload) {
  char prefix[4];
  if (!readExactly(fd, prefix, 4)) return false;
  std::size_t length = testing_support::announcedLength(prefix);
  payload.resize(length);
  return readExactly(fd, payload.data(), length);
}

inline bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace bench
