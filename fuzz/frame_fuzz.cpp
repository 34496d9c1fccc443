// Frames read from arbitrary bytes never take more than was sent, and a written frame
// reads back as the same payload.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"

using namespace runnerclient;
using namespace runnerclient::detail;

namespace {

// Serves fixed bytes in reads of varying size; collects writes.
class MemoryConn final : public Conn {
 public:
  explicit MemoryConn(std::string_view input) : input_(input) {}
  Error read(char* buffer, std::size_t size, std::size_t& got) override {
    std::size_t step = input_.empty() ? 0 : 1 + (static_cast<unsigned char>(input_[0]) % 7);
    got = std::min({size, input_.size(), step == 0 ? size : step * 97});
    std::memcpy(buffer, input_.data(), got);
    input_.remove_prefix(got);
    return {};
  }
  Error write(std::string_view head, std::string_view body, std::size_t& delivered) override {
    written.append(head).append(body);
    delivered = head.size() + body.size();
    return {};
  }
  std::size_t unread() const { return input_.size(); }
  std::string written;

 private:
  std::string_view input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  MemoryConn conn(input);
  FrameBuffer payload;
  Error error = readFramePayload(conn, payload);
  if (!error) {
    if (payload.size() + 4 + conn.unread() != input.size()) std::abort();
    MemoryConn echo("");
    if (writeFramePayload(echo, payload)) std::abort();
    if (echo.written != input.substr(0, 4 + payload.size())) std::abort();
  } else if (payload.size() > input.size() || payload.capacity() > std::max<std::size_t>(64 << 10, 2 * input.size())) {
    std::abort();
  }
  return 0;
}
