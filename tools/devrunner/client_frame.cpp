#include "client_frame.h"

#include "runnerclient/internal/allocation.h"

namespace devrunner {

using runnerclient::Conn;
using runnerclient::Error;

ClientFrame readClientFrame(Conn& conn, RequestLimits& limits, RequestLimits::Share* share,
                            runnerclient::FrameBuffer& payload) {
  ClientFrame frame;
  if (runnerclient::readFrameLength(conn, frame.announced)) return frame;
  if (frame.announced > limits.perRequest()) {
    frame.outcome = FrameOutcome::tooLarge;
    return frame;
  }
  if (share && !limits.take(frame.announced, *share)) {
    frame.outcome = FrameOutcome::noRoom;
    return frame;
  }
  payload = runnerclient::FrameBuffer();
  if (frame.announced == 0) {  // an empty payload; decoding it says what is wrong
    frame.outcome = FrameOutcome::read;
    return frame;
  }
  if (Error e = runnerclient::readFramePayload(conn, frame.announced, payload)) {
    // The only failure that leaves the stream intact: the buffer could not grow.
    if (runnerclient::ranOutOfMemory(e)) frame.outcome = FrameOutcome::outOfMemory;
    return frame;
  }
  frame.outcome = FrameOutcome::read;
  return frame;
}

void discardRest(Conn& conn) {
  char sink[64 * 1024];
  std::size_t got = 0;
  while (!conn.read(sink, sizeof sink, got) && got > 0) {
  }
}

}  // namespace devrunner
