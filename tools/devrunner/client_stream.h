// A client's connection as the runner reads and writes it. Each read waits at most the
// idle bound for a byte and each write at most that long to be taken in, so a client
// that stops making progress is dropped, however long it kept going before. While a
// request is read, its bytes are charged to the budget as they arrive: a client that
// announces much and sends little holds only what it sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "request_limits.h"
#include "runnerclient/error.h"
#include "runnerclient/internal/conn.h"

namespace devrunner {

class ClientStream final : public runnerclient::detail::Conn {
 public:
  ClientStream(runnerclient::detail::UnixConn& conn, std::chrono::nanoseconds idleBound)
      : conn_(conn), idleBound_(idleBound) {}

  // Charges the bytes read from now on to `share`, until stopCharging(). A read whose
  // bytes find no room fails, and outOfRoom() then says so.
  void chargeTo(RequestLimits& limits, RequestLimits::Share& share);
  void stopCharging();
  bool outOfRoom() const { return outOfRoom_; }

  runnerclient::Error read(char* buffer, std::size_t size, std::size_t& got) override;
  runnerclient::Error write(std::string_view head, std::string_view body, std::size_t& delivered) override;

 private:
  runnerclient::detail::UnixConn& conn_;
  const std::chrono::nanoseconds idleBound_;
  RequestLimits* limits_ = nullptr;
  RequestLimits::Share* share_ = nullptr;
  bool outOfRoom_ = false;
};

}  // namespace devrunner
