#include "client_frame.h"

namespace devrunner {

using runnerclient::Error;

ClientFrame readClientFrame(ClientStream& stream, std::size_t limit, RequestLimits& limits,
                            RequestLimits::Share* share, runnerclient::detail::FrameBuffer& payload) {
  ClientFrame frame;
  if (runnerclient::detail::readFrameLength(stream, frame.announced)) return frame;
  if (frame.announced > limit) {
    frame.outcome = FrameOutcome::tooLarge;
    return frame;
  }
  payload = runnerclient::detail::FrameBuffer();
  if (frame.announced == 0) {  // an empty payload; decoding it says what is wrong
    frame.outcome = FrameOutcome::read;
    return frame;
  }
  if (share) stream.chargeTo(limits, *share);
  Error e = runnerclient::detail::readFramePayload(stream, frame.announced, payload);
  stream.stopCharging();
  if (!e) {
    frame.outcome = FrameOutcome::read;
  } else if (stream.outOfRoom()) {
    frame.outcome = FrameOutcome::noRoom;
  } else if (e.kind() == runnerclient::ErrorKind::OutOfMemory) {
    // The only other failure that leaves the stream intact: the buffer could not grow.
    frame.outcome = FrameOutcome::outOfMemory;
  }
  return frame;
}

void discardRest(runnerclient::detail::Conn& conn) {
  char sink[64 * 1024];
  std::size_t got = 0;
  while (!conn.read(sink, sizeof sink, got) && got > 0) {
  }
}

}  // namespace devrunner
