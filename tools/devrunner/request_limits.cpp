/*
 * Charges request bytes to a mutex-guarded total and subtracts a share's whole holding when it is
 * given back.
 */
#include "request_limits.h"

namespace devrunner {

void RequestLimits::Share::giveBack() {
  if (!limits_) return;
  std::lock_guard<std::mutex> lock(limits_->mutex_);
  limits_->inFlight_ -= bytes_;
  limits_ = nullptr;
  bytes_ = 0;
}

bool RequestLimits::add(std::size_t bytes, Share& share) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool alone = inFlight_ == share.bytes_;
  // A lone share may exceed inAll_, so testing inFlight_ first keeps the unsigned subtraction from
  // wrapping.
  if (!alone && (inFlight_ >= inAll_ || bytes > inAll_ - inFlight_)) return false;
  inFlight_ += bytes;
  share.limits_ = this;
  share.bytes_ += bytes;
  return true;
}

}  // namespace devrunner
