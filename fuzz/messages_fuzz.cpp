// Every record decodes or fails with a message; a decoded response writes and reads back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runnerclient/messages.h"

using namespace runnerclient;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);

  handshakeHello hello;
  if (Error e = decode(payload, hello); e && e.text().empty()) std::abort();
  handshakeAck ack;
  (void)decode(payload, ack);
  request req;
  (void)decode(payload, req);

  Response response;
  if (decode(payload, response)) return 0;
  std::string written;
  if (encode(response, written)) std::abort();
  Response again;
  if (decode(written, again)) std::abort();
  std::string rewritten;
  if (encode(again, rewritten) || rewritten != written) std::abort();
  return 0;
}
