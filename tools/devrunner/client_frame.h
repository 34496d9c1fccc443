// Frames from a client, held to a size limit before any of the payload is read.
#pragma once

#include <cstddef>

#include "runnerclient/internal/conn.h"
#include "runnerclient/error.h"
#include "runnerclient/internal/frame.h"

namespace devrunner {

enum class FrameOutcome {
  read,         // `payload` holds the whole frame
  tooLarge,     // the announced length passes the limit; nothing of the payload was read
  outOfMemory,  // the stream is intact but the payload could not be held
  broken,       // the stream failed or ended: nothing more can be said on it
};

struct ClientFrame {
  FrameOutcome outcome = FrameOutcome::broken;
  std::size_t announced = 0;  // the length prefix, once read
};

ClientFrame readClientFrame(runnerclient::detail::Conn& conn, std::size_t limit,
                            runnerclient::detail::FrameBuffer& payload);

// Reads and forgets what the client still sends, until it hangs up or the connection's
// deadline passes, so that it gets to read an answer given before its request ended.
void discardRest(runnerclient::detail::Conn& conn);

}  // namespace devrunner
