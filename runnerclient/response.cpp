/*
 * Encodes a Response as JSON in the caller's style, into a string or through a Writer, reporting a
 * failed allocation as an Error.
 */
#include "runnerclient/response.h"

#include "runnerclient/internal/allocation.h"
#include "runnerclient/internal/json_encoder.h"
#include "runnerclient/internal/messages.h"

namespace runnerclient {

Error writeResponse(const Response& response, json::Style style, std::string& out) {
  return catchingOutOfMemory([&] {
    json::Encoder w(out, style);
    encodeEnvelope(response, w);
    return w.finish();
  });
}

Error writeResponse(const Response& response, json::Style style, Writer& out, std::string_view trailer) {
  return catchingOutOfMemory([&] {
    // Declared before the encoder that writes into it, so it outlives w.
    std::string buffer;
    json::Encoder w(buffer, style, &out);
    encodeEnvelope(response, w);
    return w.finish(trailer);
  });
}

}  // namespace runnerclient
