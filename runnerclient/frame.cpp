#include "runnerclient/internal/frame.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "runnerclient/json/internal/payload_window.h"

namespace runnerclient::detail {
namespace {

// The first allocation for a payload; later ones double, bounded by what arrived.
constexpr std::size_t firstChunk = 64 * 1024;

void discard(char* data, std::size_t capacity, bool windowed) {
  if (windowed) {
    unmapWindow(data, capacity);
  } else {
    std::free(data);
  }
}

// Fills buffer[filled, size) from the stream. The end of the stream is "EOF" when
// nothing at all was read into the buffer, "unexpected EOF" otherwise.
Error fill(Conn& conn, char* buffer, std::size_t size, std::size_t& filled) {
  while (filled < size) {
    std::size_t got = 0;
    if (Error e = conn.read(buffer + filled, size - filled, got)) return e;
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
  return std::shared_ptr<char>(data, [capacity, windowed](char* bytes) { discard(bytes, capacity, windowed); });
}

bool FrameBuffer::grow(std::size_t capacity, bool large) {
  char* grown = nullptr;
  if (!data_ && large) {
    grown = mapWindow(capacity);
    windowed_ = grown != nullptr;  // without a window, malloc serves instead
  } else if (windowed_) {
    grown = growWindow(data_, capacity_, capacity, hostWindowGrowth);
  }
  if (!windowed_) grown = static_cast<char*>(std::realloc(data_, capacity));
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
  if (Error e = fill(conn, reinterpret_cast<char*>(prefix), sizeof prefix, filled)) {
    return Error("read length prefix", e);
  }
  length = std::size_t{prefix[0]} << 24 | std::size_t{prefix[1]} << 16 | std::size_t{prefix[2]} << 8 |
           std::size_t{prefix[3]};
  return {};
}

Error readFramePayload(Conn& conn, std::size_t length, FrameBuffer& payload) {
  payload = FrameBuffer();
  // Never take memory or address space for bytes that have not arrived: start small,
  // double as it fills.
  for (std::size_t capacity = std::min(length, firstChunk);;
       capacity = std::min(length, capacity * 2)) {
    if (!payload.grow(capacity, length >= hugePage)) return Error("read payload", outOfMemory());
    if (Error e = fill(conn, payload.data_, capacity, payload.size_)) {
      return Error("read payload", e);
    }
    if (payload.size_ == length) return {};
  }
}

Error readFramePayload(Conn& conn, FrameBuffer& payload) {
  payload = FrameBuffer();
  std::size_t length = 0;
  if (Error e = readFrameLength(conn, length)) return e;
  if (length == 0) return Error("frame size is zero");
  return readFramePayload(conn, length, payload);
}

}  // namespace runnerclient::detail
