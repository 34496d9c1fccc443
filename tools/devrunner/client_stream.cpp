/*
 * Forwards reads and writes to the connection, setting a fresh deadline before each, and charges
 * bytes once read while a share is set.
 */
#include "client_stream.h"

namespace devrunner {

using runnerclient::Deadline;
using runnerclient::Error;

void ClientStream::chargeTo(RequestLimits& limits, RequestLimits::Share& share) {
  limits_ = &limits;
  share_ = &share;
  outOfRoom_ = false;
}

// Leaves outOfRoom_ as it is, because readClientFrame asks for it only after this call.
void ClientStream::stopCharging() {
  limits_ = nullptr;
  share_ = nullptr;
}

Error ClientStream::read(char* buffer, std::size_t size, std::size_t& got) {
  if (Error e = conn_.setDeadline(Deadline::Clock::now() + idleBound_)) return e;
  if (Error e = conn_.read(buffer, size, got)) return e;
  // A read that got 0 bytes charges nothing.
  if (limits_ && got > 0 && !limits_->add(got, *share_)) {
    outOfRoom_ = true;
    return Error("no room for the request's bytes (--max-bytes-in-flight)");
  }
  return {};
}

Error ClientStream::write(std::string_view head, std::string_view body, std::size_t& delivered) {
  // Zeroed first, so that a failed setDeadline reports nothing delivered.
  delivered = 0;
  if (Error e = conn_.setDeadline(Deadline::Clock::now() + idleBound_)) return e;
  return conn_.write(head, body, delivered);
}

}  // namespace devrunner
