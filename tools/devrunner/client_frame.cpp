/*
 * Takes one length-prefixed frame off a client connection, holding the announced length first to
 * the per-request cap and then to the shared budget before any payload is read. A refused frame's
 * payload stays in the stream, which discardRest can then drain.
 */
#include "client_frame.h"

#include "runnerclient/errors/internal/allocation.h"

namespace devrunner {

using runnerclient::detail::Conn;
using runnerclient::Error;

ClientFrame readClientFrame(Conn& conn, RequestLimits& limits, RequestLimits::Share* share,
                            runnerclient::detail::FrameBuffer& payload) {
  // Starts as broken, so the returns below that set no outcome report a failed stream.
  ClientFrame frame;
  if (runnerclient::detail::readFrameLength(conn, frame.announced)) return frame;
  if (frame.announced > limits.perRequest()) {
    frame.outcome = FrameOutcome::tooLarge;
    return frame;
  }
  // Comes after the cap check, so an oversized frame leaves the share as it was.
  if (share && !limits.take(frame.announced, *share)) {
    frame.outcome = FrameOutcome::noRoom;
    return frame;
  }
  payload = runnerclient::detail::FrameBuffer();
  if (frame.announced == 0) {  // an empty payload; decoding it says what is wrong
    frame.outcome = FrameOutcome::read;
    return frame;
  }
  if (Error e = runnerclient::detail::readFramePayload(conn, frame.announced, payload)) {
    // The only failure that leaves the stream intact: the buffer could not grow.
    if (e.kind() == runnerclient::ErrorKind::OutOfMemory) frame.outcome = FrameOutcome::outOfMemory;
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
