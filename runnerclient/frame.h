// Frames: a four-byte big-endian length, then that many bytes of JSON.
#pragma once

#include <string>
#include <string_view>

#include "runnerclient/conn.h"
#include "runnerclient/error.h"
#include "runnerclient/messages.h"

namespace runnerclient {

// Writes the payload's length, then the payload, in two writes.
Error writeFramePayload(Conn& conn, std::string_view payload);
// Reads one whole payload, growing its buffer only as bytes arrive.
Error readFramePayload(Conn& conn, std::string& payload);

template <class Message>
Error writeFrame(Conn& conn, const Message& message) {
  std::string payload;
  if (Error e = encode(message, payload)) return Error("marshal frame", e);
  return writeFramePayload(conn, payload);
}

template <class Message>
Error readFrame(Conn& conn, Message& message) {
  std::string payload;
  if (Error e = readFramePayload(conn, payload)) return e;
  if (Error e = decode(payload, message)) return Error("unmarshal payload", e);
  return {};
}

}  // namespace runnerclient
