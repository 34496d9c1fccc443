// How many request bytes the runner takes: in one request, and in all at once across
// connections, so that many clients sending large requests together cannot take its
// memory.
#pragma once

#include <cstddef>
#include <mutex>

namespace devrunner {

class RequestLimits {
 public:
  RequestLimits(std::size_t perRequest, std::size_t inAll) : perRequest_(perRequest), inAll_(inAll) {}
  RequestLimits(const RequestLimits&) = delete;
  RequestLimits& operator=(const RequestLimits&) = delete;

  // Bytes of the budget held for one connection, given back when it ends.
  class Share {
   public:
    Share() = default;
    ~Share() { giveBack(); }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    void giveBack();

   private:
    friend class RequestLimits;
    RequestLimits* limits_ = nullptr;
    std::size_t bytes_ = 0;
  };

  std::size_t perRequest() const { return perRequest_; }
  std::size_t inAll() const { return inAll_; }

  // Adds `bytes` to what `share` holds, unless the bytes in flight leave no room for them.
  // Bytes always fit while nothing but the share is in flight, so no request within
  // perRequest() is turned away by the budget alone.
  bool add(std::size_t bytes, Share& share);

 private:
  const std::size_t perRequest_;
  const std::size_t inAll_;
  std::mutex mutex_;
  std::size_t inFlight_ = 0;
};

}  // namespace devrunner
