// Frames read from arbitrary bytes never take more than was sent, and a written frame
// reads back as the same payload. A payload validated as it arrives, in pieces the input
// chooses, each in a buffer of its own, comes to what validating it whole comes to.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"
#include "runnerclient/json/internal/arriving_text.h"
#include "runnerclient/json/internal/validator.h"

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

// Hands `text` over in pieces of 1 to 16 bytes, the sizes drawn from its own bytes, each
// once the validator waits for it, in a fresh buffer, the old one spoilt and freed.
Error validateArriving(std::string_view text, TextStats& stats) {
  ArrivingText arriving;
  Error result;
  std::thread validating([&] {
    result = validate(arriving, text.size(), stats, maxDepth);
    arriving.stopped();
  });
  std::vector<char> buffer;
  for (std::size_t size = 0; size < text.size();) {
    size = std::min(text.size(), size + 1 + static_cast<unsigned char>(text[size]) % 16);
    arriving.holdReader();
    std::vector<char> moved(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
    std::fill(buffer.begin(), buffer.end(), '#');
    buffer = std::move(moved);
    arriving.arrived(buffer.data(), size);
  }
  arriving.end();
  validating.join();
  return result;
}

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
    TextStats whole, arriving;
    Error wholeError = validate(payload, whole, maxDepth, Indexing::forPrinting);
    Error arrivingError = validateArriving(payload, arriving);
    if (wholeError.text() != arrivingError.text()) std::abort();
    if (!wholeError && (arriving.members != whole.members || arriving.sizes != whole.sizes ||
                        arriving.stringBytes != whole.stringBytes || arriving.wideNumbers != whole.wideNumbers ||
                        arriving.longValues.size() != whole.longValues.size() || !arriving.index)) {
      std::abort();
    }
  } else if (payload.size() > input.size() || payload.capacity() > std::max<std::size_t>(64 << 10, 2 * input.size())) {
    std::abort();
  }
  return 0;
}
