#include "client_frame.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace devrunner {

using runnerclient::Conn;
using runnerclient::Error;

namespace {

constexpr std::size_t prefixSize = 4;

// Hands the frame reader the length prefix that was already read and checked, then the
// rest of the stream, noting whether the stream itself failed or ended.
class PrefixedConn final : public Conn {
 public:
  PrefixedConn(Conn& stream, const unsigned char* prefix) : stream_(stream) {
    std::memcpy(prefix_, prefix, prefixSize);
  }

  Error read(char* buffer, std::size_t size, std::size_t& got) override {
    if (replayed_ < prefixSize) {
      got = std::min(size, prefixSize - replayed_);
      std::memcpy(buffer, prefix_ + replayed_, got);
      replayed_ += got;
      return {};
    }
    Error e = stream_.read(buffer, size, got);
    if (e || got == 0) broken_ = true;
    return e;
  }
  Error write(std::string_view bytes) override { return stream_.write(bytes); }

  bool broken() const { return broken_; }

 private:
  Conn& stream_;
  unsigned char prefix_[prefixSize];
  std::size_t replayed_ = 0;
  bool broken_ = false;
};

}  // namespace

ClientFrame readClientFrame(Conn& conn, std::size_t limit, runnerclient::FrameBuffer& payload) {
  ClientFrame frame;
  unsigned char prefix[prefixSize];
  for (std::size_t filled = 0, got = 0; filled < prefixSize; filled += got) {
    if (conn.read(reinterpret_cast<char*>(prefix) + filled, prefixSize - filled, got) || got == 0) return frame;
  }
  frame.announced = std::size_t{prefix[0]} << 24 | std::size_t{prefix[1]} << 16 |
                    std::size_t{prefix[2]} << 8 | std::size_t{prefix[3]};
  if (frame.announced > limit) {
    frame.outcome = FrameOutcome::tooLarge;
    return frame;
  }
  payload = runnerclient::FrameBuffer();
  if (frame.announced == 0) {  // an empty payload; decoding it says what is wrong
    frame.outcome = FrameOutcome::read;
    return frame;
  }
  PrefixedConn stream(conn, prefix);
  if (!runnerclient::readFramePayload(stream, payload)) {
    frame.outcome = FrameOutcome::read;
  } else if (!stream.broken()) {
    // The only failure that leaves the stream intact: the buffer could not grow.
    frame.outcome = FrameOutcome::outOfMemory;
  }
  return frame;
}

void discardRest(Conn& conn) {
  char sink[64 * 1024];
  std::size_t got = 0;
  while (!conn.read(sink, sizeof sink, got) && got > 0) {
  }
}

}  // namespace devrunner
