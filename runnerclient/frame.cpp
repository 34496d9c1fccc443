#include "runnerclient/internal/frame.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "runnerclient/json/internal/payload_window.h"

namespace runnerclient::detail {
namespace {

// The first allocation for a payload is at most this; later ones double, bounded by
// what arrived.
constexpr std::size_t firstChunk = 64 * 1024;

// Room for the first bytes of a payload of `length`, then twice as many each time it is
// full: the length halved as often as it takes to fit firstChunk, so that the last
// doubling comes to the length itself, once half of it is in, rather than to a few bytes
// more once nearly all of it is.
struct Capacities {
  explicit Capacities(std::size_t length) : length(length) {
    while (now() > firstChunk) ++halvings;
  }
  std::size_t now() const { return length == 0 ? 0 : ((length - 1) >> halvings) + 1; }
  void doubled() { halvings -= halvings > 0; }

  std::size_t length;
  int halvings = 0;
};

void discard(char* data, std::size_t capacity, bool windowed) {
  if (windowed) {
    unmapWindow(data, capacity);
  } else {
    std::free(data);
  }
}

// Fills buffer[filled, size) from the stream, reading into as much as `room` bytes. The
// end of the stream is "EOF" when nothing at all was read into the buffer, "unexpected
// EOF" otherwise.
Error fill(Conn& conn, char* buffer, std::size_t size, std::size_t& filled, std::size_t room) {
  while (filled < size) {
    std::size_t got = 0;
    if (Error e = conn.read(buffer + filled, room - filled, got)) return e;
    if (got == 0) return Error(ErrorKind::EndOfStream, filled == 0 ? "EOF" : "unexpected EOF");
    filled += got;
  }
  return {};
}

}  // namespace

FrameBuffer::~FrameBuffer() { discard(data_, capacity_, windowed_); }

FrameBuffer::FrameBuffer(FrameBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      windowed_(std::exchange(other.windowed_, false)) {}

FrameBuffer& FrameBuffer::operator=(FrameBuffer&& other) noexcept {
  // Swapping hands the old storage to `other`, whose destructor releases it; a self-move changes
  // nothing.
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(windowed_, other.windowed_);
  return *this;
}

std::shared_ptr<char> FrameBuffer::release() {
  size_ = 0;
  char* data = std::exchange(data_, nullptr);
  std::size_t capacity = std::exchange(capacity_, 0);
  bool windowed = std::exchange(windowed_, false);
  // The deleter carries the capacity and the flag because the FrameBuffer has forgotten both by
  // the time it runs. The size is reset too, so a caller that needs it reads it before release().
  return std::shared_ptr<char>(data, [capacity, windowed](char* bytes) { discard(bytes, capacity, windowed); });
}

// The kind of storage is settled by the first allocation: `large` has no effect once data_ is set.
bool FrameBuffer::grow(std::size_t capacity, bool large) {
  char* grown = nullptr;
  if (!data_ && large) {
    grown = mapWindow(capacity);
    windowed_ = grown != nullptr;  // without a window, malloc serves instead
  } else if (windowed_) {
    grown = growWindow(data_, capacity_, capacity, hostWindowGrowth);
  }
  if (!windowed_) grown = static_cast<char*>(std::realloc(data_, capacity));
  // A failed realloc leaves the old block intact, and data_ still points to it for the destructor
  // to free.
  if (!grown) return false;
  data_ = grown;
  capacity_ = capacity;
  return true;
}

Error writeFramePayload(Conn& conn, std::string_view payload) {
  if (payload.size() > UINT32_MAX) {
    return Error("frame payload too large: " + std::to_string(payload.size()) + " bytes");
  }
  auto length = static_cast<std::uint32_t>(payload.size());
  const char prefix[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
  std::size_t delivered = 0;
  Error e = conn.write({prefix, sizeof prefix}, payload, delivered);
  if (!e) return {};
  // The part named is the one whose bytes did not all go out.
  return Error(delivered < sizeof prefix ? "write length prefix" : "write payload", e);
}

Error readFrameLength(Conn& conn, std::size_t& length) {
  unsigned char prefix[4];
  std::size_t filled = 0;
  if (Error e = fill(conn, reinterpret_cast<char*>(prefix), sizeof prefix, filled, sizeof prefix)) {
    return Error("read length prefix", e);
  }
  length = std::size_t{prefix[0]} << 24 | std::size_t{prefix[1]} << 16 | std::size_t{prefix[2]} << 8 |
           std::size_t{prefix[3]};
  return {};
}

// With `early`, a large payload is validated as it arrives, from the growth that makes
// room for all of it (once half of it is in) on: the buffer moves no more, so a second
// thread reads it while the rest comes in as fast as it may, and this thread validates a
// later part of it meanwhile once it is all in.
Error receivePayload(Conn& conn, std::size_t length, FrameBuffer& payload, std::size_t depthLimit,
                     EarlyValidation* early) {
  payload = FrameBuffer();
  ValidationThread validation(length, depthLimit);
  // Never take memory or address space for bytes that have not arrived: start small,
  // double as it fills.
  for (Capacities capacities(length);; capacities.doubled()) {
    std::size_t capacity = capacities.now();
    if (!payload.grow(capacity, length >= hugePage)) return Error("read payload", outOfMemory());
    if (early && capacity == length && length > validateWhileArrivingFrom) {
      (void)validation.start(payload.data_, payload.size_);  // without a thread, validated once whole
    }
    // A thread validating the bytes as they arrive hears of every read's.
    bool announcing = validation.running();
    while (payload.size_ < capacity) {
      std::size_t wanted = announcing ? payload.size_ + 1 : capacity;
      if (Error e = fill(conn, payload.data_, wanted, payload.size_, capacity)) return Error("read payload", e);
      if (announcing) validation.text().arrived(payload.data_, payload.size_);
    }
    if (payload.size_ == length) {
      if (validation.running()) validation.finish(*early, payload);
      return {};
    }
  }
}

Error readFramePayload(Conn& conn, std::size_t length, FrameBuffer& payload) {
  return receivePayload(conn, length, payload, 0, nullptr);
}

namespace {

Error receiveFrame(Conn& conn, FrameBuffer& payload, std::size_t depthLimit, EarlyValidation* early) {
  payload = FrameBuffer();
  std::size_t length = 0;
  if (Error e = readFrameLength(conn, length)) return e;
  if (length == 0) return Error("frame size is zero");
  return receivePayload(conn, length, payload, depthLimit, early);
}

}  // namespace

Error readFramePayload(Conn& conn, FrameBuffer& payload, std::size_t depthLimit, EarlyValidation& early) {
  return receiveFrame(conn, payload, depthLimit, &early);
}

Error readFramePayload(Conn& conn, FrameBuffer& payload) { return receiveFrame(conn, payload, 0, nullptr); }

}  // namespace runnerclient::detail
