// The records that travel in frames, and their JSON forms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runnerclient/error.h"
#include "runnerclient/json.h"
#include "runnerclient/response.h"
#include "runnerclient/internal/json_encoder.h"

namespace runnerclient {

inline constexpr std::int64_t protocolVersion = 1;

struct handshakeHello {
  std::string Challenge;
  std::int64_t ProtocolVersion = 0;
};

struct handshakeAck {
  std::string ChallengeResponse;
  std::string ClientVersion;
  std::int64_t ProtocolVersion = 0;
};

struct request {
  std::int64_t ProtocolVersion = 0;
  std::string RequestID;
  std::string Method;
  json::Document Params;  // an object, or a null root for none
};

// Compact wire form, keys in record order, empty members left out as the format says.
Error encode(const handshakeHello& message, std::string& out);
Error encode(const handshakeAck& message, std::string& out);
Error encode(const request& message, std::string& out);
Error encode(const Response& message, std::string& out);
// The response envelope by the same rules, in whatever style `out` lays it out;
// throws std::bad_alloc as the encoder does.
void encodeEnvelope(const Response& response, json::Encoder& out);

// Decoding by the reading rules: whole payload validated first, keys matched exactly or
// by simple case folding, unknown keys skipped, null leaves scalars unchanged, a
// repeated result/error/params object merges into the earlier one.
Error decode(std::string_view payload, handshakeHello& out);
Error decode(std::string_view payload, handshakeAck& out);
Error decode(std::string_view payload, request& out);
Error decode(std::string_view payload, Response& out);
// The same, for a payload this side owns: decoding rewrites it, and the documents in
// `out` share it, keeping their strings where they arrived instead of copying them.
Error decode(const std::shared_ptr<char>& payload, std::size_t size, handshakeHello& out);
Error decode(const std::shared_ptr<char>& payload, std::size_t size, handshakeAck& out);
Error decode(const std::shared_ptr<char>& payload, std::size_t size, request& out);
Error decode(const std::shared_ptr<char>& payload, std::size_t size, Response& out);

}  // namespace runnerclient
