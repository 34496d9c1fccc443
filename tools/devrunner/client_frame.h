// Frames from a client, held to a length limit before any of the payload is read.
#pragma once

#include <cstddef>

#include "client_stream.h"
#include "request_limits.h"
#include "runnerclient/internal/frame.h"

namespace devrunner {

enum class FrameOutcome {
  read,         // `payload` holds the whole frame
  tooLarge,     // the announced length passes the limit; nothing of the payload was read
  noRoom,       // the requests in flight left no room for the bytes that came
  outOfMemory,  // the stream is intact but the payload could not be held
  broken,       // the stream failed or ended: nothing more can be said on it
};

struct ClientFrame {
  FrameOutcome outcome = FrameOutcome::broken;
  std::size_t announced = 0;  // the length prefix, once read
};

// Reads a frame of at most `limit` bytes. With a `share`, the payload's bytes are
// charged to `limits` into it as they arrive.
ClientFrame readClientFrame(ClientStream& stream, std::size_t limit, RequestLimits& limits,
                            RequestLimits::Share* share, runnerclient::detail::FrameBuffer& payload);

// Reads and forgets what the client still sends, until it hangs up or stalls, so that it
// gets to read an answer given before its request ended.
void discardRest(runnerclient::detail::Conn& conn);

}  // namespace devrunner
