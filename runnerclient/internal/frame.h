// Frames: a four-byte big-endian length, then that many bytes of JSON.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "runnerclient/errors/internal/allocation.h"
#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/early_validation.h"
#include "runnerclient/error.h"
#include "runnerclient/internal/messages.h"

namespace runnerclient::detail {

// A payload being received, in a buffer that grows as bytes arrive.
class FrameBuffer {
 public:
  FrameBuffer() = default;
  ~FrameBuffer();
  FrameBuffer(FrameBuffer&& other) noexcept;
  FrameBuffer& operator=(FrameBuffer&& other) noexcept;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  operator std::string_view() const { return {data_, size_}; }
  // Hands the bytes over to shared owners, leaving this buffer empty. Throws
  // std::bad_alloc, after freeing the bytes, when there is no room to share them.
  std::shared_ptr<char> release();

 private:
  friend Error receivePayload(Conn& conn, std::size_t length, FrameBuffer& payload, std::size_t depthLimit,
                              EarlyValidation* early);
  // Makes room for `capacity` bytes, keeping those held; false when there is none. A
  // `large` payload gets a window of its own (see payload_window.h).
  bool grow(std::size_t capacity, bool large);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool windowed_ = false;  // in a window of its own; else from malloc
};

// Writes the payload's length, then the payload, in one write.
Error writeFramePayload(Conn& conn, std::string_view payload);
// Reads the four-byte length that starts a frame.
Error readFrameLength(Conn& conn, std::size_t& length);
// Reads the `length` bytes of payload that follow it, growing the buffer only as bytes
// arrive, so a peer that announces more than it sends costs at most 64 KiB or twice what
// it sent, in memory and in address space alike. When the buffer cannot grow, the
// failure's cause is outOfMemory().
Error readFramePayload(Conn& conn, std::size_t length, FrameBuffer& payload);
// Both: one whole payload, which may not be empty.
Error readFramePayload(Conn& conn, FrameBuffer& payload);
// The same; for a payload longer than validateWhileArrivingFrom, a second thread
// validates it as it arrives, from the moment half of it is in and the buffer has its
// final room, nesting at most `depthLimit` deep, and leaves its verdict in `early`. A
// failure to receive stops it and is what is returned.
Error readFramePayload(Conn& conn, FrameBuffer& payload, std::size_t depthLimit, EarlyValidation& early);

// The payload of `message`'s frame, to be sent with writeFramePayload.
template <class Message>
Error encodePayload(const Message& message, std::string& payload) {
  if (Error e = catchingOutOfMemory([&] { return encode(message, payload); })) return Error("marshal frame", e);
  return {};
}

template <class Message>
Error writeFrame(Conn& conn, const Message& message) {
  std::string payload;
  if (Error e = encodePayload(message, payload)) return e;
  return writeFramePayload(conn, payload);
}

template <class Message>
Error readFrame(Conn& conn, Message& message) {
  FrameBuffer payload;
  EarlyValidation early;
  if (Error e = readFramePayload(conn, payload, payloadDepthLimit<Message>, early)) return e;
  std::size_t size = payload.size();
  std::shared_ptr<char> shared;
  if (Error e = catchingOutOfMemory([&] {
        shared = payload.release();
        return Error();
      })) {
    return Error("unmarshal payload", e);
  }
  Error e = !early.done  ? decode(shared, size, message)
            : early.error ? early.error
                          : decode(shared, size, early.stats, message);
  if (e) return Error("unmarshal payload", e);
  return {};
}

}  // namespace runnerclient::detail
