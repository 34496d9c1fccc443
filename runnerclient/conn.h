// A byte stream with one absolute deadline for reads and writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "runnerclient/deadline.h"
#include "runnerclient/error.h"

namespace runnerclient {

class Conn {
 public:
  virtual ~Conn() = default;
  // Reads at least one byte into `buffer`; `got` is 0 without error at the end of the
  // stream. Fails with "read unix A->B: i/o timeout" and the like.
  virtual Error read(char* buffer, std::size_t size, std::size_t& got) = 0;
  // Delivers every byte or fails ("write unix A->B: ...").
  virtual Error write(std::string_view bytes) = 0;
};

// A connected Unix-domain stream socket that owns its descriptor and closes it.
class UnixConn final : public Conn {
 public:
  explicit UnixConn(int fd);
  ~UnixConn() override;
  UnixConn(const UnixConn&) = delete;
  UnixConn& operator=(const UnixConn&) = delete;

  Error setDeadline(Deadline::Clock::time_point when);
  Error read(char* buffer, std::size_t size, std::size_t& got) override;
  Error write(std::string_view bytes) override;

 private:
  int fd_;
  Deadline::Clock::time_point deadline_;
  std::string ends_;  // "local->remote", for messages
};

// Connects to `path`, bounded by `timeout` and the deadline; cancellation abandons it.
// Fails with "dial unix PATH: connect: ..." or "dial unix PATH: i/o timeout".
Error dialUnix(const std::string& path, std::chrono::nanoseconds timeout,
               const Deadline& deadline, std::unique_ptr<UnixConn>& out);

}  // namespace runnerclient
