// The runner's answer to a request, as read from the wire.
#pragma once

#include "runnerclient/cxx20.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runnerclient/error.h"
#include "runnerclient/json.h"

namespace runnerclient {

struct ResponseError {
  std::string Code;
  std::string Message;
  bool Retryable = false;
};

struct Response {
  std::int64_t ProtocolVersion = 0;
  std::string RequestID;
  bool OK = false;
  // The method's result: an object, or a null root when the runner sent none.
  json::Document Result;
  std::optional<ResponseError> Error;
};

// Appends the envelope: protocol_version, request_id, ok, then result unless absent or
// empty, then error unless absent (its retryable only when true).
Error writeResponse(const Response& response, json::Style style, std::string& out);
// The same envelope handed to `out` in pieces, `trailer` ending the last (see json::write).
Error writeResponse(const Response& response, json::Style style, Writer& out, std::string_view trailer = {});

}  // namespace runnerclient
