// The records that travel in frames, and their JSON forms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runnerclient/error.h"
#include "runnerclient/json/internal/validator.h"
#include "runnerclient/json.h"
#include "runnerclient/response.h"

namespace runnerclient::detail {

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

// The functions below exist for exactly the records above (messages.cpp instantiates
// them for each).

// Compact wire form, keys in record order, empty members left out as the format says.
template <typename Record>
Error encode(const Record& message, std::string& out);

// Decoding by the reading rules: whole payload validated first, keys matched exactly or
// by simple case folding, unknown keys skipped, null leaves scalars unchanged, a
// repeated result/error/params object merges into the earlier one.
template <typename Record>
Error decode(std::string_view payload, Record& out);
// The same, for a payload this side owns, which the documents in `out` share: the first
// object of a field stays in it, indexed for printing, until something looks inside; a
// repeated one is built, its strings rewritten in place instead of copied.
template <typename Record>
Error decode(const std::shared_ptr<char>& payload, std::size_t size, Record& out);
// The same for a payload already validated, with `validated` what that found.
template <typename Record>
Error decode(const std::shared_ptr<char>& payload, std::size_t size, const TextStats& validated, Record& out);

// A request's params may nest as deep as any JSON the tool reads, below the envelope.
template <typename Record>
inline constexpr std::size_t payloadDepthLimit = maxDepth;
template <>
inline constexpr std::size_t payloadDepthLimit<request> = maxDepth + 1;

}  // namespace runnerclient::detail
