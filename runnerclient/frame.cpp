#include "runnerclient/internal/frame.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace runnerclient {
namespace {

// The first allocation for a payload; later ones double, bounded by what arrived.
constexpr std::size_t firstChunk = 64 * 1024;

// Room for `capacity` bytes that keeps the `size` bytes already in `data`, or nullptr
// with `data` left as it was.
char* grow(char* data, std::size_t size, std::size_t capacity) {
#ifdef MADV_HUGEPAGE
  // A large payload goes to blocks aligned for transparent huge pages: touching fresh
  // 4 KiB pages costs more than everything else done with a big response, and copying
  // what already arrived is cheap next to that.
  constexpr std::size_t hugePage = std::size_t{2} << 20;
  if (capacity >= hugePage) {
    std::size_t rounded = (capacity + hugePage - 1) & ~(hugePage - 1);
    auto* bigger = static_cast<char*>(std::aligned_alloc(hugePage, rounded));
    if (bigger == nullptr) return nullptr;
    madvise(bigger, rounded, MADV_HUGEPAGE);
    if (size > 0) std::memcpy(bigger, data, size);
    std::free(data);
    return bigger;
  }
#else
  (void)size;
#endif
  return static_cast<char*>(std::realloc(data, capacity));
}

// Fills buffer[filled, size) from the stream. The end of the stream is "EOF" when
// nothing at all was read into the buffer, "unexpected EOF" otherwise.
Error fill(Conn& conn, char* buffer, std::size_t size, std::size_t& filled) {
  while (filled < size) {
    std::size_t got = 0;
    if (Error e = conn.read(buffer + filled, size - filled, got)) return e;
    if (got == 0) return Error(filled == 0 ? "EOF" : "unexpected EOF");
    filled += got;
  }
  return {};
}

}  // namespace

FrameBuffer::~FrameBuffer() { std::free(data_); }

FrameBuffer::FrameBuffer(FrameBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FrameBuffer& FrameBuffer::operator=(FrameBuffer&& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

std::shared_ptr<char> FrameBuffer::release() {
  size_ = capacity_ = 0;
  return std::shared_ptr<char>(std::exchange(data_, nullptr), std::free);
}

Error writeFramePayload(Conn& conn, std::string_view payload) {
  if (payload.size() > UINT32_MAX) {
    return Error("frame payload too large: " + std::to_string(payload.size()) + " bytes");
  }
  auto length = static_cast<std::uint32_t>(payload.size());
  const char prefix[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
  if (Error e = conn.write({prefix, sizeof prefix})) return Error("write length prefix", e);
  if (Error e = conn.write(payload)) return Error("write payload", e);
  return {};
}

Error readFramePayload(Conn& conn, FrameBuffer& payload) {
  payload = FrameBuffer();
  unsigned char prefix[4];
  std::size_t filled = 0;
  if (Error e = fill(conn, reinterpret_cast<char*>(prefix), sizeof prefix, filled)) {
    return Error("read length prefix", e);
  }
  std::size_t length = std::size_t{prefix[0]} << 24 | std::size_t{prefix[1]} << 16 |
                       std::size_t{prefix[2]} << 8 | std::size_t{prefix[3]};
  if (length == 0) return Error("frame size is zero");

  // Never allocate for bytes that have not arrived: start small, double as it fills.
  for (std::size_t capacity = std::min(length, firstChunk);;
       capacity = std::min(length, capacity * 2)) {
    char* grown = grow(payload.data_, payload.size_, capacity);
    if (!grown) return Error("read payload", Error(systemErrorText(ENOMEM)));
    payload.data_ = grown;
    payload.capacity_ = capacity;
    if (Error e = fill(conn, payload.data_, capacity, payload.size_)) {
      return Error("read payload", e);
    }
    if (payload.size_ == length) return {};
  }
}

}  // namespace runnerclient
