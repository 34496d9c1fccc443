// Every record decodes or fails with a message; a decoded response writes and reads back.
// A payload the decoder owns (a received frame, whose strings it reuses in place) decodes
// exactly as the same bytes lent to it, and stays readable after the caller lets go.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "runnerclient/internal/messages.h"

using namespace runnerclient;
using namespace runnerclient::detail;

namespace {

// A copy of exactly `size` bytes, so that a sanitizer sees any read or write past it.
std::shared_ptr<char> ownedCopy(std::string_view bytes) {
  std::shared_ptr<char> copy(static_cast<char*>(std::malloc(bytes.size())), std::free);
  if (!copy) std::abort();
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

// Decodes `payload` lent and owned; both must fail alike or write alike.
template <typename Record>
void decodesAlikeOwned(std::string_view payload) {
  Record lent;
  Error lentError = decode(payload, lent);
  Record owned;
  Error ownedError;
  {
    std::shared_ptr<char> copy = ownedCopy(payload);
    ownedError = decode(copy, payload.size(), owned);
  }
  if (lentError.text() != ownedError.text()) std::abort();
  if (lentError) return;
  std::string lentText, ownedText;
  if (encode(lent, lentText) || encode(owned, ownedText) || lentText != ownedText) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);

  handshakeHello hello;
  if (Error e = decode(payload, hello); e && e.text().empty()) std::abort();
  handshakeAck ack;
  (void)decode(payload, ack);
  request req;
  (void)decode(payload, req);

  if (!payload.empty()) {
    decodesAlikeOwned<handshakeHello>(payload);
    decodesAlikeOwned<handshakeAck>(payload);
    decodesAlikeOwned<request>(payload);
    decodesAlikeOwned<Response>(payload);
  }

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
