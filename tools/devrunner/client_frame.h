// Frames from a client, held to the request limits before any of the payload is read.
#pragma once

#include <cstddef>

#include "runnerclient/internal/conn.h"
#include "runnerclient/error.h"
#include "runnerclient/internal/frame.h"
#include "request_limits.h"

namespace devrunner {

enum class FrameOutcome {
  read,         // `payload` holds the whole frame
  tooLarge,     // the announced length passes the limit; nothing of the payload was read
  noRoom,       // the requests in flight leave no room for it; nothing of it was read
  outOfMemory,  // the stream is intact but the payload could not be held
  broken,       // the stream failed or ended: nothing more can be said on it
};

struct ClientFrame {
  FrameOutcome outcome = FrameOutcome::broken;
  std::size_t announced = 0;  // the length prefix, once read
};

// Reads a frame held to limits.perRequest(). With a `share`, its announced length is
// taken from the budget into it too, after giving back what the share held.
ClientFrame readClientFrame(runnerclient::detail::Conn& conn, RequestLimits& limits, RequestLimits::Share* share,
                            runnerclient::detail::FrameBuffer& payload);

// Reads and forgets what the client still sends, until it hangs up or the connection's
// deadline passes, so that it gets to read an answer given before its request ended.
void discardRest(runnerclient::detail::Conn& conn);

}  // namespace devrunner
