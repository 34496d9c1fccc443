// The tool's writers: a file descriptor (its standard streams), and nowhere.
#pragma once

#include <string>
#include <string_view>

#include "runnerclient/error.h"
#include "runnerclient/writer.h"

namespace tessarine {

using runnerclient::Error;
using runnerclient::Writer;

// Writes straight to a file descriptor, unbuffered: each text in one write call
// (repeated only after a short write, or once a non-blocking descriptor takes more).
class FdWriter final : public Writer {
 public:
  FdWriter(int fd, std::string name);
  Error write(std::string_view text) override;

 private:
  int fd_;
  std::string name_;
};

class DiscardWriter final : public Writer {
 public:
  Error write(std::string_view) override { return {}; }
};

}  // namespace tessarine
